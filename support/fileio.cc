// The descriptor I/O interface with its fault-injection hooks, the crash
// points of the crash tests, the journal's hooks in front of the files and
// what is known of each descriptor (its identity).
#include "support/fileio.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

namespace {
struct fault {
  int64_t calls = 0;
  int64_t nth = 0;
  bool sticky = false;
  fio_error err = FIO_EIO;
};
fault faults[FIO_NKINDS];
int64_t crashat[FIO_NKINDS];  // kill before this call of the kind, 0 never
const fio_layer* layer = nullptr;
const fio_hooks* hooks = nullptr;
bool envread = false;

// What is known of each descriptor number (fio_ident).
constexpr int MAXTRACKED = 1 << 16;  // descriptor numbers with an entry
struct fdent {
  bool tracked = false;  // its closing will be reported
  bool known = false;    // dev, ino and reg hold its identity
  bool reg = false;
  uint64_t dev = 0, ino = 0;
};
std::vector<fdent> fdtab;
uint64_t identgen = 1;  // fio_identgen: counts openings and closings

// The entry of a descriptor number not yet in the table: the table grown.
[[gnu::noinline]] fdent* newentry(int fd) {
  if (fd < 0 || fd >= MAXTRACKED) return nullptr;
  try {
    fdtab.resize(static_cast<size_t>(fd) + 16);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &fdtab[static_cast<size_t>(fd)];
}

// Asked at every read and write of a journaled file: the common case inline.
inline fdent* entry(int fd) {
  if (static_cast<unsigned>(fd) < fdtab.size()) return &fdtab[static_cast<size_t>(fd)];
  return newentry(fd);
}

bool kindof(const std::string& w, fio_kind& k /*out*/) {
  static const char* const names[FIO_NKINDS] = {"read", "write", "sync", "truncate", "alloc"};
  for (int i = 0; i < FIO_NKINDS; ++i)
    if (w == names[i]) { k = static_cast<fio_kind>(i); return true; }
  return false;
}

// "a:b:c" split at the colons.
int fields(const char* s, std::string out[4]) {
  int n = 0;
  std::string cur;
  for (const char* p = s;; ++p) {
    if (*p == ':' || *p == '\0') {
      if (n < 4) out[n] = cur;
      ++n;
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur += *p;
    }
  }
  return n;
}

// The settings of FAULTENV and CRASHENV, once per process; a malformed one
// is ignored.
void readenv() {
  if (envread) return;
  envread = true;
  std::string f[4];
  fio_kind k;
  if (const char* e = std::getenv(FAULTENV)) {
    int n = fields(e, f);
    if ((n == 3 || n == 4) && kindof(f[0], k)) {
      int64_t nth = std::strtoll(f[1].c_str(), nullptr, 10);
      fio_error err = f[2] == "enospc" ? FIO_ENOSPC : f[2] == "short" ? FIO_SHORT : FIO_EIO;
      if (nth > 0 && (f[2] == "eio" || f[2] == "enospc" || f[2] == "short"))
        faults[k] = fault{0, nth, n == 4 && f[3] == "sticky", err};
    }
  }
  if (const char* e = std::getenv(CRASHENV)) {
    if (fields(e, f) == 2 && kindof(f[0], k))
      crashat[k] = std::strtoll(f[1].c_str(), nullptr, 10);
  }
}

// Counts a call of the kind; true when it is to fail (errno set; the error
// kind in *err).  A crash point kills the process here.
bool injected(fio_kind k, fio_error* err = nullptr) {
  readenv();
  fault& f = faults[k];
  ++f.calls;
  if (crashat[k] > 0 && f.calls == crashat[k]) ::kill(::getpid(), SIGKILL);
  if (f.nth <= 0) return false;
  if (f.calls == f.nth || (f.sticky && f.calls > f.nth)) {
    errno = f.err == FIO_EIO ? EIO : ENOSPC;
    if (err) *err = f.err;
    return true;
  }
  return false;
}

bool badrange(int64_t n, int64_t off) {
  return n < 0 || off < 0 || off > INT64_MAX - n;
}

// pwrite of all n bytes, retried on EINTR and short transfers.
int64_t writeall(int fd, const char* p, int64_t n, int64_t off) {
  int64_t put = 0;
  while (put < n) {
    ssize_t r = ::pwrite(fd, p + put, static_cast<size_t>(n - put), off + put);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) { errno = EIO; return -1; }
    put += r;
  }
  return n;
}
}  // namespace

int fio_open(const char* path, int flags, int mode) {
  readenv();
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) fio_opened(fd);
  return fd;
}

int64_t fio_pread(int fd, void* buf, int64_t n, int64_t off) {
  if (layer != nullptr && layer->l_claims(fd)) {
    if (badrange(n, off)) { errno = EINVAL; return -1; }
    return layer->l_pread(fd, buf, n, off);
  }
  return fio_rawpread(fd, buf, n, off);
}

