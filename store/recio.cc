// The current-record register (loc, rloc), word-range reads and writes of
// the current record (gett, put), record addresses (recphys), the raw
// word-addressed I/O under them (dread, dwrit) and the record image cache
// of gett (recdrop).
//
// Record image cache: per record type the image of the record last read by
// gett (with the records after it when they are read in order), read whole
// at once so that the next fields of the same record cost no read.
// Invariant: an image is valid (fd >= 0) only while it equals the file's
// words at (fd, a ...): dwrit copies what it wrote into every image its
// range touches (or drops the image when the write fell short), and
// recdrop (called wherever the read-ahead window is dropped or its handle
// closed: a lock taken, the database closed, the loader run) drops them all,
// and with them what the header cache knows to be checked.  A record that
// lies in the read-ahead window is taken from there while the window is
// exact (ubufexact: as read, no write of this process fell into it since).
#include "store/recio.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "store/dblock.h"
#include "store/field.h"
#include "store/storeint.h"
#include "support/errlog.h"
#include "support/fileio.h"

void locbad(int16_t rt) {
  chkrt(rt, "loc");
  std::abort();  // chkrt reports and ends the run
}

void rlocbad() { error("rloc", -1); }

namespace {
// The checks of gett and put, in order, each overriding the previous.
int16_t rangecode(int16_t rt, int16_t w, int16_t n) {
  int16_t code = 0;
  bool rtok = rt >= 1 && rt <= nrec;
  if (!rtok) code = -1;
  if (w < 1) code = -2;
  if (n < 1 || (rtok && int32_t(w) + n - 1 > reclen[rt])) code = -3;
  if (rtok && curec[rt] <= 0) code = -4;
  return code;
}

[[noreturn]] void rangefail(const char* op, int16_t rt, int16_t w, int16_t n, int16_t code) {
  char note[80];
  std::snprintf(note, sizeof note, "%s (rnum=%d, offset=%d, words=%d)", op, rt, w, n);
  error(note, code);
}
}  // namespace

