// The registry of open handles and the operations that open, create,
// close and remove files through it.  Each registered handle keeps its
// path as opened, its stream (if any) and its close actions.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/fileio.h"
#include "support/openlayer.h"
#include "support/tmpstate.h"

namespace {
struct reg {
  int actions = 0;    // xflag & X_ACTIONS
  std::string path;   // as opened
  FILE* fp = nullptr; // stream on the handle, null for a bare handle
};

// Slot per descriptor number, grown as the host hands out descriptors.
// Never destroyed: the exit path closes through it.
std::vector<std::unique_ptr<reg>>& slots() {
  static auto* v = new std::vector<std::unique_ptr<reg>>;
  return *v;
}

reg* lookup(int fd) {
  auto& s = slots();
  if (fd < 0 || static_cast<size_t>(fd) >= s.size()) return nullptr;
  return s[fd].get();
}

void removefile(const std::string& path) {
  ::unlink(path.c_str());
  tmpstate::mark(path, false);
}

// Registers fd under path; -1 (fd closed) when no room can be had.
int enroll(int fd, const char* path, int xflag) {
  auto& s = slots();
  std::unique_ptr<reg> r(new (std::nothrow) reg);
  bool ok = r != nullptr;
  if (ok) {
    try {
      if (static_cast<size_t>(fd) >= s.size()) s.resize(fd + 1);
      r->path = path;
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) {
    ::close(fd);
    errno = ENOMEM;
    return -1;
  }
  // A registration still in the slot belongs to a handle closed outside
  // this layer; its stream is gone with it, its removal is still due.
  if (s[fd] && !(xflag & X_NOSTALE) && (s[fd]->actions & X_DELCLOSE)) removefile(s[fd]->path);
  r->actions = xflag & X_ACTIONS;
  s[fd] = std::move(r);
  fio_opened(fd);  // its closing is reported (closeslot): known once to fio_*
  return fd;
}

int sysopen(const char* path, int flags, int perm) {
  int fd;
  do fd = ::open(path, flags, perm);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes fd's registration; with `act` its close actions are carried out.
int closeslot(int fd, bool act) {
  std::unique_ptr<reg> r = std::move(slots()[fd]);
  fio_forget(fd);
  int rc = r->fp ? std::fclose(r->fp) : ::close(fd);
  if (act && (r->actions & X_DELCLOSE)) {
    int saved = errno;
    removefile(r->path);
    errno = saved;
  }
  return rc == 0 ? 0 : -1;
}

bool removing = false;  // rmfil in progress
}  // namespace

int opnfil(const char* path, int oflag, int xflag, int perm) {
  int flags = oflag | O_CLOEXEC;
  int fd;
  tmpstate::kind k = tmpstate::lookup(path);
  if (k == tmpstate::NOTTEMP) {
    fd = sysopen(path, flags, (oflag & O_CREAT) ? perm : 0);
  } else {
    // A temporary name: never through a symbolic link, and created only
    // exclusively.  A file this process made and still has is reopened.
    flags |= O_NOFOLLOW;
    fd = -1;
    bool create = true;
    if (!(oflag & O_CREAT)) {
      create = false;
      if (k == tmpstate::ABSENT && (oflag & O_ACCMODE) != O_RDONLY) {
        // Writing into a file this process did not make: refused.
        struct stat st;
        errno = ::lstat(path, &st) == 0 ? EEXIST : ENOENT;
      } else {
        fd = sysopen(path, flags, 0);
      }
    } else if (k == tmpstate::PRESENT && !(oflag & O_EXCL)) {
      fd = sysopen(path, flags & ~O_CREAT, 0);
      create = fd < 0 && errno == ENOENT;
    }
    if (create) {
      fd = sysopen(path, flags | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) tmpstate::mark(path, true);
    }
  }
  if (fd < 0) return -1;
  return enroll(fd, path, xflag);
}

FILE* opnstr(const char* path, const char* mode, int xflag) {
  bool plus = std::strchr(mode, '+') != nullptr;
  bool write = std::strchr(mode, 'w') != nullptr;
  bool append = !write && std::strchr(mode, 'a') != nullptr;
  int flags = plus ? O_RDWR : (write || append) ? O_WRONLY : O_RDONLY;
  if (write)
    flags |= O_CREAT | O_TRUNC;
  else if (append)
    flags |= O_APPEND;
  int fd = opnfil(path, flags, xflag, 0666);
  if (fd < 0 && append) fd = opnfil(path, flags | O_CREAT | O_TRUNC, xflag, 0666);
  if (fd < 0) return nullptr;
  FILE* fp = ::fdopen(fd, mode);
  if (!fp) {
    int saved = errno;
    closeslot(fd, false);
    errno = saved;
    return nullptr;
  }
  reg* r = lookup(fd);
  r->fp = fp;
  r->actions |= xflag & X_ACTIONS;
  return fp;
}

int crtfil(const char* path, int /*unused*/, int xflag) {
  return opnfil(path, O_RDWR | O_CREAT | O_TRUNC, xflag, 0666);
}

int clsfil(int fd) {
  if (!lookup(fd)) {
    errno = EBADF;
    return -1;
  }
  return closeslot(fd, true);
}

int clsstr(FILE* fp) {
  if (!fp) return -1;
  int fd = ::fileno(fp);
  reg* r = lookup(fd);
  if (!r || (r->fp && r->fp != fp)) {
    errno = EBADF;
    return -1;
  }
  r->fp = fp;
  return closeslot(fd, true);
}

void clsall() {
  auto& s = slots();
  for (size_t fd = 0; fd < s.size(); ++fd)
    if (s[fd]) closeslot(static_cast<int>(fd), true);
}

int rmfil(const char* path) {
  if (removing) return 0;
  removing = true;
  auto& s = slots();
  for (size_t fd = 0; fd < s.size(); ++fd)
    if (s[fd] && s[fd]->path == path) {
      closeslot(static_cast<int>(fd), false);
      break;
    }
  int rc = ::unlink(path);
  if (rc == 0 || errno == ENOENT) tmpstate::mark(path, false);
  removing = false;
  return rc;
}
