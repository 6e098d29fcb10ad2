// Crash and fault tests over a fixed workload of TBLOAD runs and SQL
// statements: the writer killed at every write and sync point in turn, and
// by kill -9 at random moments; every I/O call failed in turn with each
// error kind.  After each, the database is recovered (by kaldo recover or
// by the next open of SQL), kaldo check must find nothing, and the files
// must be exactly those before the interrupted step or those after it.
#include <chrono>
#include <cstdio>
#include <random>

#include "tests/crash/crash_fixture.h"

namespace {
using namespace crashtest;

class Crash : public db {
 protected:
  std::vector<step> steps;
  std::vector<state> ref;  // ref[k]: the files before step k

  void SetUp() override {
    db::SetUp();
    if (HasFatalFailure()) return;
    spit(path("dept.lst"), "dno|dname|\n");
    spit(path("dept.dat"), "10|Sales\n20|Research\n30|Ops\n");
    spit(path("emp.lst"), "eno|ename|dno|pay|\n");
    spit(path("emp1.dat"), emprows(1, 60));
    spit(path("emp2.dat"), emprows(61, 140));
    spit(path("upd.lst"), "ename|pay|\n");
    std::string upd;
    for (int r = 5; r <= 45; r += 2) upd += std::to_string(r) + "|u" + std::to_string(r) + "|" + std::to_string(r) + ".50\n";
    spit(path("upd.dat"), upd);
    auto tb = [](const char* mode, const char* rt, const char* data, const char* list) {
      return std::vector<std::string>{mode, "file.db", rt, data, list, "SQL:", "crash", "test"};
    };
    steps = {
        {"TBLOAD insert dept", tb("-n", "dept", "dept.dat", "dept.lst"), ""},
        {"TBLOAD insert emp", tb("-n", "emp", "emp1.dat", "emp.lst"), ""},
        {"TBLOAD update emp", tb("-U", "emp", "upd.dat", "upd.lst"), ""},
        {"SQL delete", {}, "delete emp where eno < 8 or eno = 30/\n"},
        {"SQL insert from a query", {}, "insert into arch (eno, ename): select eno, ename from emp where eno < 20/\n"},
        {"SQL update", {}, "update emp set pay = pay + 1.00 where eno > 50/\n"},
        {"TBLOAD insert emp, new extents", tb("-n", "emp", "emp2.dat", "emp.lst"), ""},
    };
    // The reference run: each step completes and changes the files.
    ref.push_back(snapshot());
    for (const step& s : steps) {
      run r = dostep(s);
      ASSERT_EQ(r.status, 0) << s.name << ": " << r.err;
      ASSERT_FALSE(exists(path("file.db-journal"))) << s.name;
      ref.push_back(snapshot());
      ASSERT_NE(differ(ref.back(), ref[ref.size() - 2]), "") << s.name << " changed nothing";
    }
  }

  // After an interrupted step k: recovered, the files of before or after
  // the step, and a clean check.  Returns true when they are those before.
  bool settled(size_t k, bool bysql, const std::string& what) {
    SCOPED_TRACE(what);
    recover(bysql);
    state now = snapshot();
    std::string before = differ(now, ref[k]), after = differ(now, ref[k + 1]);
    EXPECT_TRUE(before.empty() || after.empty()) << "before: " << before << "; after: " << after;
    checkclean();
    return before.empty();
  }