namespace {
// ---- The block cache of a query ----------------------------------------------
// While a query's shared lock is held no process writes the database file,
// so records read out of order (through an index, a member chain, the
// record numbers of a sorted result) are taken from whole blocks of the
// file kept here: up to RCMAX bytes in blocks of RCBLOCK, the block held
// longest given up first.  Emptied by recdrop; a write of this process
// drops the blocks it touches.
constexpr int RCBLOCK = 4096;
constexpr int64_t RCMAX = int64_t(32) << 20;
constexpr int32_t RCSLOTS = static_cast<int32_t>(RCMAX / RCBLOCK);

constexpr size_t RCCHUNK = size_t(2) << 20;  // slots are carved from chunks of this size
constexpr int32_t RCPERCHUNK = static_cast<int32_t>(RCCHUNK / RCBLOCK);

struct rcslot {
  int64_t blk = -1;  // block number held, -1 none
  int64_t len = 0;   // bytes that arrived (short at the end of the file)
  unsigned char* b = nullptr;
};
struct chunkfree {
  void operator()(unsigned char* p) const { std::free(p); }
};
struct rcache {
  int fd = -1;
  std::vector<int32_t> at;  // slot of each block number, -1 none
  std::vector<rcslot> slots;
  int32_t hand = 0;         // the next slot given up when all are taken
  std::vector<std::unique_ptr<unsigned char, chunkfree>> chunks;
};
rcache rc;

// Room for one more slot, null when memory runs out.  Chunks are aligned
// and marked for large pages, so that filling the cache costs a few page
// faults rather than one per block.
unsigned char* rcroom() {
  size_t n = rc.slots.size();
  if (n % RCPERCHUNK == 0) {
    void* p = std::aligned_alloc(RCCHUNK, RCCHUNK);
    if (p == nullptr) return nullptr;
    madvise(p, RCCHUNK, MADV_HUGEPAGE);  // a hint: without it the pages come one by one
    rc.chunks.emplace_back(static_cast<unsigned char*>(p));
  }
  return rc.chunks.back().get() + (n % RCPERCHUNK) * RCBLOCK;
}

void rcdrop() {
  for (rcslot& sl : rc.slots) {
    if (sl.blk >= 0) rc.at[size_t(sl.blk)] = -1;
    sl.blk = -1;
  }
  rc.fd = -1;
}

void rcforget(int64_t b) {
  if (b < 0 || size_t(b) >= rc.at.size() || rc.at[size_t(b)] < 0) return;
  rc.slots[size_t(rc.at[size_t(b)])].blk = -1;
  rc.at[size_t(b)] = -1;
}

// Bytes [off, off + n) of fd from the block cache, or null when it cannot
// serve them (no shared lock, not the database file, two blocks, a block
// that cannot be read, the end of the file).
const unsigned char* rcget(int fd, int64_t off, int64_t n) {
  if (fd <= 0 || fd != dbfd || off < 0 || n < 1 || dblkmode() != LK_SHARED) return nullptr;
  int64_t b = off / RCBLOCK;
  if ((off + n - 1) / RCBLOCK != b) return nullptr;
  if (rc.fd != fd) {
    rcdrop();
    rc.fd = fd;
  }
  if (size_t(b) >= rc.at.size()) rc.at.resize(size_t(b) + 1, -1);
  int32_t s = rc.at[size_t(b)];
  if (s < 0) {
    unsigned char* room = static_cast<int32_t>(rc.slots.size()) < RCSLOTS ? rcroom() : nullptr;
    if (room != nullptr) {
      rc.slots.emplace_back();
      rc.slots.back().b = room;
      s = static_cast<int32_t>(rc.slots.size()) - 1;
    } else if (rc.slots.empty()) {
      return nullptr;
    } else {
      s = rc.hand;
      rc.hand = (rc.hand + 1) % static_cast<int32_t>(rc.slots.size());
      rcforget(rc.slots[size_t(s)].blk);
    }
    rcslot& sl = rc.slots[size_t(s)];
    int64_t got = fio_pread(fd, sl.b, RCBLOCK, b * RCBLOCK);
    if (got < 0) return nullptr;
    sl.blk = b;
    sl.len = got;
    rc.at[size_t(b)] = s;
  }
  const rcslot& sl = rc.slots[size_t(s)];
  int64_t in = off - b * RCBLOCK;
  if (in + n > sl.len) return nullptr;
  return sl.b + in;
}

// ---- The record images of gett ---------------------------------------------------
constexpr int RECIMGMAX = 4096;  // words: longer records are read field by field
constexpr int RECWINWORDS = 8192;  // read-ahead of a run of consecutive records

struct recimg {
  int fd = -1;        // -1: no image
  int32_t a = 0;      // first word held
  int32_t words = 0;  // words held
  int32_t next = -1;  // the record after the last one read: a read there reads ahead
  std::vector<unsigned char> img;
};
std::vector<recimg> imgs;  // by record type

// The image of the record at (fd, a) of rt, or null when it cannot be
// had whole (the caller then reads the words it needs directly).  A read
// of the record that follows the one read last reads a window of the
// records after it too, so that a pass in record order reads block-wise.
const unsigned char* recimage(int16_t rt, int fd, int32_t a) {
  int32_t words = reclen[rt];
  if (words < 1 || words > RECIMGMAX || a < 0) return nullptr;
  // A record of the read-ahead window while the window equals the file.
  if (ubufexact && bufend >= 0 && a >= bufstart && int64_t(a) + words <= bufend && fd == volfd[bufvol])
    return ubuf + 2 * size_t(a - bufstart);
  if (imgs.size() <= size_t(rt)) imgs.resize(size_t(rt) + 1);
  recimg& m = imgs[rt];
  if (m.fd == fd && a >= m.a && int64_t(a) + words <= int64_t(m.a) + m.words) {
    m.next = a + words;
    return m.img.data() + 2 * size_t(a - m.a);
  }
  if (const unsigned char* p = rcget(fd, 2 * int64_t(a), 2 * int64_t(words))) return p;
  bool ahead = m.fd == fd && a == m.next;
  int32_t want = ahead ? std::max(words, RECWINWORDS / words * words) : words;
  m.fd = -1;
  m.img.resize(2 * size_t(want));
  int64_t got = fio_pread(fd, m.img.data(), 2 * int64_t(want), 2 * int64_t(a));
  m.next = a + words;
  if (got < 2 * int64_t(words)) return nullptr;
  m.fd = fd;
  m.a = a;
  m.words = static_cast<int32_t>(got / 2);
  return m.img.data();
}

// After a write of n words at (fd, a): the images it overlaps take the
// words written when all of them were written (put == 2 * n bytes), and
// are dropped otherwise.
void imgtouch(int fd, int32_t a, const void* buf, int n, int64_t put) {
  if (fd == rc.fd && n > 0)
    for (int64_t b = 2 * int64_t(a) / RCBLOCK; b <= (2 * (int64_t(a) + n) - 1) / RCBLOCK; ++b) rcforget(b);
  if (ubufexact && bufend >= 0 && fd == volfd[bufvol] && int64_t(a) < bufend && int64_t(a) + n > bufstart)
    ubufexact = false;  // the window keeps what it read; gett no longer takes it
  for (recimg& m : imgs) {
    if (m.fd != fd || int64_t(a) >= int64_t(m.a) + m.words || int64_t(m.a) >= int64_t(a) + n) continue;
    if (put != 2 * int64_t(n)) {
      m.fd = -1;
      continue;
    }
    int64_t from = std::max<int64_t>(a, m.a), to = std::min<int64_t>(int64_t(a) + n, int64_t(m.a) + m.words);
    std::memcpy(m.img.data() + 2 * (from - m.a), static_cast<const unsigned char*>(buf) + 2 * (from - a),
                static_cast<size_t>(2 * (to - from)));
  }
}
}  // namespace

