// Running other programs: ksort, TBLOAD, the editor and shell escapes.
#pragma once

int runcmd(char* line /*split in place*/);
int shellcmd(const char* line);
int spawnw(char* const argv[]);
void savecwd();
void restcwd();
// Where a program of this system is: first along PATH, then beside the
// running executable.  Returns the path to execute, or the bare name.
const char* findprog(const char* name);
