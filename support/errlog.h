// Error records appended to errlog and the four fatal report operations;
// xalloc for work-area memory.
#pragma once
#include <cstddef>
#include <cstdint>

int logerr(const char* caller, const char* offender, int16_t status, int16_t errslot,
           const char* notes);
void setprog(const char* name);
[[noreturn]] void sqlerr(const char* notes);
[[noreturn]] void dbherr(const char* notes);
[[noreturn]] void error(const char* notes, int16_t status);
[[noreturn]] void uerror(const char* notes, int16_t status);
void* xalloc(size_t size, const char* message /*or null*/);

// The exit operation: closes every registered file and ends the process.
// A program (SQL) installs its own with setexit, which must not return.
using exitfn = void (*)(int status);
void setexit(exitfn fn);
[[noreturn]] void kexit(int status);
