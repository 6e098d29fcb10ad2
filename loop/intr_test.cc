// Ctrl-C handling as the statement loop sets it: the answer of intrhandled
// against the signal handling itself, through every change, and isterm on
// files and a terminal.
#include "loop/intr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

bool reallyhandled() {
  struct sigaction now;
  return sigaction(SIGINT, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
         now.sa_handler == onintr;
}

TEST(Intr, HandledAnswersAsTheSignalHandling) {
  struct step {
    const char* what;
    void (*set)();
    bool handled;
  } steps[] = {
      {"on", intron, true},   {"off", introff, false}, {"on again", intron, true},
      {"default", intrdfl, false}, {"on at last", intron, true},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    s.set();
    EXPECT_EQ(intrhandled(), s.handled);
    EXPECT_EQ(reallyhandled(), s.handled);
    // Around a child: quiet, then back to what it was.
    struct sigaction old;
    intrquiet(&old);
    EXPECT_FALSE(intrhandled());
    EXPECT_FALSE(reallyhandled());
    intrback(&old);
    EXPECT_EQ(intrhandled(), s.handled);
    EXPECT_EQ(reallyhandled(), s.handled);
  }
  introff();
}

TEST(Intr, IstermOnFilesAndATerminal) {
  EXPECT_FALSE(isterm(nullptr));
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(isterm(f));
  std::fclose(f);
  EXPECT_EQ(isterm(stdout), isatty(STDOUT_FILENO) != 0);
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  FILE* term = std::fopen(ptsname(master), "w");
  ASSERT_NE(term, nullptr);
  EXPECT_TRUE(isterm(term));
  std::fclose(term);
  close(master);
}

}  // namespace
