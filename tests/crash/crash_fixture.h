// Fixtures of the crash and fault tests: a database made by kaldo in a
// fresh directory, the workload of TBLOAD runs and SQL statements over it,
// the programs run with crash points, faults or a kill -9, and the state of
// the database files (file.db, field.idx, the index files) compared whole.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/progs.h"

namespace crashtest {

using e2e::exists;
using e2e::slurp;
using e2e::spit;

// The database files of a directory, by name.
using state = e2e::image;
using e2e::differ;
using run = e2e::run;

// A signal that ended a run other than the SIGKILL of a crash point or a
// kill -9; 0 when there is none.
inline int othersig(const run& r) { return r.killed() ? 0 : r.signal; }

inline bool dbfile(const std::string& n) {
  return n == "file.db" || n == "field.idx" ||
         (n.size() >= 9 && n.compare(0, 2, "bt") == 0 && n.compare(n.size() - 4, 4, ".idx") == 0);
}

const char* const SCHEMA = R"(record dept 20
    dno INTEGER key
    dname STRING 12
record emp 4000
    eno LONG key
    ename STRING 10
    dno INTEGER link dept
    pay AMOUNT
index emp ename
index emp pay
record arch 300
    eno LONG
    ename STRING 10
)";

// One step of a workload: TBLOAD run by hand (args after its name) or an
// SQL script.
struct step {
  std::string name;
  std::vector<std::string> tbload;  // empty: an SQL script
  std::string sql;
};

// A scratch directory holding a database (DBPATH, KALDOTMP inside it).
class db : public ::testing::Test {
 protected:
  std::string dir, tmp, bin, oldcwd;

  void SetUp() override {
    dir = e2e::newtempdir("kc-");  // short: KALDOTMP takes at most 17 characters
    ASSERT_NE(dir, "");
    tmp = dir + "/t";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    char cwd[4096];
    oldcwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(chdir(dir.c_str()), 0);
    bin = e2e::bindir();
    spit(path("schema"), SCHEMA);
    run r = prog({"kaldo", "create", "schema"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void TearDown() override {
    if (chdir(oldcwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldcwd;
    if (!dir.empty()) e2e::removetree(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Runs a program of $KALDO_BIN in the directory, in this process's
  // environment with the extra settings (each replacing one of the same
  // name); killafter (microseconds, >= 0) sends SIGKILL.
  run prog(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
           long killafter = -1) {
    e2e::runopts o;
    o.env = e2e::hostenv({"KALDO_CRASHAT", "KALDO_FAULT", "DBPATH", "DBNAME", "KALDOTMP", "KALDO_LOCKFD"});
    for (const std::string& s : {"DBPATH=" + dir, "KALDOTMP=" + tmp}) e2e::setting(o.env, s);
    for (const std::string& s : env) e2e::setting(o.env, s);
    o.out = path("run.out");
    o.err = path("run.err");
    o.killafter = killafter;
    run r = e2e::runprog(args, o);
    // No sanitizer report, on the error stream or in errlog (where SQL's
    // exit operation sends its error stream).
    std::string log = slurp(path("errlog"));
    if (e2e::sanitized(r.err) || e2e::sanitized(log))
      ADD_FAILURE() << args[0] << " reported by a sanitizer:\n" << r.err << log;
    if (!log.empty()) spit(path("errlog"), "");
    return r;
  }

  run dostep(const step& s, const std::vector<std::string>& env = {}, long killafter = -1) {
    if (!s.tbload.empty()) {
      std::vector<std::string> a{"TBLOAD"};
      a.insert(a.end(), s.tbload.begin(), s.tbload.end());
      return prog(a, env, killafter);
    }
    spit(path("step.sql"), s.sql);
    return prog({"SQL", "step.sql"}, env, killafter);
  }

  state snapshot() { return e2e::readimage(dir, dbfile); }

  // Puts the files of s back (and removes database files not in it, and
  // any journal).
  void restore(const state& s) {
    for (const auto& [name, f] : snapshot())
      if (!s.count(name)) unlink(path(name).c_str());
    e2e::writeimage(dir, s);
    unlink(path("file.db-journal").c_str());
  }

  // After a kill: recovery by kaldo recover or by the next open of SQL;
  // then no journal, and kaldo check finds nothing.
  void recover(bool bysql) {
    if (bysql) {
      spit(path("probe.sql"), "select count(*) from dept/\n");
      run r = prog({"SQL", "probe.sql"});
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      run r = prog({"kaldo", "recover"});
      EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_FALSE(exists(path("file.db-journal")));
  }

  void checkclean() {
    run r = prog({"kaldo", "check"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
};

// Rows of the workload's data files.
inline std::string emprows(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i)
    s += std::to_string(i) + "|n" + std::to_string(i * 7 % 13) + "|" + std::to_string(i % 3 * 10 + 10) +
         "|" + std::to_string(i * 3) + ".25\n";
  return s;
}

}  // namespace crashtest
