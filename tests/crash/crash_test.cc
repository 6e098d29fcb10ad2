// Crash and fault tests over a fixed workload of TBLOAD runs and SQL
// statements: the writer killed at every write and sync point in turn, and
// by kill -9 at random moments; every I/O call failed in turn with each
// error kind, in every step, in the loader that SQL starts, with logging on
// and while a journal is rolled back.  After each, the database is
// recovered (by kaldo recover or by the next open of SQL), kaldo check must
// find nothing, and the files must be exactly those before the interrupted
// step or those after it.  KALDO_CRASH_FULL=1 makes the runs exhaustive.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "support/journal.h"
#include "tests/crash/crash_fixture.h"

namespace {
using namespace crashtest;

class Crash : public db {
 protected:
  std::vector<step> steps;
  std::vector<state> ref;  // ref[k]: the files before step k
  bool logged = false;     // the workload runs with transaction logging on
  // The settings of a crash point and of a fault, and more settings for
  // the runs that use them (the loader's own faults: see LoaderFault).
  std::string crashvar = "KALDO_CRASHAT", faultvar = "KALDO_FAULT";
  std::vector<std::string> extraenv;

  void SetUp() override {
    db::SetUp();
    if (HasFatalFailure()) return;
    if (logged) {
      run r = prog({"kaldo", "conf", "--on", "--file", "txlog", "--errdev", "errdev", "--capacity", "1000000"});
      ASSERT_EQ(r.status, 0) << r.err;
    }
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
    // The reference run: each step completes, changes the files and
    // leaves a database that kaldo check passes.  Its states are kept for
    // the later tests of the process that start from the same files.
    static std::map<bool, std::vector<state>> refs;
    ref.push_back(snapshot());
    auto kept = refs.find(logged);
    if (kept != refs.end() && differ(ref[0], kept->second[0]).empty()) {
      ref = kept->second;
      return;
    }
    for (const step& s : steps) {
      run r = dostep(s);
      ASSERT_EQ(r.status, 0) << s.name << ": " << r.err;
      ASSERT_FALSE(exists(path("file.db-journal"))) << s.name;
      ref.push_back(snapshot());
      ASSERT_NE(differ(ref.back(), ref[ref.size() - 2]), "") << s.name << " changed nothing";
      checkclean();
    }
    refs[logged] = ref;
    restore(ref[0]);
  }

  // After an interrupted step k: recovered, and the files exactly those
  // before or after the step, each of which kaldo check passed (a state
  // that is neither is checked too, for the report).  Returns true when
  // they are those before.
  bool settled(size_t k, bool bysql, const std::string& what) {
    SCOPED_TRACE(what);
    recover(bysql);
    state now = snapshot();
    std::string before = differ(now, ref[k]), after = differ(now, ref[k + 1]);
    EXPECT_TRUE(before.empty() || after.empty()) << "before: " << before << "; after: " << after;
    if (!before.empty() && !after.empty()) checkclean();
    return before.empty();
  }

  // Calls of a kind the step makes: the last crash point that is reached
  // (a point is reached exactly when every earlier one is).  A point is
  // reached when the run is killed, or when it leaves less than the whole
  // change (SQL outlives a loader killed at a point SQL never reaches).
  int64_t points(size_t k, const char* kind) {
    int64_t n = lastpoint([&](int64_t n) {
      restore(ref[k]);
      std::vector<std::string> env = extraenv;
      env.push_back(crashvar + "=" + kind + ":" + std::to_string(n));
      run r = dostep(steps[k], env);
      return r.killed() || exists(path("file.db-journal")) || !differ(snapshot(), ref[k + 1]).empty();
    });
    restore(ref[k]);
    return n;
  }

  // The last n for which reached(n) holds, given that it holds for every
  // n up to that one and for none behind it.
  template <class F>
  static int64_t lastpoint(F reached) {
    int64_t lo = 0, hi = 1;  // reached(lo) (0: trivially), !reached(hi)
    while (reached(hi)) {
      lo = hi;
      hi *= 2;
    }
    while (hi - lo > 1) {
      int64_t mid = lo + (hi - lo) / 2;
      (reached(mid) ? lo : hi) = mid;
    }
    return lo;
  }

