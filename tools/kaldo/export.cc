// kaldo export [--format sqlite|postgres|csv] [--out PATH]
//              [--charset cp437|latin1|utf8] [--unlock] [RECORD...]
// The command line and the run: the database found along $DBPATH, read
// under the shared lock, never changed; one SQL script (standard output or
// --out) or one CSV file per record type in the directory --out.
// A failed export leaves no partial output file behind.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "btree/btree.h"
#include "include/dict.h"
#include "store/dblock.h"
#include "store/dbopen.h"
#include "support/fileio.h"
#include "support/openlayer.h"
#include "tools/kaldo/export.h"
#include "tools/kaldo/kaldo.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kaldo export [--format sqlite|postgres|csv] [--out PATH] "
               "[--charset cp437|latin1|utf8] [--unlock] [RECORD...]\n");
  return KX_USAGE;
}

int fail(const std::string& msg) {
  std::fprintf(stderr, "kaldo export: %s\n", msg.c_str());
  return KX_FAIL;
}

bool parseargs(int argc, char** argv, exopts& o /*out*/) {
  bool fmtset = false, outset = false;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    const char* val = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(a, "--format") == 0 && val && !fmtset) {
      if (std::strcmp(val, "sqlite") == 0) o.o_fmt = EX_SQLITE;
      else if (std::strcmp(val, "postgres") == 0) o.o_fmt = EX_POSTGRES;
      else if (std::strcmp(val, "csv") == 0) o.o_fmt = EX_CSV;
      else return false;
      fmtset = true;
      ++i;
    } else if (std::strcmp(a, "--out") == 0 && val && *val && !outset) {
      o.o_out = val;
      outset = true;
      ++i;
    } else if (std::strcmp(a, "--charset") == 0 && val && !o.o_csset) {
      if (std::strcmp(val, "cp437") == 0) o.o_cs = CS_CP437;
      else if (std::strcmp(val, "latin1") == 0) o.o_cs = CS_LATIN1;
      else if (std::strcmp(val, "utf8") == 0) o.o_cs = CS_UTF8;
      else return false;
      o.o_csset = true;
      ++i;
    } else if (std::strcmp(a, "--unlock") == 0 && !o.o_unlock) {
      o.o_unlock = true;
    } else if (a[0] != '-' && a[0] != '\0') {
      o.o_recs.push_back(a);
    } else {
      return false;
    }
  }
  return true;
}

// The database along $DBPATH, as every program finds it: "" when none.
std::string finddb(std::string& msg /*out*/) {
  char name[DBNAMESIZ] = "file.db";
  if (dbname(name) != 0) {
    msg = "invalid DBNAME";
    return "";
  }
  for (const char* c = pathexp("$DBPATH:", name); c != nullptr; c = pathexp(nullptr, name)) {
    if (*c == '\0') continue;
    int fd = fio_open(c, O_RDONLY, 0);
    if (fd >= 0) {
      fio_close(fd);
      return c;
    }
  }
  msg = std::string("cannot open database ") + name;
  return "";
}

// A file name for a record type's CSV file: characters other than
// letters, digits, '_', '-' and '.' become '_', and no name starts with
// '.', so that a name can neither leave the directory nor hide.
std::string csvname(const extable& t, std::set<std::string>& used) {
  std::string n;
  for (unsigned char c : t.t_name)
    n += (std::isalnum(c) && c < 128) || c == '_' || c == '-' || c == '.' ? static_cast<char>(c) : '_';
  if (n.empty() || n[0] == '.') n = "_" + n;
  if (!used.insert(n).second) {
    n += "_" + std::to_string(t.t_rt);
    used.insert(n);
  }
  return n + ".csv";
}

// A file named after a record type is never followed through a symbolic
// link; the file named by --out is the user's to choose.  *regular tells
// whether it is a plain file (only such a file is removed after a failure,
// never a device such as /dev/full).
int createout(const std::string& path, int mode, bool named, bool* regular /*out*/) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (named ? 0 : O_NOFOLLOW), mode);
  struct stat st;
  *regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return fd;
}

