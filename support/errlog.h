// Error records appended to errlog and the four fatal report operations;
// xalloc for work-area memory; the exit operation.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int PROGNAMESIZ = 14;  // program name field of the records

// Appends one record to errlog along "$DBPATH:" when that file exists.
int logerr(const char* caller, const char* offender, int16_t status, int16_t errslot,
           const char* notes);
// The program name of the records: the last 14 characters of name.
void setprog(const char* name);
const char* progname();
[[noreturn]] void sqlerr(const char* notes);
[[noreturn]] void dbherr(const char* notes);
[[noreturn]] void error(const char* notes, int16_t status);
[[noreturn]] void uerror(const char* notes, int16_t status);
// A block of at least size bytes (free with std::free); on exhaustion
// "SQL: %s.\n" on the error stream, a 5-second pause and exit status 1.
void* xalloc(size_t size, const char* message /*or null*/);
// Test hook: the nth xalloc from now fails (0: never).
void xalloc_failafter(int64_t nth);

// The exit operation: closes every registered file and ends the process.
// A program (SQL) installs its own with setexit, which must not return.
using exitfn = void (*)(int status);
void setexit(exitfn fn /*or null for the default*/);
[[noreturn]] void kexit(int status);

// Sends the standard error handle into errlog: when errlog exists along
// "$DBPATH:" it is opened positioned at its end and takes descriptor 2's
// place; otherwise descriptor 2 is closed.  Used by SQL's exit operation
// after clsall, so that whatever is written while exiting lands in the log.
void errlog_takeover();
