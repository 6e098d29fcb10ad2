// Process-wide state of the statement loop, read and set by the scanner,
// the grammar's commands, query execution and the update paths.  Defined
// in loop/loopstate.cc.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

extern int16_t privmask;     // 8 inquire, 4 insert, 2 update, 1 delete
extern FILE* infp;           // statement input
extern FILE* savedin;        // input suspended by start, or null
extern int inscript;         // reading a script: no prompts, line numbers
extern int batch;            // a script was named on the command line
extern int ttyin;            // standard input is a terminal
extern FILE* outfp;          // query results
extern FILE* savedout;       // outfp saved while into redirects, or null
extern char sepchar;         // column separator of result rows
extern int32_t pagelines;    // heading page length, 0 no headings
extern int16_t qmode;        // 1 query, 2 update, 3 delete
extern std::string qfname;   // current temporary query file
extern FILE* qfp;            // the query file, open for writing, or null
extern std::string prevqf;   // previous statement's query file
extern int16_t lineno;       // input line counter
extern int32_t delsel, deldel;  // delete counters: selected-not-deleted, deleted

// Set by the Ctrl-C handler, polled by long-running work, which then
// unwinds to the statement loop.
extern volatile int intrflag;

int sqlwrap();
[[noreturn]] void sqlexit(int code);
void parserr(const char* text);
