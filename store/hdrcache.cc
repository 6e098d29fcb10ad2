// The record-type header cache: min(nrec, 10) slots handed out round
// robin (hdrget), re-read and written back together with the dbstat block
// (hdrread, hdrwrite); the header checks; the free chain (recfree).
//
// Record-type header, 66 bytes at 376 + 66 * (rt - 1):
//   0  long     nextrec   one more than the highest record number used
//   4  long     nlive     live records
//   8  long     perext    records per extent
//   12 long     freehead  most recently deleted record, 0 none
//   16 10 longs extent    extent bases in blocks from the volume base, 0 none
//   56 10 bytes extvol    volume of each extent
//
// Invariants: hdrslot[rt] == s >= 0 exactly when slot s holds rt's header
// (hdrget keeps this when it takes a slot from another type); every header
// in the cache passed hdrbad.
//
// The head image: the bytes from the start of the file to the end of the
// last record-type header, read in one piece, from which hdrread and the
// header reads are served while the database lock is held.  No other
// process writes the file then, and this one writes it only through dwrit,
// which carries every write into the image (headtouch).  It is dropped with
// the checked images (hdrforget): whenever a lock is taken, before the
// loader runs and when the file is closed.
#include <algorithm>
#include <cstring>

#include "include/le.h"
#include "store/dblock.h"
#include "store/recio.h"
#include "store/storeint.h"
#include "support/errlog.h"
#include "support/fileio.h"

unsigned char dbstat[DBSTATSIZE];
int16_t hdrnext = 0;
std::vector<rthdr> hdrtab;

namespace {
constexpr int64_t HDRSPAN = 4096;  // dbstat and a header this close: one read

std::vector<rthdr>& cache = hdrtab;  // the slots
// The last header image of each record type that passed hdrbad, and the
// handle it was read from: the same image again needs no new check (the
// extents it names were inside the file, and the file does not shrink
// under an open handle; hdrforget drops them where the file may have
// changed meanwhile).
struct checked {
  int fd = -1;
  unsigned char img[RTHDRSIZE];
};
std::vector<checked> good;

int64_t hdroff(int16_t rt) { return RTHDROFF + int64_t(RTHDRSIZE) * (rt - 1); }

void usehdr(int16_t rt, const unsigned char* img) {
  if (good.size() <= size_t(rt)) good.resize(size_t(rt) + 1);
  checked& g = good[rt];
  rthdr h;
  rthdr_get(h, img);
  if (g.fd != dbfd || std::memcmp(g.img, img, RTHDRSIZE) != 0) {
    g.fd = -1;
    if (const char* why = hdrbad(rt, h, fio_size(dbfd))) dbdamaged(why);
    g.fd = dbfd;
    std::memcpy(g.img, img, RTHDRSIZE);
  }
  cache[hdrslot[rt]] = h;
}

struct headimg {
  int fd = -1;  // -1: no image
  std::vector<unsigned char> b;
};
headimg head;

int64_t headend() { return hdroff(static_cast<int16_t>(nrec + 1)); }

// Bytes [off, off + n) of the file from the head image, or null when it
// cannot serve them (no lock held, outside it, or it cannot be read whole:
// the caller then reads the file as it would without the image).
const unsigned char* headbytes(int64_t off, int64_t n) {
  if (dbfd <= 0 || dblkmode() == LK_NONE) return nullptr;
  int64_t end = headend();
  if (off < 0 || n < 0 || off + n > end) return nullptr;
  if (head.fd != dbfd) {
    head.b.resize(static_cast<size_t>(end));
    if (fio_pread(dbfd, head.b.data(), end, 0) != end) return nullptr;
    head.fd = dbfd;
  }
  return head.b.data() + off;
}

void rdhdr(int16_t rt) {
  if (const unsigned char* img = headbytes(hdroff(rt), RTHDRSIZE)) {
    usehdr(rt, img);
    return;
  }
  unsigned char img[RTHDRSIZE];
  dread(dbfd, static_cast<int32_t>(hdroff(rt) / 2), img, RTHDRSIZE / 2);
  usehdr(rt, img);
}
}  // namespace

void hdrforget() {
  for (checked& g : good) g.fd = -1;
  head.fd = -1;
}

