// The commands that the grammar carries out itself: start and restart of a
// script, edit of the previous statement, help; and, from access control
// and the utility commands, the ones declared in loop/semcmds.h.
#pragma once

int startfile(const char* name);     // 0; the grammar returns -3 in any case
int editquery();                     // 0
void helpcmd(const char* subject);   // text after "help", may be empty

#if __has_include("loop/semcmds.h")
#include "loop/semcmds.h"
#endif
