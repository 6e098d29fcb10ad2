// The program SQL: start-up, the statement loop and the dispatch of a
// parsed statement by its statement code.
#pragma once

void sqlstart(int argc, char** argv);  // start-up; ends the program on errors
[[noreturn]] void stmtloop();          // the statement loop
void dispatch(int r /*statement code*/);
void discardline();  // the rest of the input line, newline included

// Set while the delete statement's logical transaction group is open, so
// that Ctrl-C ends it (and only then).
extern int txopen;
