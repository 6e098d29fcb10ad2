// Fixtures of the TBLOAD end-to-end tests: a database made in-process in a
// fresh directory, the TBLOAD program run on files written there, and
// reading the result back through the record store.
#pragma once
// The shared type header first: gtest's system headers define an X_OK
// macro that would clash with its exit-status constant.
#include "include/types.h"
#include "include/dict.h"
#include "include/le.h"
#include "store/dbopen.h"
#include "store/field.h"
#include "store/hash.h"
#include "store/recio.h"
#include "support/fileio.h"
#include "tools/kaldo/mkdb.h"
#include "tools/tbload/tbload.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tbtest {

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

struct tbrun {
  int status = -1;
  std::string out, err;
};

// A scratch database: its directory is the current directory and DBPATH.
struct scratch {
  std::string dir, oldcwd;
  explicit scratch(const std::string& schema) {
    char tmpl[] = "/tmp/kaldo-tbload-XXXXXX";
    dir = mkdtemp(tmpl);
    char cwd[4096];
    oldcwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
    EXPECT_EQ(chdir(dir.c_str()), 0);
    setenv("DBPATH", dir.c_str(), 1);
    unsetenv("DBNAME");
    unsetenv("DATETP");
    dbreset();
    mkdbopt opt;
    opt.dir = dir;
    std::string msg;
    EXPECT_EQ(mkdbtext(schema, "schema", opt, msg), MK_OK) << msg;
  }
  ~scratch() {
    dbreset();
    fio_resetfaults();
    if (chdir(oldcwd.c_str()) != 0) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string dbbytes() const { return slurp(path("file.db")); }

  // Run TBLOAD with the arguments after its name.
  tbrun run(const std::vector<std::string>& args) {
    dbreset();  // the loader has the file to itself
    const char* bin = std::getenv("KALDO_BIN");
    std::string prog = std::string(bin ? bin : ".") + "/TBLOAD";
    std::vector<std::string> all{prog};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, path("run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, path("run.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    tbrun r;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << prog;
    if (rc != 0) return r;
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(path("run.out"));
    r.err = slurp(path("run.err"));
    return r;
  }

  // Load rows into rt: the field list names `fields` (joined by sep, one
  // more sep at the end), the data file holds `rows`.
  tbrun load(const char* mode, const std::string& rt, const std::vector<std::string>& fields,
             const std::string& rows, char sep = '|') {
    std::string fl;
    for (size_t i = 0; i < fields.size(); ++i) fl += (i ? std::string(1, sep) : "") + fields[i];
    spit(path("fields.lst"), fl + sep + "\n");
    spit(path("rows.dat"), rows);
    std::vector<std::string> args{mode};
    if (sep != '|') args.push_back(std::string("-s") + sep);
    for (const char* a : {"file.db"}) args.push_back(a);
    args.push_back(rt);
    args.push_back("rows.dat");
    args.push_back("fields.lst");
    args.push_back("SQL:");
    args.push_back("test");
    return run(args);
  }

  // Open the database for reading back.
  void open() {
    dbreset();
    dbopen("file.db", DB_RTNAMES | DB_FLDNAMES);
  }
};

inline int16_t rtnum(const char* name) {
  for (int16_t rt = 1; rt <= nrec; ++rt)
    if (rtnames[rt] == name) return rt;
  ADD_FAILURE() << "no record type " << name;
  return 0;
}

inline int16_t fldnum(int16_t rt, const char* name) {
  for (int16_t f = 1; f <= nfld; ++f)
    if (fldtab[f].f_rt == rt && fldnames[f] == name) return f;
  ADD_FAILURE() << "no field " << name;
  return 0;
}

// The link whose referencing field is f.
inline int16_t linkof(int16_t f) {
  for (int16_t l = 1; l <= nlink; ++l)
    if (lnktab[l].l_memfld == f) return l;
  ADD_FAILURE() << "no link of field " << f;
  return 0;
}

// Field f of the current record of its type, in storage form.
inline std::string fget(int16_t f) {
  std::string s(static_cast<size_t>(fieldsize(f)), '\0');
  EXPECT_EQ(gfield(f, s.data()), 0);
  return s;
}

inline std::string i16(int16_t v) { std::string s(2, '\0'); putw16(s.data(), v); return s; }
inline std::string i32(int32_t v) { std::string s(4, '\0'); putl32(s.data(), v); return s; }
inline std::string f64(double v) { std::string s(8, '\0'); putf64(s.data(), v); return s; }

// The three longs of a link area of record r.
struct area {
  int32_t a0, a1, a2;
  bool operator==(const area&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const area& a) {
  return o << "{" << a.a0 << "," << a.a1 << "," << a.a2 << "}";
}
inline area areaof(int16_t rt, int32_t r, int16_t off) {
  rloc(rt, r);
  unsigned char b[12];
  gett(rt, off, b, 6);
  return area{getl32(b), getl32(b + 4), getl32(b + 8)};
}
// Owner area (first, last, count) and member area (next, prev, owner).
inline area ownarea(int16_t l, int32_t r) { return areaof(lnktab[l].l_owner, r, lnktab[l].l_ownoff); }
inline area memarea(int16_t l, int32_t r) {
  return areaof(fldtab[lnktab[l].l_memfld].f_rt, r, lnktab[l].l_memoff);
}

// Record number of the record of rt with the key (storage form), 0 if none.
inline int32_t findkey(int16_t rt, const std::string& key) {
  if (access(rt, key.data()) != 0) return 0;
  return loc(rt, nullptr);
}

}  // namespace tbtest
