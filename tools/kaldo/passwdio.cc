// kaldo passwd, its files and its terminal: reading a password without
// echo (or a line of standard input), reading small files whole, and the
// replacement of upasswd by a complete new file.
//
// Invariants:
//  1. While echo is off, a signal that ends the program first restores the
//     terminal (pwask through onsig).
//  2. upasswd is only ever replaced by rename of a synced file of mode
//     0600 (pwreplace); readers see the old file or the new one, whole.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "support/fileio.h"
#include "tools/kaldo/passwd.h"

namespace {

constexpr int GUARDSIGS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int NGUARD = sizeof GUARDSIGS / sizeof GUARDSIGS[0];

struct termios saved;            // the terminal's settings while echo is off
volatile sig_atomic_t ttyfd = -1;  // the terminal whose echo is off, -1: none

void onsig(int sig) {
  if (ttyfd >= 0) tcsetattr(ttyfd, TCSANOW, &saved);
  signal(sig, SIG_DFL);
  raise(sig);
}

void say(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

std::string why(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + strerror(errno);
}

}  // namespace

static_assert(sizeof(pwnoecho::old) / sizeof(pwnoecho::old[0]) == NGUARD, "one saved action per signal");

// Echo off on a terminal for the life of the object (invariant 1).
pwnoecho::pwnoecho(int f) : fd(f) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return;
  saved = t;
  struct sigaction sa = {};
  sa.sa_handler = onsig;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < NGUARD; ++i) sigaction(GUARDSIGS[i], &sa, &old[i]);
  ttyfd = fd;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  on = tcsetattr(fd, TCSAFLUSH, &t) == 0;
}

pwnoecho::~pwnoecho() {
  if (ttyfd >= 0) tcsetattr(fd, TCSANOW, &saved);
  ttyfd = -1;
  for (int i = 0; i < NGUARD; ++i) sigaction(GUARDSIGS[i], &old[i], nullptr);
}

bool pwline(int fd, std::string& line, size_t max) {
  line.clear();
  bool any = false;
  for (;;) {
    char c;
    ssize_t r = read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    any = true;
    if (c == '\n') break;
    if (line.size() <= max) line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

void pwwipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

int pwask(int fd, const std::string& what, std::string& pw, std::string& msg) {
  pwwipe(pw);
  if (!isatty(fd)) {
    if (!pwline(fd, pw, PWLINEMAX)) {
      msg = "no " + what + " on standard input";
      return -1;
    }
    return 0;
  }
  std::string again;
  bool got, gotagain = false;
  {
    pwnoecho quiet(fd);
    if (!quiet.on) {
      msg = "cannot turn off the echo of the terminal";
      return -1;
    }
    say("New " + what + ": ");
    got = pwline(fd, pw, PWLINEMAX);
    say("\n");
    if (got) {
      say("Retype " + what + ": ");
      gotagain = pwline(fd, again, PWLINEMAX);
      say("\n");
    }
  }
  int rc = 0;
  if (!got || !gotagain) {
    msg = "no " + what + " given";
    rc = -1;
  } else if (pw != again) {
    msg = "the two entries of the " + what + " differ";
    rc = -1;
  }
  pwwipe(again);
  if (rc != 0) pwwipe(pw);
  return rc;
}

int pwslurp(const std::string& path, size_t cap, std::string& out, std::string& msg) {
  out.clear();
  int fd = fio_open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    if (errno == ENOENT) return 1;
    msg = why("cannot open", path);
    return -1;
  }
  int64_t size = fio_size(fd);
  int rc = 0;
  if (size < 0) {
    msg = why("cannot read", path);
    rc = -1;
  } else if (static_cast<uint64_t>(size) > cap) {
    msg = path + " is too large";
    rc = -1;
  } else {
    out.resize(static_cast<size_t>(size));
    int64_t got = size > 0 ? fio_pread(fd, out.data(), size, 0) : 0;
    if (got != size) {
      msg = got < 0 ? why("cannot read", path) : path + " changed while it was read";
      out.clear();
      rc = -1;
    }
  }
  fio_close(fd);
  return rc;
}

int pwreplace(const std::string& path, const std::string& text, std::string& msg) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string tmp;
  int fd = -1;
  for (int i = 0; i < PWTMPTRIES && fd < 0; ++i) {
    tmp = path + "." + std::to_string(getpid()) + "." + std::to_string(i);
    fd = fio_open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    msg = why("cannot create", tmp);
    return -1;
  }
  const char* step = nullptr;
  const std::string* about = &tmp;
  if (fchmod(fd, 0600) != 0) step = "cannot set the mode of";
  else if (!text.empty() && fio_pwrite(fd, text.data(), static_cast<int64_t>(text.size()), 0) < 0)
    step = "cannot write";
  else if (fio_sync(fd) != 0) step = "cannot sync";
  if (fio_close(fd) != 0 && step == nullptr) step = "cannot close";
  if (step == nullptr && rename(tmp.c_str(), path.c_str()) != 0) {
    step = "cannot rename the new file over";
    about = &path;
  }
  if (step != nullptr) {
    msg = why(step, *about);
    unlink(tmp.c_str());
    return -1;
  }
  int dfd = fio_open(dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  bool synced = dfd >= 0 && fio_sync(dfd) == 0;
  if (dfd >= 0) fio_close(dfd);
  if (!synced) {
    msg = why("cannot sync the directory", dir);
    return -1;
  }
  return 0;
}
