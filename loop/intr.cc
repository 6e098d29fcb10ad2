// Ctrl-C: the handler, its installation, the poll that starts the unwind
// and the clean-up run at the statement loop's recovery point.
#include "loop/intr.h"

#include <unistd.h>

#include <cstring>

#include "include/loopstate.h"
#include "loop/exechooks.h"
#include "loop/loop.h"
#include "loop/qfile.h"
#include "store/dblock.h"
#include "support/openlayer.h"

void onintr(int) { intrflag = 1; }

namespace {
bool handled = false;  // onintr is the SIGINT handler (every change is made here)
}  // namespace

// No SA_RESTART: a read blocked at the prompt returns at once, so the
// statement loop sees the interrupt without waiting for a line.
static void sethandler(void (*fn)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  if (sigaction(SIGINT, &sa, nullptr) == 0) handled = fn == onintr;
}

bool intrhandled() { return handled; }

bool isterm(FILE* fp) {
  static int outanswer = -1;  // standard output's
  if (fp == nullptr) return false;
  if (fp != stdout) return isatty(fileno(fp)) != 0;
  if (outanswer < 0) outanswer = isatty(STDOUT_FILENO) != 0;
  return outanswer != 0;
}

void intron() { sethandler(onintr); }
void introff() { sethandler(SIG_IGN); }
void intrdfl() { sethandler(SIG_DFL); }

static void quiet(int) {}

void intrquiet(struct sigaction* old) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = quiet;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // the wait for the child goes on
  if (sigaction(SIGINT, &sa, old) == 0) handled = false;
}

void intrback(const struct sigaction* old) {
  if (sigaction(SIGINT, old, nullptr) == 0)
    handled = !(old->sa_flags & SA_SIGINFO) && old->sa_handler == onintr;
}

void intrpoll(FILE* fp) {
  if (!intrflag) return;
  intrflag = 0;
  if (fp) clearerr(fp);
  throw sqlintr{};
}

void intrclean() {
  intrflag = 0;
  clearerr(infp);
  fputs("Interrupt!\n", stderr);
  cleanup(topquery());
  if (savedout) {
    if (clsstr(outfp) < 0) fclose(outfp);
    outfp = savedout;
    savedout = nullptr;
  }
  qfinterrupt();
  if (txopen) {
    txopen = 0;
    txend();
  }
  dblkabandon();  // an update's bracket skipped by the unwind holds it too
}
