// The programs of the build run by the tests: an environment (this
// process's, or a clean one), standard input from a file, the output
// collected (or sent down a descriptor), a time limit or a kill, and how
// the run ended; and case directories holding a database made by kaldo
// create and loaded by TBLOAD.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"

extern char** environ;

namespace e2e {

// Where the programs are: $KALDO_BIN, else those of this build.
inline std::string bindir() {
  const char* b = std::getenv("KALDO_BIN");
  if (b != nullptr && *b != '\0') return std::filesystem::absolute(b).string();
#ifdef KALDO_BIN_DIR
  return KALDO_BIN_DIR;
#else
  return "";
#endif
}

// The value of an environment variable, dflt when it is unset or empty.
inline std::string envor(const char* name, const char* dflt) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : dflt;
}

// An environment: settings "NAME=value".
using envlist = std::vector<std::string>;

inline std::string envname(const std::string& setting) { return setting.substr(0, setting.find('=')); }

// Puts setting into e in place of one of the same name.
inline void setting(envlist& e, const std::string& s) {
  for (std::string& x : e)
    if (envname(x) == envname(s)) {
      x = s;
      return;
    }
  e.push_back(s);
}

// This process's environment without the variables named in drop.
inline envlist hostenv(std::initializer_list<const char*> drop = {}) {
  envlist e;
  for (char** p = environ; *p != nullptr; ++p) {
    std::string s = *p;
    bool keep = true;
    for (const char* n : drop) keep = keep && envname(s) != n;
    if (keep) e.push_back(s);
  }
  return e;
}

// A clean environment: the build's programs first on PATH, HOME, the C
// locale, the database and work directories, and the sanitizers' options
// of this process.
inline envlist cleanenv(const std::string& home, const std::string& dbpath, const std::string& tmp) {
  envlist e{"PATH=" + bindir() + ":/usr/bin:/bin", "HOME=" + home, "LANG=C", "LC_ALL=C", "DBPATH=" + dbpath,
            "KALDOTMP=" + tmp};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) e.push_back(std::string(keep) + "=" + v);
  return e;
}

// How a run ended and what it printed.
struct run {
  bool started = false;  // the program could be started
  int status = -1;       // exit status when it exited
  int signal = 0;        // the signal that ended it
  bool hung = false;     // still running at the time limit, and killed
  double secs = 0;
  std::string out, err;
  bool killed() const { return signal == SIGKILL; }
};

struct runopts {
  envlist env;            // the whole environment of the run
  std::string cwd;        // its directory; "" : this process's
  std::string in;         // the file on standard input; "" : /dev/null
  std::string out, err;   // where its output goes; "" : run.out, run.err in cwd
  bool joinerr = false;   // standard error into the output file too
  int outfd = -1;         // >= 0: standard output onto this descriptor, not a file
  bool search = false;    // a name without '/' looked up through PATH, not in bindir()
  int limitsec = 0;       // > 0: still running then, killed with its process group
  long killafter = -1;    // >= 0: SIGKILL after this many microseconds
};

// Whether text holds a report of a sanitizer.
inline bool sanitized(const std::string& text) {
  return text.find("Sanitizer") != std::string::npos || text.find("runtime error") != std::string::npos;
}

// A program started by startprog: its process, and the files its output
// goes to.
struct started {
  pid_t pid = -1;
  std::string out, err;
  std::chrono::steady_clock::time_point t0;
};