  // Calls of a kind the step makes: the first crash point that is not
  // reached, less one.
  int64_t points(size_t k, const char* kind) {
    for (int64_t n = 1;; ++n) {
      restore(ref[k]);
      run r = dostep(steps[k], {std::string("KALDO_CRASHAT=") + kind + ":" + std::to_string(n)});
      if (!r.killed) {
        restore(ref[k]);
        return n - 1;
      }
    }
  }
};

TEST_F(Crash, KilledAtEveryWriteAndSyncPoint) {
  int tried = 0, rolledback = 0;
  for (size_t k = 0; k < steps.size(); ++k) {
    for (const char* kind : {"write", "sync"}) {
      for (int n = 1;; ++n) {
        std::string what = steps[k].name + ", killed at " + kind + " " + std::to_string(n);
        restore(ref[k]);
        run r = dostep(steps[k], {std::string("KALDO_CRASHAT=") + kind + ":" + std::to_string(n)});
        ASSERT_EQ(r.signal, 0) << what << ": " << r.err;
        // A run that reached its end with nothing left to recover: every
        // point of the step was tried.  (SQL outlives a killed loader.)
        if (!r.killed && !exists(path("file.db-journal")) && differ(snapshot(), ref[k + 1]).empty()) break;
        ++tried;
        if (settled(k, n % 2 == 0, what)) ++rolledback;
        if (HasFailure()) return;
        ASSERT_LT(n, 100000) << what;
      }
    }
  }
  std::printf("crash points tried: %d (%d rolled back, %d kept)\n", tried, rolledback, tried - rolledback);
  RecordProperty("crash_points", tried);
  EXPECT_GT(rolledback, 0);
  EXPECT_GT(tried - rolledback, 0);
}

TEST_F(Crash, RandomKillNine) {
  // A larger load and a larger delete, killed at random moments.
  restore(ref[0]);
  spit(path("big.dat"), emprows(1, 3000));
  const std::vector<step> big = {
      {"TBLOAD insert of 3000 rows", {"-n", "file.db", "emp", "big.dat", "emp.lst", "SQL:", "big"}, ""},
      {"SQL delete of 1500 rows", {}, "delete emp where eno > 1500/\n"},
  };
  std::vector<state> s{snapshot()};
  std::vector<long> took;
  for (const step& b : big) {
    auto t0 = std::chrono::steady_clock::now();
    run r = dostep(b);
    took.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - t0).count()));
    ASSERT_EQ(r.status, 0) << r.err;
    s.push_back(snapshot());
  }
  const char* env = std::getenv("KALDO_CRASH_RUNS");
  int runs = env ? std::atoi(env) : 40;
  unsigned seed = 20261222;
  std::mt19937 rng(seed);
  int inside = 0;
  ref = s;
  for (int i = 0; i < runs; ++i) {
    size_t k = static_cast<size_t>(i) % big.size();
    long delay = static_cast<long>(rng() % static_cast<unsigned>(took[k] + took[k] / 5 + 1));
    std::string what = "seed " + std::to_string(seed) + " run " + std::to_string(i) + ": " + big[k].name +
                       " killed after " + std::to_string(delay) + " us";
    restore(s[k]);
    run r = dostep(big[k], {}, delay);
    ASSERT_EQ(r.signal, 0) << what;
    if (r.killed && exists(path("file.db-journal"))) ++inside;
    settled(k, i % 4 >= 2, what);
    if (HasFailure()) return;
  }
  std::printf("random kills: %d runs, %d inside a unit\n", runs, inside);
  RecordProperty("random_kills", runs);
}

TEST_F(Crash, FaultAtEveryPoint) {
  // Each call of each kind failed in turn, once and for good, with each
  // error: a clear message, no crash, and after the fault a recoverable
  // database with the files of before or after the step.
  int tried = 0;
  for (size_t k : {size_t{1}, size_t{2}, size_t{3}}) {
    for (const char* kind : {"write", "sync", "truncate", "alloc", "read"}) {
      int64_t count = points(k, kind);
      for (int64_t n = 1; n <= count; ++n) {
        for (const char* err : {"eio", "enospc", "short"}) {
          if (std::strcmp(err, "short") == 0 && std::strcmp(kind, "write") != 0) continue;
          for (const char* how : {"", ":sticky"}) {
            std::string fault = std::string(kind) + ":" + std::to_string(n) + ":" + err + how;
            std::string what = steps[k].name + " with " + fault;
            restore(ref[k]);
            run r = dostep(steps[k], {"KALDO_FAULT=" + fault});
            ASSERT_FALSE(r.killed) << what;
            ASSERT_EQ(r.signal, 0) << what << ": " << r.err;
            ++tried;
            bool tb = !steps[k].tbload.empty();
            if (r.status != 0) {
              EXPECT_NE(r.err, "") << what;
            }
            if (!exists(path("file.db-journal")) && differ(snapshot(), ref[k + 1]).empty()) {
              checkclean();
              continue;
            }
            // A loader that reports success has made its change.
            if (tb) {
              EXPECT_NE(r.status, 0) << what << ": " << r.out;
            }
            settled(k, false, what);
            if (HasFailure()) return;
          }
        }
      }
    }
  }
  std::printf("fault runs: %d\n", tried);
  RecordProperty("fault_runs", tried);
}
}  // namespace
