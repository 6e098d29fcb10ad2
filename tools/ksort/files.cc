// Files of ksort: messages, run files in the temporary directory (unlinked
// as soon as they exist, so no run outlives the program), the buffered
// writer, and the output that replaces -o FILE only once it is complete.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/ksort/ksort.h"

namespace {
constexpr size_t KS_TMPDIRMAX = 17;  // longest temporary directory taken from KALDOTMP
constexpr int KS_MAXTRIES = 1000;    // names tried before a creation gives up

// The half-written output, for the signal handler.
char* pendout = nullptr;
unsigned tmpcount = 0;

// Exclusively create the next free name "<dir>/ks<pid>.<n>"; -1 on failure.
int mkexcl(const std::string& dir, std::string& name /*out*/, int mode) {
  for (int i = 0; i < KS_MAXTRIES; ++i) {
    char tail[48];
    std::snprintf(tail, sizeof tail, "/ks%.5d.%u", static_cast<int>(getpid()), tmpcount++);
    name = dir + tail;
    int fd;
    do fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void onsignal(int sig) {
  if (pendout) unlink(pendout);
  std::signal(sig, SIG_DFL);
  raise(sig);
}

// Signals held off while a name is created and recorded or removed.
struct ksblock {
  sigset_t old;
  ksblock() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
  }
  ~ksblock() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

int writeall(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return -1;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return 0;
}
}  // namespace

void kserror(const char* fmt, ...) {
  std::fputs("ksort: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

// KALDOTMP when it is an absolute path of at most 17 characters, else /tmp.
const char* kstmpdir() {
  const char* t = std::getenv("KALDOTMP");
  if (t && t[0] == '/' && std::strlen(t) <= KS_TMPDIRMAX) return t;
  return "/tmp";
}

int ksmkrun() {
  std::string name;
  ksblock hold;
  int fd = mkexcl(kstmpdir(), name, 0600);
  if (fd < 0) {
    kserror("cannot create a temporary file in %s: %s", kstmpdir(), std::strerror(errno));
    return -1;
  }
  unlink(name.c_str());
  return fd;
}

void kssignals(kssigs* saved) {
  if (saved) saved->s_n = 0;
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0) continue;
    // An ignored signal stays ignored, one with a handler keeps it.
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    if (saved && saved->s_n < kssigs::S_MAX) {
      saved->s_sig[saved->s_n] = sig;
      saved->s_old[saved->s_n] = old;
      ++saved->s_n;
    }
    std::signal(sig, onsignal);
  }
}

void ksunsignals(const kssigs& saved) {
  for (int i = 0; i < saved.s_n; ++i) sigaction(saved.s_sig[i], &saved.s_old[i], nullptr);
}

void ksfilereset() {
  if (pendout) {
    ksblock hold;
    unlink(pendout);
    std::free(pendout);
    pendout = nullptr;
  }
  tmpcount = 0;
}

void ksput(kswriter& w, const char* line, size_t len) {
  if (w.w_n + len + 1 > w.w_buf.size()) {
    if (ksflush(w) != 0) return;
    if (len + 1 > w.w_buf.size()) {  // a line longer than the buffer goes straight out
      if (!w.w_bad && (writeall(w.w_fd, line, len) != 0 || writeall(w.w_fd, "\n", 1) != 0)) {
        kserror("write error on %s: %s", w.w_name.c_str(), std::strerror(errno));
        w.w_bad = true;
      }
      return;
    }
  }
  std::memcpy(w.w_buf.data() + w.w_n, line, len);
  w.w_buf[w.w_n + len] = '\n';
  w.w_n += len + 1;
}

void ksputrun(kswriter& w, const char* line, uint32_t lenx, uint64_t pfx) {
  size_t len = lenx & ~KS_EXACT;
  if (w.w_n + KS_RUNHDR + len > w.w_buf.size()) {
    if (ksflush(w) != 0) return;
    if (KS_RUNHDR + len > w.w_buf.size()) w.w_buf.resize(KS_RUNHDR + len);  // a line longer than the buffer
  }
  unsigned char* h = reinterpret_cast<unsigned char*>(w.w_buf.data() + w.w_n);
  for (int i = 0; i < 4; ++i) h[i] = static_cast<unsigned char>(lenx >> (8 * i));
  for (int i = 0; i < 8; ++i) h[4 + i] = static_cast<unsigned char>(pfx >> (8 * i));
  std::memcpy(h + KS_RUNHDR, line, len);
  w.w_n += KS_RUNHDR + len;
}

int ksflush(kswriter& w) {
  if (w.w_bad) return -1;
  if (w.w_n > 0 && writeall(w.w_fd, w.w_buf.data(), w.w_n) != 0) {
    kserror("write error on %s: %s", w.w_name.c_str(), std::strerror(errno));
    w.w_bad = true;
    return -1;
  }
  w.w_n = 0;
  return 0;
}

int ksopenout(const ksopts& o, kswriter& w, size_t bufsize) {
  w.w_buf.assign(bufsize, 0);
  w.w_n = 0;
  w.w_bad = false;
  if (!o.o_hasout) {
    w.w_fd = 1;
    w.w_name = "standard output";
    return 0;
  }
  // A symbolic link is replaced through its target; a device, pipe or other
  // file that is not a regular file is written in place.
  std::string target = o.o_out;
  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    w.w_fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    w.w_name = target;
    if (w.w_fd < 0) {
      kserror("cannot open %s: %s", target.c_str(), std::strerror(errno));
      return -1;
    }
    return 0;
  }
  if (exists) {
    char* real = realpath(target.c_str(), nullptr);
    if (real) {
      target = real;
      std::free(real);
    }
  }
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  std::string tmp;
  ksblock hold;
  mode_t mask = umask(0);
  umask(mask);
  int fd = mkexcl(dir == "/" ? "" : dir, tmp, 0600);
  if (fd < 0) {
    kserror("cannot create a temporary file beside %s: %s", o.o_out.c_str(), std::strerror(errno));
    return -1;
  }
  // The new file takes the permissions of the one it replaces.
  fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
  w.w_fd = fd;
  w.w_name = target;
  w.w_dropfirst = o.o_dropfirst && exists;
  pendout = strdup(tmp.c_str());
  if (!pendout) {
    unlink(tmp.c_str());
    close(fd);
    kserror("out of memory");
    return -1;
  }
  return 0;
}

int ksfinish(kswriter& w) {
  int rc = ksflush(w);
  if (w.w_fd > 1) {
    if (::close(w.w_fd) != 0 && rc == 0) {
      kserror("write error on %s: %s", w.w_name.c_str(), std::strerror(errno));
      rc = -1;
    }
    w.w_fd = -1;
  }
  if (rc != 0) {
    ksabandon(w);
    return -1;
  }
  if (pendout) {
    ksblock hold;
    if (w.w_dropfirst && ::unlink(w.w_name.c_str()) != 0 && errno != ENOENT) {
      kserror("cannot replace %s: %s", w.w_name.c_str(), std::strerror(errno));
      unlink(pendout);
      rc = -1;
    } else if (::rename(pendout, w.w_name.c_str()) != 0) {
      kserror("cannot replace %s: %s", w.w_name.c_str(), std::strerror(errno));
      unlink(pendout);
      rc = -1;
    }
    std::free(pendout);
    pendout = nullptr;
  }
  return rc;
}

void ksabandon(kswriter& w) {
  if (w.w_fd > 1) ::close(w.w_fd);
  w.w_fd = -1;
  if (pendout) {
    ksblock hold;
    unlink(pendout);
    std::free(pendout);
    pendout = nullptr;
  }
}
