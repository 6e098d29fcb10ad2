// kaldo passwd RECORD.FIELD [--read] [--write] [--read-group KEY]
// [--write-group KEY] [--clear]: one field's record of upasswd, in the
// directory where the database is found along $DBPATH, set, replaced or
// removed under the scramble table of that directory (pwkeys, else the
// built-in one).  The field's old record is replaced, never left beside
// the new one: unlock reads the first record of a field.
#include "tools/kaldo/passwd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "include/types.h"
#include "loop/access.h"
#include "support/fileio.h"
#include "support/openlayer.h"
#include "tools/kaldo/kaldo.h"
#include "tools/tbload/tbload.h"

namespace {

constexpr int32_t PWDICTBLOCKS = 64;  // cache blocks for reading the dictionary
constexpr size_t PWFILECAP = static_cast<size_t>(PWRECLEN) * PWMAXREC;  // largest upasswd

const char* const PWUSAGE =
    "usage: kaldo passwd RECORD.FIELD [--read] [--write] [--read-group KEY] [--write-group KEY] "
    "[--clear]\n";

// The command line.  A null group keeps the field's group; "" removes it.
struct pwargs {
  std::string rtname, fldname;
  bool rd = false, wr = false, clear = false;
  const char* rgroup = nullptr;
  const char* wgroup = nullptr;
};

int usage() {
  std::fputs(PWUSAGE, stderr);
  return KX_USAGE;
}

int fail(const std::string& msg) {
  std::fprintf(stderr, "kaldo: %s\n", msg.c_str());
  return KX_FAIL;
}

// False for a command line that is not of the usage line's form.
bool parseargs(int argc, char** argv, pwargs& a /*out*/) {
  const char* target = nullptr;
  for (int i = 0; i < argc; ++i) {
    const char* s = argv[i];
    auto flag = [&](const char* name, bool& v) {
      if (std::strcmp(s, name) != 0) return false;
      if (v) return false;
      return v = true;
    };
    auto group = [&](const char* name, const char*& v) {
      if (std::strcmp(s, name) != 0 || v != nullptr || i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    if (flag("--read", a.rd) || flag("--write", a.wr) || flag("--clear", a.clear) ||
        group("--read-group", a.rgroup) || group("--write-group", a.wgroup))
      continue;
    if (s[0] == '-' || target != nullptr) return false;
    target = s;
  }
  if (target == nullptr) return false;
  const char* dot = std::strchr(target, '.');
  if (dot == nullptr || dot == target || dot[1] == 0 || std::strchr(dot + 1, '.') != nullptr) return false;
  a.rtname.assign(target, static_cast<size_t>(dot - target));
  a.fldname = dot + 1;
  bool groups = a.rgroup != nullptr || a.wgroup != nullptr;
  if (a.clear && groups) return false;
  return a.rd || a.wr || a.clear || groups;
}

// The database file: the first candidate of "$DBPATH:" that opens.
int finddb(std::string& path /*out*/, std::string& msg /*out*/) {
  char name[DBNAMESIZ] = "file.db";
  if (dbname(name) != 0) {
    msg = "invalid DBNAME";
    return -1;
  }
  path.clear();
  for (const char* c = pathexp("$DBPATH:", name); c != nullptr; c = pathexp(nullptr, name)) {
    if (*c == 0) continue;
    int fd = fio_open(c, O_RDONLY, 0);
    if (fd >= 0) {
      fio_close(fd);
      path = c;
      return 0;
    }
  }
  msg = std::string("cannot open database ") + name;
  return -1;
}

// The number of field a.fldname of record type a.rtname, as unlock finds
// it: the first field of the record type by that name, combined fields
// skipped.  -1 with msg.
int16_t pwfield(const std::string& dbpath, const pwargs& a, std::string& msg /*out*/) {
  int fd = fio_open(dbpath.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    msg = "cannot open database " + dbpath;
    return -1;
  }
  bcache bc;
  tbdict d;
  std::string why;
  int rc = bc_init(bc, fd, PWDICTBLOCKS) == 0 ? dictload(bc, d, why) : -1;
  fio_close(fd);
  if (rc != 0) {
    msg = "dictionary: " + (why.empty() ? "cannot read " + dbpath : why);
    return -1;
  }
  int16_t rt = -1;
  for (int16_t r = 1; r <= d.nrec && static_cast<size_t>(r) < d.rtname.size(); ++r)
    if (d.rtname[static_cast<size_t>(r)] == a.rtname) {
      rt = r;
      break;
    }
  if (rt < 0) {
    msg = a.rtname + " is an invalid record type.";
    return -1;
  }
  for (int16_t f = 1; f <= d.nfld && static_cast<size_t>(f) < d.fldtab.size() &&
                      static_cast<size_t>(f) < d.fldname.size();
       ++f) {
    const fldent& e = d.fldtab[static_cast<size_t>(f)];
    if (e.f_rt == rt && e.f_typ != T_COMBINED && d.fldname[static_cast<size_t>(f)] == a.fldname) return f;
  }
  msg = a.fldname + " is an invalid field name for record type " + a.rtname + ".";
  return -1;
}

// The scramble table of the directory: pwkeys when present, else the
// built-in one; -1 with msg for a pwkeys that cannot be read or used.
int loadkeys(const std::string& path, pwtable& t /*out*/, std::string& msg /*out*/) {
  std::string text;
  int rc = pwslurp(path, PWKEYSCAP, text, msg);
  if (rc < 0) return -1;
  t = pwdefault;
  if (rc == 1) return 0;
  if (pwkeysparse(text.data(), text.size(), &t) != 0) {
    msg = "the scramble table " + path + " is invalid";
    return -1;
  }
  return 0;
}

// Asks for one password; "" is refused (an empty password would remove
// the field's password).
int askpw(const char* kind, const pwargs& a, std::string& pw /*out*/, std::string& msg /*out*/) {
  std::string what = std::string(kind) + " password for " + a.rtname + "." + a.fldname;
  if (pwask(STDIN_FILENO, what, pw, msg) != 0) return -1;
  if (pw.empty()) {
    msg = "the " + what + " is empty";
    return -1;
  }
  return 0;
}

void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

int run(const pwargs& a, std::string& rdpw, std::string& wrpw) {
  std::string msg;
  for (const char* g : {a.rgroup, a.wgroup})
    if (g != nullptr && *g != 0 && !pwgroupok(g)) return fail("a group key is 1 to 8 printable characters without blanks");
  std::string dbpath;
  if (finddb(dbpath, msg) != 0) return fail(msg);
  int16_t f = pwfield(dbpath, a, msg);
  if (f < 0) return fail(msg);
  size_t slash = dbpath.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : dbpath.substr(0, slash + 1);
  std::string upath = dir + "upasswd";

  bool setting = !a.clear && (a.rd || a.wr);
  pwtable keys = pwdefault;
  if (setting && loadkeys(dir + "pwkeys", keys, msg) != 0) return fail(msg);
  std::string old;
  int rc = pwslurp(upath, PWFILECAP, old, msg);
  if (rc < 0) return fail(msg);
  bool existed = rc == 0;
  // A last record without its line end is still a record to unlock.
  if (old.size() % PWRECLEN == static_cast<size_t>(PWRECLEN - 1)) old += '\n';
  old.resize(old.size() - old.size() % PWRECLEN);

  if (a.rd && !a.clear && askpw("read", a, rdpw, msg) != 0) return fail(msg);
  if (a.wr && !a.clear && askpw("write", a, wrpw, msg) != 0) return fail(msg);

  pwedit e{};
  e.pe_fld = f;
  e.pe_clear = a.clear && !a.rd && !a.wr;
  if (a.clear) {
    e.pe_rdpw = a.rd ? "" : nullptr;
    e.pe_wrpw = a.wr ? "" : nullptr;
  } else {
    e.pe_rdpw = a.rd ? rdpw.c_str() : nullptr;
    e.pe_wrpw = a.wr ? wrpw.c_str() : nullptr;
  }
  e.pe_rgroup = a.rgroup;
  e.pe_wgroup = a.wgroup;
  std::string text, cleared;
  if (pwapply(keys, old, e, &text, &msg) != 0) return fail(msg);
  pwedit c{};
  c.pe_fld = f;
  c.pe_clear = true;
  pwapply(keys, old, c, &cleared, &msg);
  bool had = cleared.size() != old.size();
  if (!a.clear && !a.rd && !a.wr && text == cleared)
    return fail(a.rtname + "." + a.fldname + " has no password: give --read or --write");
  if (!had && a.clear) return KX_OK;  // nothing to remove
  if (text.size() / PWRECLEN > static_cast<size_t>(PWMAXREC))
    return fail(upath + " would hold more than " + std::to_string(PWMAXREC) + " records");
  if (!existed && text.empty()) return KX_OK;
  if (pwreplace(upath, text, msg) != 0) return fail(msg);
  return KX_OK;
}

}  // namespace

int kaldo_passwd(int argc, char** argv) {
  pwargs a;
  if (!parseargs(argc, argv, a)) return usage();
  std::string rdpw, wrpw;
  int rc = run(a, rdpw, wrpw);
  wipe(rdpw);
  wipe(wrpw);
  return rc;
}