std::string writefail(const std::string& path, int err) {
  return "cannot write " + path + ": " + strerror(err);
}

int run(const exopts& o) {
  std::string msg;
  std::string db = finddb(msg);
  if (db.empty()) return fail(msg);
  dbopen_index = btdbopen;
  dbopen("file.db", DB_RTNAMES | DB_FLDNAMES);
  dblkstmt(LK_SHARED);
  struct unlocker {
    ~unlocker() { dblkstmtend(); }
  } unlock;

  std::vector<extable> tabs;
  std::vector<bool> prot;
  std::vector<std::string> skipped;
  if (extables(o, prot, tabs, skipped, msg) != 0) return fail(msg);
  std::vector<int16_t> rts;
  for (const extable& t : tabs) rts.push_back(t.t_rt);
  if (exprotect(rts, o.o_unlock, STDIN_FILENO, prot, msg) != 0) return fail(msg);
  if (extables(o, prot, tabs, skipped, msg) != 0) return fail(msg);
  for (const std::string& n : skipped)
    std::fprintf(stderr, "kaldo export: %s has no field to export; left out\n", n.c_str());
  if (tabs.empty()) return fail("nothing to export");
  // Unlocked fields are no one else's to read.
  const int mode = o.o_unlock ? 0600 : 0666;
  int64_t total = 0;
  for (const extable& t : tabs) total += exbytes(t);
  exprog prog;
  exproginit(prog, total, STDERR_FILENO, isatty(STDERR_FILENO) != 0);
  struct wiper {
    exprog& p;
    ~wiper() { exprogend(p); }
  } wipe{prog};

  if (o.o_fmt != EX_CSV) {
    exsink s;
    bool regular = false;
    s.s_fd = o.o_out.empty() ? STDOUT_FILENO : createout(o.o_out, mode, true, &regular);
    if (s.s_fd < 0) return fail("cannot create " + o.o_out + ": " + strerror(errno));
    auto drop = [&](const std::string& why) {
      if (!o.o_out.empty()) {
        close(s.s_fd);
        if (regular) unlink(o.o_out.c_str());
      }
      exprogend(prog);
      return fail(why);
    };
    exsqlhead(s, o, tabs);
    for (const extable& t : tabs)
      if (exrows(s, o, t, &prog, msg) != 0) return drop(msg);
    exsqltail(s, o, tabs);
    const std::string where = o.o_out.empty() ? "standard output" : o.o_out;
    if (exflush(s) != 0) return drop(writefail(where, s.s_errno));
    if (!o.o_out.empty() && close(s.s_fd) != 0) return drop(writefail(where, errno));
    return KX_OK;
  }

  const std::string dir = o.o_out.empty() ? std::string(".") : o.o_out;
  std::set<std::string> used;
  std::vector<std::string> made;
  auto dropall = [&](const std::string& why) {
    for (const std::string& p : made) unlink(p.c_str());
    exprogend(prog);
    return fail(why);
  };
  for (const extable& t : tabs) {
    std::string path = dir + "/" + csvname(t, used);
    exsink s;
    bool regular = false;
    s.s_fd = createout(path, mode, false, &regular);
    if (s.s_fd < 0) return dropall("cannot create " + path + ": " + strerror(errno));
    if (regular) made.push_back(path);
    excsvhead(s, o, t);
    int rc = exrows(s, o, t, &prog, msg);
    int fl = exflush(s);
    int err = s.s_errno;
    if (close(s.s_fd) != 0 && fl == 0) {
      fl = -1;
      err = errno;
    }
    if (rc != 0) return dropall(msg);
    if (fl != 0) return dropall(writefail(path, err));
  }
  return KX_OK;
}

}  // namespace

int kaldo_export(int argc, char** argv) {
  exopts o;
  if (!parseargs(argc, argv, o)) return usage();
  return run(o);
}