// Starts args (a name without '/' is a program of bindir()) without
// waiting for it; pid -1 with r.err saying why when it cannot be started.
// posix_spawn rather than fork: a sanitizer build's address space is
// large, and copying its page tables for every run costs more than the run
// itself.  Safe from several threads at once (nothing of this process is
// changed).
inline started startprog(const std::vector<std::string>& args, const runopts& o, run& r) {
  std::vector<std::string> a = args, env = o.env;
  if (!o.search && a[0].find('/') == std::string::npos) a[0] = bindir() + "/" + a[0];
  std::vector<char*> argv, envp;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string dir = o.cwd.empty() ? "" : o.cwd + "/";
  started p;
  p.out = o.outfd >= 0 ? "" : o.out.empty() ? dir + "run.out" : o.out;
  p.err = o.joinerr ? "" : o.err.empty() ? dir + "run.err" : o.err;
  // The files are opened before the change of directory: names relative
  // to this process's directory.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, o.in.empty() ? "/dev/null" : o.in.c_str(), O_RDONLY, 0);
  if (o.outfd >= 0)
    posix_spawn_file_actions_adddup2(&fa, o.outfd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (o.joinerr)
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  if (o.limitsec > 0) {
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&at, 0);
  }
  p.t0 = std::chrono::steady_clock::now();
  int rc = o.search ? posix_spawnp(&p.pid, argv[0], &fa, &at, argv.data(), envp.data())
                    : posix_spawn(&p.pid, argv[0], &fa, &at, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  if (rc != 0) {
    p.pid = -1;
    r.err = "cannot start " + a[0];
    return p;
  }
  r.started = true;
  return p;
}

// Waits for a program startprog started (the kill and the time limit of
// o), then reads what it wrote to its files into r.
inline void endprog(const started& p, const runopts& o, run& r) {
  if (p.pid < 0) return;
  if (o.killafter >= 0) {
    usleep(static_cast<useconds_t>(o.killafter));
    kill(p.pid, SIGKILL);
  }
  int st = 0;
  if (o.limitsec > 0) {
    for (auto pause = std::chrono::microseconds(200);;) {
      if (waitpid(p.pid, &st, WNOHANG) == p.pid) break;
      if (std::chrono::steady_clock::now() - p.t0 > std::chrono::seconds(o.limitsec)) {
        r.hung = true;
        kill(-p.pid, SIGKILL);
        waitpid(p.pid, &st, 0);
        break;
      }
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
  } else {
    while (waitpid(p.pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
  r.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.t0).count();
  if (!r.hung && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (!r.hung && WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  if (!p.out.empty()) r.out = slurp(p.out);
  if (!p.err.empty()) r.err = slurp(p.err);
}

// Runs args to its end: startprog, then endprog.
inline run runprog(const std::vector<std::string>& args, const runopts& o) {
  run r;
  endprog(startprog(args, o, r), o, r);
  return r;
}

// A run in dir, DBPATH naming it, in this process's environment; its
// output in run.out and run.err there.
inline runopts dbdiropts(const std::string& dir) {
  runopts o;
  o.env = hostenv();
  setting(o.env, "DBPATH=" + dir);
  o.cwd = dir;
  return o;
}

// A case directory /tmp/<prefix>XXXXXX: db/ holds the database (DBPATH,
// and the directory the programs run in), t/ the work files (KALDOTMP),
// the top the scripts, data files and output.  The runs have the clean
// environment with HOME the top, and `settings` over it.  The directory is
// removed at the end unless the variable keepvar is set.
struct casedir {
  std::string top, db, tmp;
  envlist settings;
  const char* keepvar = nullptr;

  explicit casedir(const std::string& prefix, const char* keep = nullptr) : keepvar(keep) {
    top = newtempdir(prefix);
    if (top.empty()) {
      ADD_FAILURE() << "cannot make a directory under /tmp";
      return;
    }
    db = top + "/db";
    tmp = top + "/t";
    if (mkdir(db.c_str(), 0700) != 0 || mkdir(tmp.c_str(), 0700) != 0) ADD_FAILURE() << "cannot fill " << top;
  }
  ~casedir() {
    if (top.empty()) return;
    if (keepvar != nullptr && std::getenv(keepvar) != nullptr)
      std::fprintf(stderr, "kept %s\n", top.c_str());
    else
      removetree(top);
  }
  casedir(const casedir&) = delete;
  casedir& operator=(const casedir&) = delete;

  std::string path(const std::string& name) const { return top + "/" + name; }

  // A run in db, its output in <name>.out and <name>.err at the top.
  runopts opts(const std::string& name = "run") const {
    runopts o;
    o.env = cleanenv(top, db, tmp);
    for (const std::string& s : settings) setting(o.env, s);
    o.cwd = db;
    o.out = path(name + ".out");
    o.err = path(name + ".err");
    return o;
  }
  // A file of the database directory.
  std::string indb(const std::string& name) const { return db + "/" + name; }

  run prog(const std::vector<std::string>& args, const std::string& name = "run") const {
    return runprog(args, opts(name));
  }

  // A run with `input` on its standard input (kept as <name>.in at the top).
  run feed(const std::vector<std::string>& args, const std::string& input, const std::string& name = "run") const {
    spit(path(name + ".in"), input);
    runopts o = opts(name);
    o.in = path(name + ".in");
    return runprog(args, o);
  }

  // kaldo create on the schema (kept as schema at the top).
  run create(const std::string& schema) const {
    spit(path("schema"), schema);
    return prog({"kaldo", "create", "../schema"}, "create");
  }

  // TBLOAD with mode (-n inserts, -U updates) on record type rt: `fields`
  // the text of the field list, rows the data (kept as <rt>.fl and
  // <rt>.dat at the top).
  run load(const std::string& rt, const std::string& fields, const std::string& rows,
           const std::string& mode = "-n") const {
    spit(path(rt + ".fl"), fields);
    spit(path(rt + ".dat"), rows);
    return prog({"TBLOAD", mode, "file.db", rt, "../" + rt + ".dat", "../" + rt + ".fl", "load"}, "load");
  }

  // SQL on the script (kept as <name>.sql in db).
  run sql(const std::string& script, const std::string& name) const {
    spit(db + "/" + name + ".sql", script);
    return prog({"SQL", name + ".sql"}, name);
  }

  // sqlite3 on the database file dbfile at the top, the script (kept as
  // <name>.sql at the top) on its standard input.
  run sqlite(const std::string& dbfile, const std::string& script, const std::string& name) const {
    spit(path(name + ".sql"), script);
    runopts o = opts(name);
    o.in = path(name + ".sql");
    o.search = true;
    return runprog({"sqlite3", "-batch", path(dbfile)}, o);
  }
};

}  // namespace e2e
