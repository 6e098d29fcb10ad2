// Running other programs: ksort, TBLOAD, the editor and shell escapes.
// The current directory is saved before each start and restored after.
#pragma once

// Runs a command line and waits: the line is split in place into words at
// blanks and tabs; a first word ending in .bat (any case) goes through the
// command interpreter, anything else is started directly and, when it
// cannot be started, through the command interpreter.  Returns the exit
// status, or -1 when nothing could be run.
int runcmd(char* line /*split in place*/);
// The line through the command interpreter: COMSPEC when set, else
// "/bin/sh", with "-c".  Its exit status, or -1 when it cannot be started.
int shellcmd(const char* line);
// Starts argv[0] directly with the argument vector argv (null-ended) and
// the current environment, and waits: no command interpreter sees the
// arguments.  The programs of this system are looked up with findprog.
// Returns the exit status (128 + signal number for a child killed by a
// signal), or -1 when the program cannot be started.
int spawnw(char* const argv[]);
void savecwd();
void restcwd();
// Where a program of this system is: first along PATH, then beside the
// running executable.  Returns the path to execute, or the bare name; the
// text stays valid until the next call.
const char* findprog(const char* name);
// Whether the program that runcmd would start for name (one of this
// system's programs) is the file beside the running executable, the one
// built with it.
bool besideself(const char* name);
