// kaldo export: which fields stay out because of their read password in
// upasswd, and --unlock, which asks for those passwords (on the terminal
// without echo, or one line each from standard input) and lifts them as
// the unlock statement does: the read password of the field's first
// record, then every field of the same read group.
//
// Invariant: while echo is off, a signal that ends the program first
// restores the terminal (pwnoecho).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "include/dict.h"
#include "include/types.h"
#include "loop/access.h"
#include "support/fileio.h"
#include "support/openlayer.h"
#include "tools/kaldo/export.h"
#include "tools/kaldo/passwd.h"

namespace {

constexpr size_t PWCAP = static_cast<size_t>(PWMAXREC + 1) * PWRECLEN;  // largest upasswd read
constexpr size_t KEYSCAP = 4096;  // more than any valid pwkeys file

int askpw(int fd, const std::string& what, std::string& pw /*out*/, std::string& msg /*out*/) {
  bool got;
  if (isatty(fd)) {
    pwnoecho q(fd);
    if (!q.on) {
      msg = "cannot turn off the echo of the terminal";
      return -1;
    }
    std::fprintf(stderr, "Password for %s: ", what.c_str());
    std::fflush(stderr);
    got = pwline(fd, pw, EXPWLINE);
    std::fputs("\n", stderr);
  } else {
    got = pwline(fd, pw, EXPWLINE);
  }
  if (!got) {
    msg = "no password for " + what + " given";
    return -1;
  }
  return 0;
}

}  // namespace

int exprotect(const std::vector<int16_t>& rts, bool unlock, int fd, std::vector<bool>& prot, std::string& msg) {
  prot.assign(static_cast<size_t>(nfld) + 1, false);
  std::string path;
  for (const char* c = pathexp("$DBPATH:", "upasswd"); c != nullptr && path.empty(); c = pathexp(nullptr, "upasswd")) {
    if (*c == '\0') continue;
    int t = fio_open(c, O_RDONLY, 0);
    if (t >= 0) {
      path = c;
      fio_close(t);
    }
  }
  if (path.empty()) return 0;  // no password file: nothing is protected
  std::string text;
  if (pwslurp(path, PWCAP, text, msg) != 0) {
    msg = "cannot read " + path;
    return -1;
  }
  if (text.size() % PWRECLEN == static_cast<size_t>(PWRECLEN - 1)) text += '\n';
  text.resize(text.size() - text.size() % PWRECLEN);
  const size_t nrecs = text.size() / PWRECLEN;
  auto recat = [&](size_t i) { return text.data() + i * PWRECLEN; };
  for (size_t i = 0; i < nrecs; ++i) {
    int32_t f = pwrecfld(recat(i));
    if (f >= 1 && f <= nfld && recat(i)[PWRDOFF] != ' ') prot[static_cast<size_t>(f)] = true;
  }
  if (!unlock) return 0;

  size_t slash = path.rfind('/');
  std::string keyspath = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "pwkeys";
  pwtable keys = pwdefault;
  std::string ktext;
  int krc = pwslurp(keyspath, KEYSCAP, ktext, msg);
  if (krc < 0 || (krc == 0 && pwkeysparse(ktext.data(), ktext.size(), &keys) != 0)) {
    msg = "the scramble table " + keyspath + " cannot be used";
    return -1;
  }
  static const char blanks[PWGRPLEN + 1] = "        ";
  for (int16_t rt : rts) {
    for (int16_t f = fldrange[rt].first; f != 0 && f <= fldrange[rt].last; ++f) {
      if (fldtab[f].f_rt != rt || fldtab[f].f_typ == T_COMBINED || !prot[static_cast<size_t>(f)]) continue;
      const char* rec = nullptr;
      for (size_t i = 0; i < nrecs && rec == nullptr; ++i)
        if (pwrecfld(recat(i)) == f) rec = recat(i);
      std::string what = rtnames[rt] + "." + fldnames[f];
      std::string pw;
      if (askpw(fd, what, pw, msg) != 0) return -1;
      char key[PWKEYLEN + 1];
      char scr[PWLEN];
      bool right = pwkey(pw.c_str(), key) == 0 && pwscramblet(keys, key, scr) == 0 &&
                   std::memcmp(scr, rec + PWRDOFF, PWLEN) == 0;
      pwwipe(pw);
      explicit_bzero(key, sizeof key);
      if (!right) {
        msg = std::string(PWMASK) + " is an invalid password for " + what + ".";
        return -1;
      }
      prot[static_cast<size_t>(f)] = false;
      if (std::memcmp(rec + PWRGOFF, blanks, PWGRPLEN) != 0)
        for (size_t i = 0; i < nrecs; ++i) {
          int32_t g = pwrecfld(recat(i));
          if (g >= 1 && g <= nfld && std::memcmp(recat(i) + PWRGOFF, rec + PWRGOFF, PWGRPLEN) == 0)
            prot[static_cast<size_t>(g)] = false;
        }
    }
  }
  return 0;
}
