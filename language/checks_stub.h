// What the parser and the work areas call in name resolution, clause
// validation and the commands of the statement loop.  The declarations come
// from their owners' headers where those exist; the rest are declared here
// with the same signatures.
#pragma once
#include <cstdint>

#include "include/tree.h"

#if __has_include("language/checks.h")
#include "language/checks.h"
#else
int rtresolve(tabent* first, tabent* last, query* block);
int inscheck();
int ordcheck();
int blkcheck(query* b);
void chkreset();
extern char* hdline;
extern int32_t hdlinesize;
#endif

#if __has_include("loop/commands.h")
#include "loop/commands.h"
#else
int startfile(const char* name);
int editquery();
void helpcmd(const char* subject);
#endif

#if !__has_include("loop/semcmds.h")
void listrt();
void describe(const char* name);
int outfile(const char* name);
#endif

#if __has_include("loop/access.h")
#include "loop/access.h"
#else
void unlockfld(const char* rtname, const char* fldname, const char* password, int write);
#endif

#if __has_include("loop/intr.h")
#include "loop/intr.h"
#else
#include <csignal>
void intrquiet(struct sigaction* old);
void intrback(const struct sigaction* old);
#include <cstdio>
void intrpoll(FILE* fp = nullptr);
#endif
