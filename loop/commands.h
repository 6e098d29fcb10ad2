// The commands that the grammar carries out itself: start and restart of a
// script, edit of the previous statement, help; and, from access control
// and the utility commands, the ones declared in loop/semcmds.h.
#pragma once

#include <string>

int startfile(const char* name);     // 0; the grammar returns -3 in any case
int editquery();                     // 0
void helpcmd(const char* subject);   // text after "help", may be empty

// The started script: its name (empty when none), and its end, which
// resumes the suspended input (sqlwrap, and Ctrl-C while restart reads
// the previous statement's file, which is about to be replaced).
extern std::string startname;
void scriptend();

#if __has_include("loop/semcmds.h")
#include "loop/semcmds.h"
#endif
