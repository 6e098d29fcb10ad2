// The progress line of long runs on a terminal's standard error: rows
// done, rows per second and the share of the input read, shown only once
// the run has lasted PROGDELAY, redrawn at most every PROGGAP, wiped at
// the end (and before any message on the same stream).
#pragma once
#include <cstdint>

constexpr double PROGDELAY = 1.0;  // seconds before the line first shows
constexpr double PROGGAP = 0.1;    // seconds between two redraws

struct progline {
  const char* p_label = "";  // what runs: "TBLOAD", "kaldo export"
  int64_t p_every = 1;       // rows between two looks at the clock (1: every step)
  bool p_on = false;         // the line is wanted at all
  bool p_shown = false;      // a line is on the screen
  int p_fd = 2;
  int64_t p_total = 0, p_read = 0, p_rows = 0, p_seen = 0;
  double p_start = 0, p_last = 0;
  double (*p_clock)() = nullptr;  // monotonic seconds; null: the system clock
};

// Starts a run; a clock set in p beforehand (tests) is kept.
void proginit(progline& p /*in-out*/, const char* label, int64_t every, int64_t total, int fd, bool on);
void progstep(progline& p, int64_t bytes, int64_t rows);
// Takes the line off the screen; the next look at the clock draws it again.
void progwipe(progline& p);
