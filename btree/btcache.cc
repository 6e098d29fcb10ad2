// The clean node cache of the index engine (bcvalid, bcget, bcput,
// bcwrote, bcforget, bcnodeok, bcpassed): index nodes and header images as
// read from or written to their files inside one journal unit, so that the
// walks of one statement read a node once; sets of BCWAYS entries, the
// least used of a set making room.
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
constexpr int BCNODES = 512;   // entries, 256 KB of nodes
constexpr int BCWAYS = 4;      // entries a node may take (the least used of them goes)
constexpr int BCFILES = 8;     // descriptors followed at once

struct bcent {
  int fd = -1;
  int32_t n = -1;
  int64_t gen = 0;  // current when equal to bcgen
  int32_t okkylen = -1;  // passed the node test for this key length (-1 not tested)
  int32_t oknextbn = 0;  // and this node count
  uint64_t used = 0;     // tick of its last use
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

uint64_t tick = 0;

// The first of the BCWAYS entries node n of fd may take.
bcent* setof(int fd, int32_t n) {
  uint32_t h = (static_cast<uint32_t>(n) * 2654435761u) ^ (static_cast<uint32_t>(fd) * 40503u);
  return &table[(h >> 8) % (BCNODES / BCWAYS) * BCWAYS];
}

bcent* held(int fd, int32_t n) {
  bcent* e = setof(fd, n);
  for (int w = 0; w < BCWAYS; ++w)
    if (e[w].gen == bcgen && e[w].fd == fd && e[w].n == n) {
      e[w].used = ++tick;
      return &e[w];
    }
  return nullptr;
}

// The entry for node n of fd: its own, else a free one or the least used
// of its set, taken for it (image not yet set).
bcent* slotof(int fd, int32_t n) {
  if (bcent* e = held(fd, n)) return e;
  bcent* e = setof(fd, n);
  bcent* pick = e;
  for (int w = 0; w < BCWAYS; ++w) {
    if (e[w].gen != bcgen) {
      pick = &e[w];
      break;
    }
    if (e[w].used < pick->used) pick = &e[w];
  }
  pick->fd = fd;
  pick->n = n;
  pick->gen = bcgen;
  pick->okkylen = -1;
  pick->used = ++tick;
  return pick;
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
  if (e == nullptr && len == whole) e = slotof(fd, n);
  if (e != nullptr) {
    std::memcpy(e->img, bytes, static_cast<size_t>(len));
    e->okkylen = -1;  // new bytes: tested at their next read
  }
  for (int i = 0; i < nfiles; ++i)
    if (files[i].fd == fd) files[i].stamp = jstamp(fd);
}

void bcforget() { dropall(); }
