// The descriptor I/O interface with its fault-injection hooks.
#include "support/fileio.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct fault {
  int64_t calls = 0;
  int64_t nth = 0;
  bool sticky = false;
};
fault faults[FIO_NKINDS];
const fio_layer* layer = nullptr;

// True when this call of the kind is to fail.
bool injected(fio_kind k) {
  fault& f = faults[k];
  ++f.calls;
  if (f.nth <= 0) return false;
  if (f.calls == f.nth || (f.sticky && f.calls > f.nth)) {
    errno = EIO;
    return true;
  }
  return false;
}

bool badrange(int64_t n, int64_t off) {
  return n < 0 || off < 0 || off > INT64_MAX - n;
}
}  // namespace

int fio_open(const char* path, int flags, int mode) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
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
  if (injected(FIO_WRITE)) return -1;
  const char* p = static_cast<const char*>(buf);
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

int fio_sync(int fd) {
  if (injected(FIO_SYNC)) return -1;
  return ::fsync(fd) == 0 ? 0 : -1;
}

int fio_truncate(int fd, int64_t size) {
  if (size < 0) { errno = EINVAL; return -1; }
  if (injected(FIO_TRUNCATE)) return -1;
  return ::ftruncate(fd, size) == 0 ? 0 : -1;
}

int64_t fio_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int fio_close(int fd) {
  return ::close(fd) == 0 ? 0 : -1;
}

void fio_setlayer(const fio_layer* l) { layer = l; }

void fio_failafter(fio_kind kind, int64_t nth, bool sticky) {
  faults[kind] = fault{0, nth, sticky};
}

void fio_resetfaults() {
  for (fault& f : faults) f = fault{};
}