int64_t fio_rawpread(int fd, void* buf, int64_t n, int64_t off) {
  if (badrange(n, off)) { errno = EINVAL; return -1; }
  if (hooks != nullptr && n > 0) {
    int64_t r = hooks->h_read(fd, buf, n, off);
    if (r != FIO_PASS) return r;
  }
  if (injected(FIO_READ)) return -1;
  char* p = static_cast<char*>(buf);
  int64_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, static_cast<size_t>(n - got), off + got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

int64_t fio_pwrite(int fd, const void* buf, int64_t n, int64_t off) {
  if (layer != nullptr && layer->l_claims(fd)) {
    if (badrange(n, off)) { errno = EINVAL; return -1; }
    return layer->l_pwrite(fd, buf, n, off);
  }
  return fio_rawpwrite(fd, buf, n, off);
}

int64_t fio_rawpwrite(int fd, const void* buf, int64_t n, int64_t off) {
  if (badrange(n, off)) { errno = EINVAL; return -1; }
  if (hooks != nullptr && n > 0) {
    int64_t r = hooks->h_write(fd, buf, n, off);
    if (r != FIO_PASS) return r;
  }
  fio_error err = FIO_EIO;
  const char* p = static_cast<const char*>(buf);
  if (injected(FIO_WRITE, &err)) {
    if (err == FIO_SHORT && n > 1) {
      int saved = errno;
      writeall(fd, p, n / 2, off);
      errno = saved;
    }
    return -1;
  }
  return writeall(fd, p, n, off);
}

int64_t fio_rawpwritev(int fd, const unsigned char* const* part, const int64_t* len, int cnt, int64_t off) {
  int64_t n = 0;
  for (int i = 0; i < cnt; ++i) {
    if (len[i] < 0 || n > INT64_MAX - len[i]) { errno = EINVAL; return -1; }
    n += len[i];
  }
  if (badrange(n, off)) { errno = EINVAL; return -1; }
  fio_error err = FIO_EIO;
  int64_t keep = n;  // bytes to write: all, or half for a short write
  bool fail = injected(FIO_WRITE, &err);
  if (fail) {
    if (err != FIO_SHORT || n <= 1) return -1;
    keep = n / 2;
  }
  int saved = errno;
  // Pieces from the first not yet fully written, IOVMAX at a time.
  constexpr int IOVMAX = 128;
  struct iovec iov[IOVMAX];
  int64_t put = 0, at = 0;  // bytes written; start of piece i within the write
  int i = 0;
  while (put < keep) {
    while (at + len[i] <= put) at += len[i++];
    int k = 0;
    int64_t room = keep - put, pos = at;
    for (int j = i; j < cnt && k < IOVMAX && room > 0; ++j, ++k) {
      int64_t skip = j == i ? put - pos : 0;
      int64_t take = std::min(len[j] - skip, room);
      iov[k].iov_base = const_cast<unsigned char*>(part[j]) + skip;
      iov[k].iov_len = static_cast<size_t>(take);
      room -= take;
      pos += len[j];
    }
    ssize_t r = ::pwritev(fd, iov, k, off + put);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) { errno = EIO; return -1; }
    put += r;
  }
  if (fail) {
    errno = saved;
    return -1;
  }
  return n;
}

int fio_sync(int fd) {
  if (hooks != nullptr && hooks->h_sync(fd) == -1) return -1;
  if (injected(FIO_SYNC)) return -1;
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : -1;
}

int fio_writeback(int fd, int64_t off, int64_t n) {
  if (badrange(n, off)) { errno = EINVAL; return -1; }
  return ::sync_file_range(fd, off, n, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : -1;
}

int fio_truncate(int fd, int64_t size) {
  if (size < 0) { errno = EINVAL; return -1; }
  if (hooks != nullptr) {
    int64_t r = hooks->h_truncate(fd, size);
    if (r != FIO_PASS) return static_cast<int>(r);
  }
  if (injected(FIO_TRUNCATE)) return -1;
  return ::ftruncate(fd, size) == 0 ? 0 : -1;
}

int64_t fio_size(int fd) {
  if (hooks != nullptr) {
    int64_t r = hooks->h_size(fd);
    if (r != FIO_PASS) return r;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int fio_close(int fd) {
  fio_forget(fd);
  return ::close(fd) == 0 ? 0 : -1;
}

int fio_ident(int fd, uint64_t* dev, uint64_t* ino) {
  fdent* e = entry(fd);
  if (e == nullptr || !e->known) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    if (e == nullptr || !e->tracked) {
      *dev = st.st_dev;
      *ino = st.st_ino;
      return S_ISREG(st.st_mode) ? 0 : 1;
    }
    e->known = true;
    e->reg = S_ISREG(st.st_mode);
    e->dev = st.st_dev;
    e->ino = st.st_ino;
  }
  *dev = e->dev;
  *ino = e->ino;
  return e->reg ? 0 : 1;
}

void fio_opened(int fd) {
  ++identgen;
  if (fdent* e = entry(fd)) *e = fdent{true, false, false, 0, 0};
}

void fio_forget(int fd) {
  ++identgen;
  if (fdent* e = entry(fd)) *e = fdent{};
}

uint64_t fio_identgen(int fd) {
  if (static_cast<unsigned>(fd) >= fdtab.size()) return 0;
  const fdent& e = fdtab[static_cast<size_t>(fd)];
  return e.tracked && e.known ? identgen : 0;
}

bool fio_layered(int fd) { return layer != nullptr && layer->l_claims(fd); }

void fio_setlayer(const fio_layer* l) { layer = l; }
void fio_sethooks(const fio_hooks* h) { hooks = h; }

bool fio_allocfails() {
  if (!injected(FIO_ALLOC)) return false;
  errno = ENOMEM;
  return true;
}

int64_t fio_points(fio_kind kind) { return faults[kind].calls; }

void fio_failafter(fio_kind kind, int64_t nth, bool sticky) {
  fio_failwith(kind, nth, sticky, FIO_EIO);
}

void fio_failwith(fio_kind kind, int64_t nth, bool sticky, fio_error err) {
  readenv();
  faults[kind] = fault{0, nth, sticky, err};
}

void fio_resetfaults() {
  readenv();
  for (fault& f : faults) f = fault{};
  for (int64_t& c : crashat) c = 0;
}
