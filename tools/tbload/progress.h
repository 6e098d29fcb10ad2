// TBLOAD's progress line on a terminal's standard error (support/progress.h):
// rows done, rows per second and the share of the data file read.
#pragma once

#include <cstdint>

#include "support/progress.h"

constexpr double TBPROGDELAY = PROGDELAY;  // seconds before the line first shows
constexpr double TBPROGGAP = PROGGAP;      // seconds between two redraws
constexpr int64_t TBPROGCHECK = 256;       // rows between two looks at the clock

using tbprog = progline;

// Whether the line is wanted on fd: a terminal, and no parent (SQL hands
// its lock over through the environment) whose screen it would spoil.
bool tbprogwanted(int fd);
inline void tbproginit(tbprog& p /*in-out*/, int64_t total, int fd, bool on) {
  proginit(p, "TBLOAD", TBPROGCHECK, total, fd, on);
}
inline void tbprogstep(tbprog& p, int64_t bytes, int64_t rows) { progstep(p, bytes, rows); }
// Takes the line off the screen (before a message on the same stream,
// and at the end); the next step draws it again.
inline void tbprogwipe(tbprog& p) { progwipe(p); }