void headtouch(int fd, int64_t off, const void* buf, int64_t n, int64_t put) {
  if (head.fd < 0 || fd != head.fd) return;
  int64_t end = static_cast<int64_t>(head.b.size());
  if (off >= end || off + n <= 0) return;
  if (put != n) {
    head.fd = -1;
    return;
  }
  int64_t from = std::max<int64_t>(off, 0), to = std::min(off + n, end);
  std::memcpy(head.b.data() + from, static_cast<const unsigned char*>(buf) + (from - off),
              static_cast<size_t>(to - from));
}

const char* hdrbad(int16_t rt, const rthdr& h, int64_t size) {
  if (h.perext < 1) return "records per extent";
  if (h.nextrec < 1 || h.nextrec - 1 > int64_t(NEXTENT) * h.perext) return "next record";
  if (h.nlive < 0 || h.nlive > h.nextrec - 1) return "live records";
  if (h.freehead < 0 || h.freehead > h.nextrec - 1) return "free chain head";
  int64_t span = int64_t(h.perext) * reclen[rt];  // words of one extent
  for (int e = 0; e < NEXTENT; ++e) {
    if (h.extvol[e] < 0 || h.extvol[e] >= NVOL) return "extent volume";
    if (h.extent[e] < 0) return "extent base";
    if (h.extent[e] == 0) continue;
    int64_t start = int64_t(BLOCKWORDS) * (int64_t(h.extent[e]) + volbase[h.extvol[e]]);
    int64_t end = start + span;
    if (2 * start < dictend() || 2 * start > size || end > INT32_MAX) return "extent outside the file";
    if (start < HTLEND && end > HTLSTRT) return "extent over the hash table";
  }
  return nullptr;
}

void hdrinit() {
  cache.assign(std::min<int>(nrec, MAXHDRSLOT), rthdr{});
  hdrnext = 0;
}

int16_t hdrget(int16_t rt) {
  if (hdrslot[rt] != -1) return hdrslot[rt];
  int16_t nslot = static_cast<int16_t>(cache.size());
  if (hdrnext == nslot) hdrnext = 0;
  for (int t = 1; t <= nrec; ++t)
    if (hdrslot[t] == hdrnext) hdrslot[t] = -1;
  hdrslot[rt] = hdrnext++;
  return hdrslot[rt];
}

void hdrread(int16_t rt) {
  hdrget(rt);
  if (const unsigned char* img = headbytes(0, hdroff(rt) + RTHDRSIZE)) {
    std::memcpy(dbstat, img + DBSTATOFF, DBSTATSIZE);
    usehdr(rt, img + hdroff(rt));
    return;
  }
  // dbstat and the header in one read when they lie close together; a
  // short answer falls back to the two reads (and their handling of it).
  int64_t end = hdroff(rt) + RTHDRSIZE;
  if (end - DBSTATOFF <= HDRSPAN) {
    unsigned char span[HDRSPAN];
    int64_t n = end - DBSTATOFF;
    if (fio_pread(dbfd, span, n, DBSTATOFF) == n) {
      std::memcpy(dbstat, span, DBSTATSIZE);
      usehdr(rt, span + (hdroff(rt) - DBSTATOFF));
      return;
    }
  }
  dread(dbfd, DBSTATOFF / 2, dbstat, DBSTATSIZE / 2);
  rdhdr(rt);
}

void hdrwrite(int16_t rt) {
  unsigned char img[RTHDRSIZE];
  rthdr_put(cache[hdrget(rt)], img);
  dwrit(dbfd, DBSTATOFF / 2, dbstat, DBSTATSIZE / 2);
  dwrit(dbfd, static_cast<int32_t>(hdroff(rt) / 2), img, RTHDRSIZE / 2);
}

rthdr& hdrload(int16_t rt) {
  if (hdrslot[rt] == -1) {
    hdrget(rt);
    rdhdr(rt);
  }
  return cache[hdrslot[rt]];
}

bool isdeleted(int16_t rt) {
  unsigned char w[2];
  gett(rt, 1, w, 1);
  return getw16(w) < 0;
}

void recfree(int16_t rt) {
  hdrread(rt);
  rthdr& h = cache[hdrslot[rt]];
  unsigned char buf[4];
  putl32(buf, h.freehead);
  put(rt, 2, buf, 2);
  putw16(buf, static_cast<int16_t>(-rt));
  put(rt, 1, buf, 1);
  h.freehead = curec[rt];
  h.nlive -= 1;
  hdrwrite(rt);
}
