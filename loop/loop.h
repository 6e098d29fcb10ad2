// The program SQL: start-up, the statement loop and the dispatch of a
// parsed statement by its statement code.
#pragma once
#include <cstdio>

#include "include/tree.h"

void sqlstart(int argc, char** argv);  // start-up; ends the program on errors
[[noreturn]] void stmtloop();          // the statement loop
void dispatch(int r /*statement code*/);
void discardline();  // the rest of the input line, newline included

// Set while the delete statement's logical transaction group is open, so
// that Ctrl-C ends it (and only then).
extern int txopen;

// Writes the literal tuples of an insert into fp, one row per tuple: each
// constant in order is put as putval puts a result value of its type in a
// row for the bulk loader (a string with its own length), and the
// character after it becomes sepchar; then fline(fp).  0.
int tupwrite(ltuple* values, FILE* fp);