void recdrop() {
  for (recimg& m : imgs) m.fd = -1;
  rcdrop();
  hdrforget();
}

void gett(int16_t rt, int16_t w, void* buf, int16_t n) {
  if (int16_t code = rangecode(rt, w, n)) rangefail("gett", rt, w, n, code);
  int32_t a;
  int16_t v = recphys(rt, curec[rt], &a);
  if (const unsigned char* img = recimage(rt, volfd[v], a)) {
    std::memcpy(buf, img + 2 * size_t(w - 1), 2 * size_t(n));
    return;
  }
  dread(volfd[v], a + w - 1, buf, n);
}

void put(int16_t rt, int16_t w, const void* buf, int16_t n) {
  if (int16_t code = rangecode(rt, w, n)) rangefail("put", rt, w, n, code);
  int32_t a;
  int16_t v = recphys(rt, curec[rt], &a);
  dwrit(volfd[v], a + w - 1, buf, n);
}

int16_t recphys(int16_t rt, int32_t r, int32_t* out) {
  if (rt < 1 || rt > nrec) error("recphys", -1);
  bool cur = r == curec[rt];
  if (cur && physaddr[rt] != 0) {
    *out = physaddr[rt];
    return physvol[rt];
  }
  const rthdr* h = &hdrcached(rt);
  if (r < 1) error("recphys", -2);
  int32_t e = (r - 1) / h->perext;
  if (e >= NEXTENT) error("recphys", -2);
  if (h->extent[e] == 0) {
    // Another program (the loader) may have allocated the extent since.
    hdrread(rt);
    h = &hdrcached(rt);
    if (h->extent[e] == 0) error("recphys", -2);
  }
  int32_t i = (r - 1) % h->perext;
  int16_t v = h->extvol[e];
  // In range: hdrbad keeps every allocated extent inside the file.
  int64_t a = int64_t(reclen[rt]) * i + int64_t(BLOCKWORDS) * (int64_t(h->extent[e]) + volbase[v]);
  *out = static_cast<int32_t>(a);
  if (cur) {
    physaddr[rt] = *out;
    physvol[rt] = v;
  }
  return v;
}

int dread(int fd, int32_t a, void* buf, int n) {
  int64_t got = n > 0 && a >= 0 ? fio_pread(fd, buf, 2 * int64_t(n), 2 * int64_t(a)) : -1;
  if (got <= 0) {
    char note[80];
    std::snprintf(note, sizeof note, "(dread) fd: %d addr: %ld nwrds %d", fd, long(a), n);
    error(note, static_cast<int16_t>(got));
  }
  // A short read is accepted; what did not arrive reads as zero.
  if (got < 2 * int64_t(n))
    std::memset(static_cast<char*>(buf) + got, 0, static_cast<size_t>(2 * int64_t(n) - got));
  return static_cast<int>(got);
}

int dwrit(int fd, int32_t a, const void* buf, int n) {
  int64_t put = n > 0 && a >= 0 ? fio_pwrite(fd, buf, 2 * int64_t(n), 2 * int64_t(a)) : -1;
  imgtouch(fd, a, buf, n, put);
  if (n > 0 && a >= 0) headtouch(fd, 2 * int64_t(a), buf, 2 * int64_t(n), put);
  if (put <= 0) {
    char note[80];
    std::snprintf(note, sizeof note, "(dwrit) fd:%d addr:%ld", fd, 2 * long(a));
    error(note, static_cast<int16_t>(put));
  }
  return static_cast<int>(put);
}
