// Fixtures of the crash and fault tests: a database made by kaldo in a
// fresh directory, the workload of TBLOAD runs and SQL statements over it,
// the programs run with crash points, faults or a kill -9, and the state of
// the database files (file.db, field.idx, the index files) compared whole.
#pragma once
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace crashtest {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The database files of a directory, by name.
using state = std::map<std::string, std::string>;

inline bool dbfile(const std::string& n) {
  return n == "file.db" || n == "field.idx" ||
         (n.size() >= 9 && n.compare(0, 2, "bt") == 0 && n.compare(n.size() - 4, 4, ".idx") == 0);
}

// "" when equal, else the first difference, short.
inline std::string differ(const state& got, const state& want) {
  for (const auto& [name, text] : want) {
    auto it = got.find(name);
    if (it == got.end()) return name + " missing";
    if (it->second.size() != text.size())
      return name + " has " + std::to_string(it->second.size()) + " bytes, not " +
             std::to_string(text.size());
    if (it->second != text) return name + " differs";
  }
  for (const auto& [name, text] : got)
    if (!want.count(name)) return name + " should not exist";
  return "";
}

struct run {
  bool killed = false;  // ended by SIGKILL
  int signal = 0;       // any other signal that ended it
  int status = -1;      // exit status when it exited
  std::string out, err;
};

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
    char buf[] = "/tmp/kc-XXXXXX";  // short: KALDOTMP takes at most 17 characters
    ASSERT_NE(mkdtemp(buf), nullptr);
    dir = buf;
    tmp = dir + "/t";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    char cwd[4096];
    oldcwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const char* b = std::getenv("KALDO_BIN");
    bin = b ? b : KALDO_BIN_DIR;
    spit(path("schema"), SCHEMA);
    run r = prog({"kaldo", "create", "schema"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void TearDown() override {
    if (chdir(oldcwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldcwd;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Runs a program of $KALDO_BIN in the directory, with the extra
  // environment settings (each replacing one of the same name);
  // killafter (microseconds, >= 0) sends SIGKILL.
  run prog(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
           long killafter = -1) {
    std::vector<std::string> envs;
    auto named = [](const std::string& s, const std::string& setting) {
      return s.compare(0, setting.find('=') + 1, setting, 0, setting.find('=') + 1) == 0;
    };
    for (char** e = environ; *e != nullptr; ++e) {
      std::string s = *e;
      bool drop = false;
      for (const char* n : {"KALDO_CRASHAT=", "KALDO_FAULT=", "DBPATH=", "DBNAME=", "KALDOTMP=", "KALDO_LOCKFD="})
        drop = drop || named(s, n);
      for (const std::string& x : env) drop = drop || named(s, x);
      if (!drop) envs.push_back(s);
    }
    envs.push_back("DBPATH=" + dir);
    envs.push_back("KALDOTMP=" + tmp);
    for (const std::string& e : env) envs.push_back(e);
    std::vector<char*> envp, argv;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    a[0] = bin + "/" + a[0];
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string o = path("run.out"), e = path("run.err");
    std::fflush(nullptr);
    // posix_spawn rather than fork: a sanitizer build's address space is
    // large, and copying its page tables for every run costs more than the
    // run itself.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    run r;
    if (pid < 0) return r;
    if (killafter >= 0) {
      usleep(static_cast<useconds_t>(killafter));
      kill(pid, SIGKILL);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) {
      r.killed = WTERMSIG(st) == SIGKILL;
      r.signal = r.killed ? 0 : WTERMSIG(st);
    }
    r.out = slurp(o);
    r.err = slurp(e);
    // No sanitizer report, on the error stream or in errlog (where SQL's
    // exit operation sends its error stream).
    std::string log = slurp(path("errlog"));
    for (const char* mark : {"Sanitizer", "runtime error"})
      if (r.err.find(mark) != std::string::npos || log.find(mark) != std::string::npos)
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

  state snapshot() {
    state m;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* e = d ? readdir(d) : nullptr)
      if (dbfile(e->d_name)) m[e->d_name] = slurp(path(e->d_name));
    if (d) closedir(d);
    return m;
  }

  // Puts the files of s back (and removes database files not in it, and
  // any journal).
  void restore(const state& s) {
    state now = snapshot();
    for (const auto& [name, text] : now)
      if (!s.count(name)) unlink(path(name).c_str());
    for (const auto& [name, text] : s) spit(path(name), text);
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
