// Entry points of the statement parser and its scanner, and the select-list
// capture that result headings are made from.
#pragma once
#include <cstdint>
#include <cstdio>

// Reads one statement and returns its statement code (include/types.h).
int sqlparse();

// Scanner.  sqllex returns the next token code (language/grammar.hh) and
// sets the parser's token value; the others are the character layer.
int sqllex();
int sqlinput();            // next character, 0 at end of input
void sqlunput(int c);      // push a character back
int sqlgetc(FILE* fp);     // one character of fp, copied to qfp / seltext

// Set by sqlgetc when it copies a character into qfp; cleared by the
// query-file operations of the statement loop when they empty or replace
// the file (loop/qfile.h).  Defined with the loop's state.
extern int qfwritten;

// Takes the next character from the push-back buffer, -1 when it is empty;
// the statement loop drains it first when it discards the rest of a line.
int sqlpopback();

// Forgets pushed-back characters and a seen end of input: the scanner
// starts afresh on a new input stream.
void sqlscanreset();

// Select-list capture of the outermost select list.
constexpr int SELTEXTSIZE = 256;
extern char seltext[SELTEXTSIZE + 1];  // always NUL-terminated
extern char* selptr;       // fill pointer into seltext
extern int16_t selstate;   // 0 before select, 1 in the list, -1 after from

// Parser state stack limit.
constexpr int PARSEDEPTH = 150;
