// Field protection of the SQL program: the protection words loaded from
// upasswd, their lifting by unlock, and the scramble table of the database
// (pwkeys beside upasswd, else the built-in one).
//
// Invariants:
//  1. A field's read lock is non-zero while it has a read password that has
//     not been given; its write lock likewise for a write password (pwload
//     sets them, pwcheck only ever clears them).
//  2. rtprot[rt] is non-zero exactly while some field of rt has a read or a
//     write lock (pwload, pwcheck step 7).
//  3. A typed password is never printed or logged.
#include "loop/access.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "include/dict.h"
#include "language/checks.h"
#include "support/errlog.h"
#include "support/fileio.h"
#include "support/openlayer.h"

namespace {

std::string upath;            // where upasswd was found, empty: none
pwtable keys = pwdefault;     // the scramble table in force
bool keysbad = false;         // a pwkeys file exists but is unusable
constexpr int64_t PWMAXFILE = static_cast<int64_t>(PWRECLEN) * PWMAXREC;
constexpr int64_t PWKEYSMAX = 4096;  // more than any valid pwkeys file

// The whole of a small file; false when it cannot be opened or read.
bool slurp(const std::string& path, int64_t cap, std::string& out /*out*/) {
  out.clear();
  int fd = opnfil(path.c_str(), O_RDONLY, X_BINARY, 0);
  if (fd < 0) return false;
  int64_t size = fio_size(fd);
  bool ok = size >= 0;
  if (ok) {
    if (size > cap) size = cap;
    out.resize(static_cast<size_t>(size));
    int64_t got = size > 0 ? fio_pread(fd, out.data(), size, 0) : 0;
    if (got < 0) ok = false;
    else out.resize(static_cast<size_t>(got));
  }
  clsfil(fd);
  return ok;
}

bool validfld(int32_t f) {
  return f >= 1 && f <= nfld && static_cast<size_t>(f) < fldtab.size() &&
         static_cast<size_t>(f) < rdlock.size() && static_cast<size_t>(f) < wrlock.size();
}

void protect(int32_t f) {
  int16_t rt = fldtab[f].f_rt;
  if (rt >= 1 && static_cast<size_t>(rt) < rtprot.size()) rtprot[rt] = 1;
}

bool blank8(const char* p) {
  for (int i = 0; i < PWGRPLEN; ++i)
    if (p[i] != ' ') return false;
  return true;
}

// Equal 13-byte texts, in time independent of where they differ.
bool pwequal(const char* a, const char* b) {
  unsigned diff = 0;
  for (int i = 0; i < PWLEN; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The records of the password file as read: full records only (the line
// end of the last one may be missing).
std::vector<const char*> records(const std::string& text) {
  std::vector<const char*> v;
  for (size_t p = 0; p + PWRECLEN - 1 <= text.size(); p += PWRECLEN) v.push_back(text.data() + p);
  return v;
}

void loadkeys() {
  keys = pwdefault;
  keysbad = false;
  size_t slash = upath.rfind('/');
  std::string path = slash == std::string::npos ? std::string("pwkeys") : upath.substr(0, slash + 1) + "pwkeys";
  std::string text;
  if (!slurp(path, PWKEYSMAX, text)) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {  // there but unreadable: fail closed
      keysbad = true;
      logerr("pwload", "pwkeys", 0, 0, "The scramble table pwkeys cannot be read: no field can be unlocked.");
    }
    return;
  }
  pwtable t;
  if (pwkeysparse(text.data(), text.size(), &t) == 0) {
    keys = t;
  } else {
    keysbad = true;
    logerr("pwload", "pwkeys", 0, 0, "The scramble table pwkeys is invalid: no field can be unlocked.");
  }
}

void recompute() {
  for (auto& p : rtprot) p = 0;
  for (int32_t f = 1; validfld(f); ++f)
    if (rdlock[f] != 0 || wrlock[f] != 0) protect(f);
}

}  // namespace

const std::string& pwpath() { return upath; }

int pwscramble(const char* key, char* out) {
  if (keysbad) return -1;
  return pwscramblet(keys, key, out);
}

int pwload() {
  upath.clear();
  for (const char* p = pathexp("$DBPATH:", "upasswd"); p; p = pathexp(nullptr, "upasswd")) {
    if (*p == 0) continue;
    std::string cand = p;
    int fd = opnfil(cand.c_str(), O_RDONLY, X_BINARY, 0);
    if (fd >= 0) {
      clsfil(fd);
      upath = cand;
      break;
    }
  }
  if (upath.empty()) return 0;
  std::string text;
  // A password file that is there but cannot be read (a directory, a read
  // error) would leave every protected field open: the run ends instead.
  if (!slurp(upath, PWMAXFILE, text)) dbherr("Unable to read upasswd: the field password file.");
  loadkeys();
  int32_t recno = 0;
  for (const char* rec : records(text)) {
    ++recno;
    int32_t f = pwrecfld(rec);
    if (!validfld(f)) continue;
    if (rec[PWRDOFF] != ' ') {
      rdlock[f] = static_cast<int16_t>(recno);
      protect(f);
    }
    if (rec[PWWROFF] != ' ') {
      wrlock[f] = 1;
      protect(f);
    }
  }
  return 0;
}

int pwcheck(int16_t f, const char* password, char mode) {
  if (!validfld(f)) return 0;
  if ((mode == 'r' && rdlock[f] == 0) || (mode == 'w' && wrlock[f] == 0)) return 0;
  std::string text;
  if (upath.empty() || !slurp(upath, PWMAXFILE, text)) return 0;
  std::vector<const char*> recs = records(text);
  const char* rec = nullptr;
  for (const char* r : recs)
    if (pwrecfld(r) == f) {
      rec = r;
      break;
    }
  if (rec == nullptr) return 0;

  char key[PWKEYLEN + 1];
  char scr[PWLEN];
  bool have = pwkey(password, key) == 0 && pwscramble(key, scr) == 0;
  if (mode == 'r') {
    if (!have || !pwequal(scr, rec + PWRDOFF)) return -1;
    rdlock[f] = 0;
    if (pwequal(scr, rec + PWWROFF)) wrlock[f] = 0;
  } else {
    if (!have || !pwequal(scr, rec + PWWROFF)) return -1;
    rdlock[f] = 0;
    wrlock[f] = 0;
  }

  const char* rg = rec + PWRGOFF;
  const char* wg = rec + PWWGOFF;
  if (rg[0] != ' ' || wg[0] != ' ') {
    for (const char* g : recs) {
      int32_t gf = pwrecfld(g);
      if (!validfld(gf)) continue;
      if (mode == 'w' && !blank8(wg) && std::memcmp(wg, g + PWWGOFF, PWGRPLEN) == 0) {
        rdlock[gf] = 0;
        wrlock[gf] = 0;
      }
      if (!blank8(rg) && std::memcmp(rg, g + PWRGOFF, PWGRPLEN) == 0) rdlock[gf] = 0;
    }
  }
  recompute();
  return 0;
}

void unlockfld(const char* rtname, const char* fldname, const char* password, int write) {
  int16_t rt = rtlookup(rtname);
  if (rt < 0) {
    std::fprintf(stderr, "%s is an invalid record type.\n", rtname);
    return;
  }
  int16_t f = fldinrt(fldname, rt);
  if (f < 0) {
    std::fprintf(stderr, "%s is an invalid field name for record type %s.\n", fldname, rtname);
    return;
  }
  if (pwcheck(f, password, write ? 'w' : 'r') < 0)
    std::fprintf(stderr, "%s is an invalid password for %s.%s.\n", PWMASK, rtname, fldname);
}
