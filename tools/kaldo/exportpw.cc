// kaldo export: which fields stay out because of their read password in
// upasswd, and --unlock, which asks for those passwords (on the terminal
// without echo, or one line each from standard input) and lifts them as
// the unlock statement does: the read password of the field's first
// record, then every field of the same read group.
//
// Invariant: while echo is off, a signal that ends the program first
// restores the terminal (quietin through onsig).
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

namespace {

constexpr int64_t PWCAP = static_cast<int64_t>(PWMAXREC + 1) * PWRECLEN;  // largest upasswd read
constexpr int64_t KEYSCAP = 4096;  // more than any valid pwkeys file
constexpr int QUIETSIGS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int NQUIET = sizeof QUIETSIGS / sizeof QUIETSIGS[0];

struct termios saved;
volatile sig_atomic_t quietfd = -1;

void onsig(int sig) {
  if (quietfd >= 0) tcsetattr(quietfd, TCSANOW, &saved);
  signal(sig, SIG_DFL);
  raise(sig);
}

struct quietin {
  int fd;
  bool on = false;
  struct sigaction old[NQUIET];
  explicit quietin(int f) : fd(f) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return;
    saved = t;
    struct sigaction sa = {};
    sa.sa_handler = onsig;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < NQUIET; ++i) sigaction(QUIETSIGS[i], &sa, &old[i]);
    quietfd = fd;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    on = tcsetattr(fd, TCSAFLUSH, &t) == 0;
  }
  ~quietin() {
    if (quietfd >= 0) tcsetattr(fd, TCSANOW, &saved);
    quietfd = -1;
    for (int i = 0; i < NQUIET; ++i) sigaction(QUIETSIGS[i], &old[i], nullptr);
  }
  quietin(const quietin&) = delete;
  quietin& operator=(const quietin&) = delete;
};

// One line of fd, byte by byte so that nothing after it is consumed;
// false at end of input before any character.
bool rdline(int fd, std::string& line /*out*/) {
  line.clear();
  bool any = false;
  for (;;) {
    char c;
    ssize_t r = read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    any = true;
    if (c == '\n') break;
    if (line.size() <= EXPWLINE) line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// A small file read whole: 0; 1 when it cannot be opened because it is
// missing; -1 when it cannot be read or is larger than cap.
int slurp(const std::string& path, int64_t cap, std::string& out /*out*/) {
  out.clear();
  int fd = fio_open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return errno == ENOENT ? 1 : -1;
  int64_t size = fio_size(fd);
  int rc = 0;
  if (size < 0 || size > cap) {
    rc = -1;
  } else if (size > 0) {
    out.resize(static_cast<size_t>(size));
    if (fio_pread(fd, out.data(), size, 0) != size) rc = -1;
  }
  fio_close(fd);
  return rc;
}

int askpw(int fd, const std::string& what, std::string& pw /*out*/, std::string& msg /*out*/) {
  bool got;
  if (isatty(fd)) {
    quietin q(fd);
    if (!q.on) {
      msg = "cannot turn off the echo of the terminal";
      return -1;
    }
    std::fprintf(stderr, "Password for %s: ", what.c_str());
    std::fflush(stderr);
    got = rdline(fd, pw);
    std::fputs("\n", stderr);
  } else {
    got = rdline(fd, pw);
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
  if (slurp(path, PWCAP, text) != 0) {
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
  int krc = slurp(keyspath, KEYSCAP, ktext);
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
      wipe(pw);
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