  // The ways a call of the kind is failed: each error (a short write for
  // writes only), once and for good.
  static std::vector<std::string> faultways(const char* kind) {
    std::vector<std::string> ways;
    for (const char* err : {"eio", "enospc", "short"}) {
      if (std::strcmp(err, "short") == 0 && std::strcmp(kind, "write") != 0) continue;
      for (const char* how : {"", ":sticky"}) ways.push_back(std::string(err) + how);
    }
    return ways;
  }

  // Each step of runs (a step and an optional KALDO_JHELD setting) killed
  // at every write and sync point in turn.
  void killedloop(const std::vector<std::pair<size_t, std::string>>& runs) {
    int tried = 0, rolledback = 0;
    for (const auto& [k, held] : runs) {
      for (const char* kind : {"write", "sync"}) {
        for (int n = 1;; ++n) {
          std::string what = steps[k].name + (held.empty() ? "" : " (" + held + ")") + ", killed at " + kind +
                             " " + std::to_string(n);
          restore(ref[k]);
          std::vector<std::string> env{std::string("KALDO_CRASHAT=") + kind + ":" + std::to_string(n)};
          if (!held.empty()) env.push_back(held);
          run r = dostep(steps[k], env);
          ASSERT_EQ(othersig(r), 0) << what << ": " << r.err;
          // A run that reached its end with nothing left to recover: every
          // point of the step was tried.  (SQL outlives a killed loader.)
          if (!r.killed() && !exists(path("file.db-journal")) && differ(snapshot(), ref[k + 1]).empty()) break;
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
};

// The workload with transaction logging on: its records and the mark of
// the database file are written too (the mark inside the unit of a delete).
class Logged : public Crash {
 protected:
  Logged() { logged = true; }
};

TEST_F(Crash, KilledAtEveryWriteAndSyncPoint) {
  // Every step with the unit's writes held whole; then three steps with a
  // group written every 8 blocks, so that kills fall between groups.
  std::vector<std::pair<size_t, std::string>> runs;
  for (size_t k = 0; k < steps.size(); ++k) runs.push_back({k, ""});
  for (size_t k : {size_t{1}, size_t{2}, size_t{3}}) runs.push_back({k, std::string(JHELDENV) + "=8"});
  killedloop(runs);
}

TEST_F(Logged, KilledAtEveryWriteAndSyncPoint) {
  // By default the delete (which marks the file inside its unit) and the
  // insert through SQL; KALDO_CRASH_FULL=1 adds a load by hand.
  if (std::getenv("KALDO_CRASH_FULL") != nullptr)
    killedloop({{1, ""}, {3, ""}, {4, ""}});
  else
    killedloop({{3, ""}, {4, ""}});
  if (HasFailure()) return;
  // Kills fall between the log's records, never inside one.
  run r = prog({"kaldo", "log"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(Crash, RandomKillNine) {
  // A larger load and a larger delete, killed at random moments.
  restore(ref[1]);  // the departments the rows refer to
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
    checkclean();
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
    run r = dostep(big[k], {std::string(JHELDENV) + "=16"}, delay);  // many groups: kills land inside
    ASSERT_EQ(othersig(r), 0) << what;
    if (r.killed() && exists(path("file.db-journal"))) ++inside;
    settled(k, i % 4 >= 2, what);
    if (HasFailure()) return;
  }
  std::printf("random kills: %d runs, %d inside a unit\n", runs, inside);
  RecordProperty("random_kills", runs);
}

// A fault while a journal is rolled back: the load of emp killed part way
// (its groups written every 8 blocks, so that blocks of the files were
// overwritten), then kaldo recover and the next SQL each run with every
// call of every kind failed in turn (the ways taken in turn, every way
// with KALDO_CRASH_FULL=1).  A rollback either completes (and then the
// files are those of before the load) or fails with a message and leaves
// the journal, which a run without the fault rolls back.
TEST_F(Crash, FaultWhileRollingBack) {
  const bool full = std::getenv("KALDO_CRASH_FULL") != nullptr;
  const size_t k = 1;
  const std::string held = std::string(JHELDENV) + "=8";
  std::string journal;
  state cut;
  for (int n = 2; n < 100 && journal.empty(); ++n) {
    restore(ref[k]);
    run r = dostep(steps[k], {"KALDO_CRASHAT=sync:" + std::to_string(n), held});
    ASSERT_TRUE(r.killed()) << "no sync " << n << " whose kill leaves overwritten blocks";
    cut = snapshot();
    if (exists(path("file.db-journal")) && !differ(cut, ref[k]).empty()) journal = slurp(path("file.db-journal"));
  }
  ASSERT_FALSE(journal.empty());
  auto leftover = [&] {
    restore(cut);
    spit(path("file.db-journal"), journal);
  };
  spit(path("probe.sql"), "select count(*) from emp/\n");
  const std::vector<std::pair<std::string, std::vector<std::string>>> openers = {
      {"kaldo recover", {"kaldo", "recover"}},
      {"SQL", {"SQL", "probe.sql"}},
  };
  int tried = 0;
  for (const auto& [name, args] : openers) {
    for (const char* kind : {"write", "sync", "truncate", "read", "alloc"}) {
      const int64_t count = lastpoint([&](int64_t n) {
        leftover();
        return prog(args, {std::string("KALDO_CRASHAT=") + kind + ":" + std::to_string(n)}).killed();
      });
      const int64_t stride = full ? 1 : std::max<int64_t>(1, (count + 3) / 4);
      std::printf("rollback by %s: %lld %s points\n", name.c_str(), static_cast<long long>(count), kind);
      const std::vector<std::string> ways = faultways(kind);
      size_t turn = 0;
      for (int64_t n = count; n >= 1; n -= stride, ++turn) {
        for (size_t w = 0; w < ways.size(); ++w) {
          if (!full && w != turn % ways.size()) continue;
          std::string fault = std::string(kind) + ":" + std::to_string(n) + ":" + ways[w];
          SCOPED_TRACE("rollback by " + name + " with " + fault);
          leftover();
          run r = prog(args, {"KALDO_FAULT=" + fault});
          ++tried;
          EXPECT_FALSE(r.killed());
          EXPECT_EQ(othersig(r), 0) << r.err;
          if (exists(path("file.db-journal"))) {
            // Not rolled back: never reported as done.
            EXPECT_NE(r.status, 0) << r.out;
            EXPECT_NE(r.err, "");
            run again = prog({"kaldo", "recover"});
            EXPECT_EQ(again.status, 0) << again.err;
          } else {
            EXPECT_TRUE(r.status == 0 || r.err != "") << "exit " << r.status << " without a message";
          }
          EXPECT_EQ(differ(snapshot(), ref[k]), "");
          if (HasFailure()) return;
        }
      }
    }
  }
  checkclean();
  std::printf("faults while rolling back: %d runs\n", tried);
  RecordProperty("rollback_fault_runs", tried);
}

// The fault loop, one test per step of the workload: each call of each
// kind (write, sync, truncate, allocation, read) failed with each error
// (EIO, ENOSPC, a short write), once and for good.  Each run must end in a
// clear message (or the whole change), never in a crash or a sanitizer
// report, and leave a database that recovers to the files of before or
// after the step, which kaldo check passed.  KALDO_CRASH_FULL=1 takes
// every point of every kind with every error, once and for good; by
// default a step takes up to FAULTSPAN points of each kind at an even
// stride, each failed one way, the ways taken in turn.
constexpr size_t NSTEPS = 7;
constexpr int64_t FAULTSPAN = 6;  // points per kind and step by default
constexpr int MAXFAILED = 40;     // failed runs a full run collects per step

class Fault : public Crash, public ::testing::WithParamInterface<size_t> {
 protected:
  int tried = 0;

  // Failures reported so far in this test.
  static int failures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  // One run of step k with the fault; true when it passed.
  bool faultrun(size_t k, const std::string& fault) {
    const int before = failures();
    std::string what = steps[k].name + " with " + fault;
    restore(ref[k]);
    std::vector<std::string> env = extraenv;
    env.push_back(faultvar + "=" + fault);
    run r = dostep(steps[k], env);
    ++tried;
    EXPECT_FALSE(r.killed()) << what;
    EXPECT_EQ(othersig(r), 0) << what << ": " << r.err;
    if (r.status != 0) {
      EXPECT_NE(r.err, "") << what << ": exit " << r.status << " without a message";
    }
    if (failures() != before) return false;
    if (!exists(path("file.db-journal")) && differ(snapshot(), ref[k + 1]).empty()) return true;
    // Short of the whole change: a message says so, and a loader that
    // reports success has made its change.
    EXPECT_NE(r.err, "") << what << ": the change was cut short in silence";
    if (!steps[k].tbload.empty()) {
      EXPECT_NE(r.status, 0) << what << ": " << r.out;
    }
    // SQL reports a count only for a delete that reached the files.
    EXPECT_EQ(r.out.find("record(s) deleted"), std::string::npos) << what << ": " << r.out;
    settled(k, false, what);
    return failures() == before;
  }

  // Every call of every kind of step k failed in turn.
  void everycall(size_t k) {
    ASSERT_EQ(steps.size(), NSTEPS);
    const bool full = std::getenv("KALDO_CRASH_FULL") != nullptr;
    int failed = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const char* kind : {"write", "sync", "truncate", "alloc", "read"}) {
      const std::vector<std::string> ways = faultways(kind);
      const int64_t count = points(k, kind);
      const int64_t stride = full ? 1 : std::max<int64_t>(1, (count + FAULTSPAN - 1) / FAULTSPAN);
      std::printf("%s: %lld %s points, stride %lld\n", steps[k].name.c_str(), static_cast<long long>(count),
                  kind, static_cast<long long>(stride));
      // The points by default: the last one, then back by the stride (the
      // ends of a unit fail most often).
      size_t turn = k;
      for (int64_t n = count; n >= 1; n -= stride) {
        for (size_t w = 0; w < ways.size(); ++w) {
          if (!full && w != turn % ways.size()) continue;
          if (faultrun(k, std::string(kind) + ":" + std::to_string(n) + ":" + ways[w])) continue;
          ++failed;
          // By default the first failure ends the test; a full run goes on
          // to collect more of them.
          if (!full || failed >= MAXFAILED) return;
        }
        ++turn;
      }
    }
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    std::printf("%s: %d fault runs in %ld ms, %d failed\n", steps[k].name.c_str(), tried, ms, failed);
    RecordProperty("fault_runs", tried);
  }
};

TEST_P(Fault, EveryCallFailsInTurn) { everycall(GetParam()); }

class LoggedFault : public Fault {
 protected:
  LoggedFault() { logged = true; }
};

TEST_P(LoggedFault, EveryCallFailsInTurn) { everycall(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Workload, Fault, ::testing::Range<size_t>(0, NSTEPS),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           return "step" + std::to_string(i.param);
                         });
// The loader that SQL starts for an insert from a query or an update,
// failed alone: SQL runs TBLOAD through PATH, where a wrapper hands it the
// fault (and the crash point that counts its calls) as its own.
class LoaderFault : public Fault {
 protected:
  LoaderFault() {
    crashvar = "KALDO_CHILDCRASH";
    faultvar = "KALDO_CHILDFAULT";
  }
  void SetUp() override {
    Fault::SetUp();
    if (HasFatalFailure()) return;
    std::string w = path("w");
    ASSERT_EQ(mkdir(w.c_str(), 0700), 0);
    spit(w + "/TBLOAD",
         "#!/bin/sh\n"
         "[ -n \"$KALDO_CHILDFAULT\" ] && export KALDO_FAULT=\"$KALDO_CHILDFAULT\"\n"
         "[ -n \"$KALDO_CHILDCRASH\" ] && export KALDO_CRASHAT=\"$KALDO_CHILDCRASH\"\n"
         "exec \"" + bin + "/TBLOAD\" \"$@\"\n");
    ASSERT_EQ(chmod((w + "/TBLOAD").c_str(), 0700), 0);
    const char* p = std::getenv("PATH");
    extraenv.push_back("PATH=" + w + ":" + (p ? p : "/bin:/usr/bin"));
  }
};

TEST_P(LoaderFault, EveryCallFailsInTurn) { everycall(GetParam()); }

// The insert from a query by default; KALDO_CRASH_FULL=1 adds the update.
std::vector<size_t> loadersteps() {
  if (std::getenv("KALDO_CRASH_FULL") != nullptr) return {4, 5};
  return {4};
}
INSTANTIATE_TEST_SUITE_P(Workload, LoaderFault, ::testing::ValuesIn(loadersteps()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           return "step" + std::to_string(i.param);
                         });

// With logging on: the delete by default; KALDO_CRASH_FULL=1 adds a load
// and an insert through SQL.
std::vector<size_t> loggedsteps() {
  if (std::getenv("KALDO_CRASH_FULL") != nullptr) return {1, 3, 4};
  return {3};
}
INSTANTIATE_TEST_SUITE_P(Workload, LoggedFault, ::testing::ValuesIn(loggedsteps()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           return "step" + std::to_string(i.param);
                         });
}  // namespace
