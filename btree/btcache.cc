// The clean node cache of the index engine (bcvalid, bcget, bcput,
// bcwrote, bcforget): index nodes and header images as read from or written to their
// files inside one journal unit, so that the walks of one statement read a
// node once.
//
// Outside a unit, while the process holds the database's shared lock, the
// entries serve the reads of that hold (a query's walks, batch after
// batch): no process writes the files under it.  They are dropped when the
// lock is let go or taken again, and at any write through the engine then.
//
// Invariant: a held entry is the file's content at that node (its first
// len bytes) as long as its generation is current.  It stays so because
// every change made through the index engine is carried into the entry
// (bcwrote), and the entries are dropped together when the unit changes
// (another process may change the files between units: a unit's writer
// holds the exclusive lock throughout), when the journal's count of the
// file's changes shows one made past these calls (through any
// descriptor), when the descriptor names another file, or when the engine
// closes an index file (bcforget).  Files outside the journal, and those
// that a layer under the descriptor interface serves (it keeps its own
// blocks), are not cached.
#include <cstring>
#include <new>
#include <vector>

#include "btree/btint.h"
#include "support/fileio.h"
#include "support/journal.h"

namespace {
constexpr int BCNODES = 512;   // entries (direct-mapped), 256 KB of nodes
constexpr int BCFILES = 8;     // descriptors followed at once

struct bcent {
  int fd = -1;
  int32_t n = -1;
  int64_t gen = 0;  // current when equal to bcgen
  int32_t okkylen = -1;  // passed the node test for this key length (-1 not tested)
  int32_t oknextbn = 0;  // and this node count
  unsigned char img[NODESIZE];
};
struct bcfile {
  int fd;
  uint64_t dev, ino;  // the file it names
  int64_t stamp;      // the file's change count as the entries know it
};

std::vector<bcent> table;  // allocated at the first unit that uses it
int64_t bcgen = 1;
int64_t bcunit = 0;        // the unit the entries belong to (> 0), or the
                           // negated lock count of their shared hold (< 0)
bcfile files[BCFILES];
int nfiles = 0;

void dropall() {
  ++bcgen;
  nfiles = 0;
}

bcent* slotof(int fd, int32_t n) {
  uint32_t h = (static_cast<uint32_t>(n) * 2654435761u) ^ (static_cast<uint32_t>(fd) * 40503u);
  return &table[h % BCNODES];
}

bcent* held(int fd, int32_t n) {
  bcent* e = slotof(fd, n);
  return e->gen == bcgen && e->fd == fd && e->n == n ? e : nullptr;
}
}  // namespace

bool bcvalid(int fd) {
  int64_t u = junit();
  bool hold = false;  // serving a shared hold, not a unit
  if (u == 0) {
    int64_t e = dblkepoch();
    if (e == 0) return false;
    u = -e;
    hold = true;
  }
  if (fio_layered(fd)) return false;
  if (table.empty()) {
    try {
      table.resize(BCNODES);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  if (u != bcunit) {
    dropall();
    bcunit = u;
  }
  int64_t now = hold ? 0 : jstamp(fd);
  uint64_t dev, ino;
  if (now < 0 || fio_ident(fd, &dev, &ino) != 0) return false;
  for (int i = 0; i < nfiles; ++i) {
    if (files[i].fd != fd) continue;
    if (files[i].stamp == now && files[i].dev == dev && files[i].ino == ino) return true;
    dropall();  // changed past the engine: nothing held is trusted
    break;
  }
  if (nfiles == BCFILES) dropall();
  files[nfiles++] = bcfile{fd, dev, ino, now};
  return true;
}

bool bcget(int fd, int32_t n, unsigned char* out, int len) {
  if (!bcvalid(fd)) return false;
  const bcent* e = held(fd, n);
  if (e == nullptr) return false;
  std::memcpy(out, e->img, static_cast<size_t>(len));
  return true;
}

bool bcnodeok(int fd, int32_t n, unsigned char* out, int len, int kylen, int32_t nextbn, bool* passed) {
  *passed = false;
  if (!bcvalid(fd)) return false;
  const bcent* e = held(fd, n);
  if (e == nullptr) return false;
  std::memcpy(out, e->img, static_cast<size_t>(len));
  *passed = e->okkylen == kylen && e->oknextbn <= nextbn;
  return true;
}

void bcpassed(int fd, int32_t n, int kylen, int32_t nextbn) {
  if (!bcvalid(fd)) return;
  if (bcent* e = held(fd, n)) {
    e->okkylen = kylen;
    e->oknextbn = nextbn;
  }
}

void bcput(int fd, int32_t n, const unsigned char* img, int len) {
  if (!bcvalid(fd)) return;
  bcent* e = slotof(fd, n);
  e->fd = fd;
  e->n = n;
  e->gen = bcgen;
  e->okkylen = -1;
  std::memcpy(e->img, img, static_cast<size_t>(len));
}

void bcwrote(int fd, int32_t n, const unsigned char* bytes, int len, int whole, bool valid, bool ok) {
  if (!valid) return;
  if (!ok || bcunit < 0) {  // what reached the file is not known, or a write under a shared hold
    dropall();
    return;
  }
  bcent* e = held(fd, n);
  if (e == nullptr && len == whole) {
    e = slotof(fd, n);
    e->fd = fd;
    e->n = n;
    e->gen = bcgen;
  }
  if (e != nullptr) {
    std::memcpy(e->img, bytes, static_cast<size_t>(len));
    e->okkylen = -1;  // new bytes: tested at their next read
  }
  for (int i = 0; i < nfiles; ++i)
    if (files[i].fd == fd) files[i].stamp = jstamp(fd);
}

void bcforget() { dropall(); }
