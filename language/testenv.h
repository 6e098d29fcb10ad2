// Test-only stand-ins for the statement loop, the commands, the checks and
// the fatal reports that the parser calls, with a record of their calls,
// and helpers that feed text to the scanner through a memory stream.
#pragma once
#include <string>
#include <vector>

#include "include/tree.h"

struct testfatal {     // thrown by the sqlerr stand-in
  std::string note;
};
struct testexit {      // thrown by the sqlexit stand-in
  int code;
};
struct testeof {};     // thrown by the sqlwrap stand-in at end of input

// Calls made by the parser to the stand-ins, one line each, such as
// "startfile(foo)" or "shellcmd(ls)".
extern std::vector<std::string> calls;

// Record types known to the rtresolve stand-in (numbered from 1); other
// names get "Invalid record type: %s".
extern std::vector<std::string> testrts;
extern int failblk;    // blkcheck answers -1 while set
extern int failins;    // inscheck answers -1 while set
extern int resumes;    // sqlwrap resumes this many times before ending
extern std::string resumetext;  // what a resumed input reads (not empty)

// Puts the loop state in its interactive defaults, sizes the work areas
// with the defaults and resets them, and forgets the recorded calls.
void testinit();

// Makes `text` the statement input (a memory stream of exactly its bytes).
void feed(const std::string& text);

// Parses one statement from `text`; out: the captured error stream.
int parse1(const std::string& text, std::string* err /*out*/);
