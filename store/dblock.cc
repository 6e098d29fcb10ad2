// The database lock between processes (store/dblock.h): the lock
// descriptor, the statement's hold, the nesting of the lock hook, the
// hand-over to a loader child and the loader's own side.
//
// State and its invariants:
//  1. lkfd >= 0 exactly while a lock descriptor is open; held is the mode
//     flock holds on it (LK_NONE when unlocked).
//  2. held == LK_NONE implies depth == 0 and stmt == LK_NONE, except when
//     there is no database to lock (depth then counts grants only).
//  3. Whenever a lock is taken (held changes away from LK_NONE or between
//     modes) the read-ahead window and the header cache are dropped: another
//     process may have changed the file while it was not held (setheld).
//  4. An inherited lock (owned false) is never unlocked here: it is the
//     parent's.
//  5. seenopens == dbopens only while the database handle of that open has
//     been found to be lkfd's file (ensurefd); a new lock descriptor clears
//     it (setlkfd, closefd), so the handle is asked again after any open.
#include "store/dblock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "include/dict.h"
#include "store/dbopen.h"
#include "store/field.h"
#include "store/locks.h"
#include "support/errlog.h"
#include "support/openlayer.h"

int dblktries = LKTRIES;

namespace {
int lkfd = -1;
bool owned = true;  // the descriptor is ours (opened here), not inherited
int held = LK_NONE;
int depth = 0;      // outstanding dblkget grants
int stmt = LK_NONE; // the statement's hold

bool samefile(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// dbopens (store/dbopen.h) when dbfd was last found to be lkfd's file, -1
// before: while the count of opens stays the same, dbfd is the same open.
int32_t seenopens = -1;

// The file lkfd is open on, taken when it was opened (a descriptor's file
// never changes): each statement then asks only for the database handle's.
dev_t lkdev;
ino_t lkino;

void setlkfd(int fd) {
  lkfd = fd;
  seenopens = -1;
  struct stat st;
  if (fstat(fd, &st) == 0) {
    lkdev = st.st_dev;
    lkino = st.st_ino;
  } else {
    lkdev = 0;
    lkino = 0;
  }
}

bool islkfile(int fd) {
  struct stat st;
  return lkino != 0 && fstat(fd, &st) == 0 && st.st_dev == lkdev && st.st_ino == lkino;
}

// Counts the takings of the lock: what was read under one shared hold
// stays good while the count is unchanged and the shared lock is held.
int64_t lkepoch = 0;

void dropcaches() {
  ubufdrop();
  for (int16_t& s : hdrslot) s = -1;
  for (int32_t& a : physaddr) a = 0;
}

void setheld(int mode) {
  if (mode != LK_NONE && mode != held) {
    dropcaches();
    ++lkepoch;
  }
  held = mode;
}

void closefd() {
  if (lkfd < 0) return;
  if (clsfil(lkfd) < 0) close(lkfd);
  lkfd = -1;
  held = LK_NONE;
  owned = true;
  seenopens = -1;
}

// The lock descriptor of the database dbopen opened: a candidate of the
// search list that is the same file as dbfd.  -1 without a database.
int ensurefd() {
  if (dbfd <= 0) return lkfd;  // nothing newer to compare with
  if (lkfd >= 0) {
    if (!owned) return lkfd;
    if (dbopens == seenopens) return lkfd;
    if (islkfile(dbfd)) {
      seenopens = dbopens;
      return lkfd;
    }
    closefd();  // a database opened since (tools, tests): start afresh
    depth = 0;
    stmt = LK_NONE;
  }
  const char* name = dbopened();
  if (name == nullptr) return -1;
  for (const char* c = pathexp("$DBPATH:", name); c != nullptr; c = pathexp(nullptr, name)) {
    if (*c == '\0') continue;
    int fd = opnfil(c, O_RDONLY, X_BINARY, 0);
    if (fd < 0) continue;
    setlkfd(fd);
    if (islkfile(dbfd)) {
      owned = true;
      seenopens = dbopens;
      return lkfd;
    }
    lkfd = -1;
    clsfil(fd);
  }
  return -1;
}

// flock without waiting: 0 taken, 1 busy, -1 failed otherwise.
int lockas(int mode) {
  int op = (mode == LK_EXCL ? LOCK_EX : LOCK_SH) | LOCK_NB;
  for (;;) {
    if (flock(lkfd, op) == 0) {
      setheld(mode);
      return 0;
    }
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? 1 : -1;
  }
}

void unlock() {
  if (lkfd >= 0 && held != LK_NONE && owned) flock(lkfd, LOCK_UN);
  if (owned) held = LK_NONE;
}

// Take mode, trying dblktries times one wait apart.  0, or 1 still busy.
int waitfor(int mode) {
  for (int i = 0; i < dblktries; ++i) {
    int r = lockas(mode);
    if (r == 0) return 0;
    if (r < 0) return 0;  // the host refuses flock here: run unlocked
    lkwait();
  }
  return 1;
}
}  // namespace

int dblkget() {
  if (held == LK_EXCL) {
    ++depth;
    return 0;
  }
  if (held == LK_SHARED) return 1;  // never upgraded in place
  if (ensurefd() < 0) {
    ++depth;
    return 0;
  }
  int r = lockas(LK_EXCL);
  if (r == 1) return 1;
  ++depth;
  return 0;
}

void dblkput() {
  if (depth > 0) --depth;
  if (depth == 0 && stmt == LK_NONE) unlock();
}

void dblkstmt(int mode) {
  if (mode == LK_NONE) {
    dblkstmtend();
    return;
  }
  if (ensurefd() < 0) return;
  if (held == mode || (held == LK_EXCL && mode == LK_SHARED)) {
    stmt = held;
    return;
  }
  if (held == LK_SHARED && depth == 0) unlock();
  if (waitfor(mode) != 0) error("startrans", -1);
  stmt = held == LK_NONE ? mode : held;
}

void dblkstmtend() {
  stmt = LK_NONE;
  if (depth == 0) unlock();
}

void dblkabandon() {
  depth = 0;
  dblkstmtend();
}

int dblkmode() { return held; }
// Also declared for the index engine (btree/btint.h).
int64_t dblkepoch() { return held == LK_SHARED && lkfd >= 0 ? lkepoch : 0; }
int dblkfd() { return lkfd; }

int dblkshare() {
  if (lkfd < 0 || held != LK_EXCL) {
    unsetenv(LOCKFDENV);
    return -1;
  }
  fcntl(lkfd, F_SETFD, 0);
  setenv(LOCKFDENV, std::to_string(lkfd).c_str(), 1);
  return 0;
}

void dblkunshare() {
  unsetenv(LOCKFDENV);
  if (lkfd >= 0) fcntl(lkfd, F_SETFD, FD_CLOEXEC);
}

int dblkinherit(int dbfdes) {
  const char* v = std::getenv(LOCKFDENV);
  if (v == nullptr || *v == '\0') return -1;
  char* end = nullptr;
  long fd = std::strtol(v, &end, 10);
  if (*end != '\0' || fd < 0 || fd > 1 << 20) return -1;
  int d = static_cast<int>(fd);
  if (fcntl(d, F_GETFD) < 0 || !samefile(d, dbfdes)) return -1;
  // A description our parent holds exclusively answers at once; anything
  // else (a stale setting, another process's lock) does not count.
  if (flock(d, LOCK_EX | LOCK_NB) != 0) return -1;
  fcntl(d, F_SETFD, FD_CLOEXEC);  // not handed further down
  closefd();
  setlkfd(d);
  owned = false;
  held = LK_EXCL;
  depth = 0;
  stmt = LK_EXCL;
  return 0;
}

int dblkown(const char* path) {
  closefd();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  setlkfd(fd);
  owned = true;
  if (waitfor(LK_EXCL) != 0) {
    close(fd);
    lkfd = -1;
    return 1;
  }
  stmt = LK_EXCL;
  return 0;
}

void dblkfree() {
  stmt = LK_NONE;
  depth = 0;
  seenopens = -1;
  if (lkfd < 0) return;
  if (owned) {
    flock(lkfd, LOCK_UN);
    close(lkfd);
  }
  lkfd = -1;
  held = LK_NONE;
  owned = true;
}

void dblkdetach() {
  if (lkfd >= 0 && clsfil(lkfd) < 0) close(lkfd);
  lkfd = -1;
  seenopens = -1;
  owned = true;
  held = LK_NONE;
  depth = 0;
  stmt = LK_NONE;
}
