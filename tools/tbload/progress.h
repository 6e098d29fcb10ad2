// TBLOAD's progress line on a terminal's standard error: rows done, rows
// per second and the share of the data file read, shown only once the run
// has lasted TBPROGDELAY, redrawn at most every TBPROGGAP, wiped at the end.
#pragma once

#include <cstdint>

constexpr double TBPROGDELAY = 1.0;   // seconds before the line first shows
constexpr double TBPROGGAP = 0.1;     // seconds between two redraws
constexpr int64_t TBPROGCHECK = 256;  // rows between two looks at the clock

struct tbprog {
  bool p_on = false;     // standard error is a terminal of a run by hand
  bool p_shown = false;  // a line is on the screen
  int p_fd = -1;
  int64_t p_total = 0, p_read = 0, p_rows = 0, p_seen = 0;
  double p_start = 0, p_last = 0;
  double (*p_clock)() = nullptr;  // monotonic seconds; null: the system clock
};

// Whether the line is wanted on fd: a terminal, and no parent (SQL hands
// its lock over through the environment) whose screen it would spoil.
bool tbprogwanted(int fd);
void tbproginit(tbprog& p /*out*/, int64_t total, int fd, bool on);
void tbprogstep(tbprog& p, int64_t bytes, int64_t rows);
// Takes the line off the screen (before a message on the same stream,
// and at the end); the next step draws it again.
void tbprogwipe(tbprog& p);
