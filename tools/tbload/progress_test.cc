// TBLOAD's progress line: the drawing rules on a stepped clock, and end to
// end a long load with standard error on a pseudo-terminal (the line shows,
// then is wiped), in a file, or under SQL's lock hand-over (nothing).
#include "tools/tbload/progress.h"

#include <poll.h>
#include <pty.h>
#include <time.h>
#include <sys/wait.h>

#include "store/dblock.h"
#include "tests/tbload/tbload_fixture.h"

namespace {
using namespace tbtest;

double fakenow = 0;
double fakeclock() { return fakenow; }

// Each case: the clock at each batch of TBPROGCHECK rows, and what the
// stream holds at the end (after the wipe).
TEST(tbprog, DrawsAfterTheDelayAtMostTenTimesASecond) {
  struct tcase {
    const char* name;
    bool on;
    std::vector<double> at;
    std::string want;
  };
  const std::string k = std::to_string(TBPROGCHECK);
  const tcase cases[] = {
      {"short run: nothing", true, {0.2, 0.5, 0.9}, ""},
      {"off: nothing", false, {0.5, 1.5, 2.5}, ""},
      {"drawn once past the delay, then wiped",
       true,
       {0.5, 2.0, 2.05},
       "\rTBLOAD: " + std::to_string(2 * TBPROGCHECK) + " rows, " + std::to_string(TBPROGCHECK) +
           " rows/s, 66% read\033[K\r\033[K"},
      {"redrawn after the gap",
       true,
       {1.0, 1.05, 2.0},
       "\rTBLOAD: " + k + " rows, " + k + " rows/s, 33% read\033[K" + "\rTBLOAD: " +
           std::to_string(3 * TBPROGCHECK) + " rows, " + std::to_string(3 * TBPROGCHECK / 2) +
           " rows/s, 100% read\033[K\r\033[K"},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    tbprog p;
    p.p_clock = fakeclock;
    fakenow = 0;
    tbproginit(p, 300 * static_cast<int64_t>(c.at.size()), fds[1], c.on);
    for (double t : c.at) {
      fakenow = t;
      for (int64_t i = 0; i < TBPROGCHECK; ++i) tbprogstep(p, i == 0 ? 300 : 0, 1);
    }
    tbprogwipe(p);
    close(fds[1]);
    EXPECT_EQ(e2e::drain(fds[0]), c.want);
  }
}

// A load long enough to pass the delay, with standard error on a
// pseudo-terminal or in a file.
TEST(tbprog, ShownOnATerminalOnlyWhenRunByHand) {
  constexpr int NROWS = 200000;
  std::string rows;
  rows.reserve(static_cast<size_t>(NROWS) * 24);
  for (int i = 1; i <= NROWS; ++i) rows += std::to_string(i) + "|row " + std::to_string(i) + "\n";
  const std::string prog = e2e::bindir() + "/TBLOAD";
  struct tcase {
    const char* name;
    bool tty, handed;  // stderr a terminal; the lock setting present
  };
  const tcase cases[] = {{"terminal", true, false}, {"file", false, false}, {"started by SQL", true, true}};
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    scratch db("record big 200000\n    n LONG key\n    s STRING 40\n");
    spit(db.path("fields.lst"), "n|s|\n");
    spit(db.path("rows.dat"), rows);
    dbreset();
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int master = -1;
    pid_t pid = c.tty ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int o = open(db.path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      if (!c.tty) {
        int e = open(db.path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(e, 2);
      }
      // A setting naming no lock: the loader takes its own, as by hand,
      // but knows a parent is there.
      if (c.handed) setenv(LOCKFDENV, "999", 1);
      execl(prog.c_str(), "TBLOAD", "-n", "file.db", "big", "rows.dat", "fields.lst", "SQL:", "test",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string term;
    if (c.tty) {
      char buf[4096];
      for (;;) {
        struct pollfd pf = {master, POLLIN, 0};
        if (poll(&pf, 1, 20000) <= 0) break;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // the child is gone: the terminal reports EIO
        term.append(buf, static_cast<size_t>(n));
      }
      close(master);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double secs = static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
    if (!c.tty) term = slurp(db.path("err.txt"));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << term;
    const std::string out = slurp(db.path("out.txt"));
    EXPECT_NE(out.find("TBLOAD: 200000 record(s) inserted, 0 refused\n"), std::string::npos) << out;
    if (c.tty && !c.handed && (secs > TBPROGDELAY + 0.5 || !term.empty())) {
      // A run shorter than the delay (a fast machine) may show nothing;
      // one well past it must have drawn the line.
      EXPECT_EQ(term.rfind("\rTBLOAD: ", 0), 0u) << term;
      EXPECT_NE(term.find(" rows/s, "), std::string::npos) << term;
      const std::string end = "% read\033[K\r\033[K";  // the last line drawn, then wiped
      EXPECT_TRUE(term.size() > end.size() && term.compare(term.size() - end.size(), end.size(), end) == 0)
          << term;
    } else {
      EXPECT_EQ(term, "");
    }
  }
}

}  // namespace
