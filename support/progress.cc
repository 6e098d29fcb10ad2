// The progress line: its delay, redraw rate, text and wiping.
#include "support/progress.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {
// Writes and erases a one-line status report on a descriptor. proginit comes first, as it sets the
// clock and start time that progstep measures against. progstep counts on every call, but draws
// only after passing the on switch, the row threshold and the time limits.
double monotonic() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void say(const progline& p, const char* text, int n) {
  for (int done = 0; n > 0 && done < n;) {
    ssize_t w = write(p.p_fd, text + done, static_cast<size_t>(n - done));
    if (w <= 0) return;  // a lost progress line is no failure
    done += static_cast<int>(w);
  }
}
}  // namespace

void proginit(progline& p, const char* label, int64_t every, int64_t total, int fd, bool on) {
  // Taken before the reset below, which would clear a clock set by the caller.
  double (*clk)() = p.p_clock ? p.p_clock : monotonic;
  p = progline{};
  p.p_label = label;
  p.p_every = every;
  p.p_clock = clk;
  p.p_on = on;
  p.p_fd = fd;
  p.p_total = total;
  p.p_start = p.p_last = clk();
}

void progstep(progline& p, int64_t bytes, int64_t rows) {
  p.p_read += bytes;
  p.p_rows += rows;
  if (!p.p_on) return;
  if (p.p_every > 1) {
    // With p_every 1000, the clock is read only after 1000 more rows since p_seen.
    if (p.p_rows - p.p_seen < p.p_every) return;
    p.p_seen = p.p_rows;
  }
  double now = p.p_clock();
  if (now - p.p_start < PROGDELAY || (p.p_shown && now - p.p_last < PROGGAP)) return;
  p.p_last = now;
  p.p_shown = true;
  double secs = now - p.p_start;
  long long rate = secs > 0 ? static_cast<long long>(static_cast<double>(p.p_rows) / secs) : 0;
  // Capped so that the share never passes 100 when more bytes are counted than p_total.
  int64_t rd = p.p_read < p.p_total ? p.p_read : p.p_total;
  int pct = p.p_total > 0 ? static_cast<int>(100 * rd / p.p_total) : 100;
  char line[128];
  int n = std::snprintf(line, sizeof line, "\r%s: %lld rows, %lld rows/s, %d%% read\033[K", p.p_label,
                        static_cast<long long>(p.p_rows), rate, pct);
  // snprintf returns the uncut length, so n is held to the 127 characters that fit.
  if (n > 0) say(p, line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
}

void progwipe(progline& p) {
  if (p.p_shown) say(p, "\r\033[K", 4);
  p.p_shown = false;
  p.p_last = 0;
}
