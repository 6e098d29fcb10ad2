// The current-record register (loc, rloc), word-range reads and writes of
// the current record (gett, put), record addresses (recphys), the raw
// word-addressed I/O under them (dread, dwrit), the record image cache of
// gett (recdrop) and the view of the database file (recviewclose,
// recprefetch).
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
//
// The view: a hold of the shared lock that keeps reading single records
// the images do not have (an index range, a link chain, records fetched
// by number at random) takes them from a read-only mapping of the
// database file instead of a read each (recread); records read in order
// keep coming a window at a time from the file.  The mapping shows the
// file's own bytes (it shares the file's pages), and while the shared
// lock is held no process changes the file, nor this one (its changes are
// made under the exclusive lock, where the view is not used).  Its size is
// confirmed once per hold, a copy whose page is gone (the file cut short
// outside the lock protocol) falls back to a read of the file, and it is
// given up with the handle it maps (recviewclose, or a new open of the
// database).  Every read taken from it is still a read of the I/O
// interface, of no bytes, so that fault injection and crash points count
// and fail it as any other.
#include "store/recio.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/dblock.h"
#include "store/dbopen.h"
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
// The view of the database file.  Its first touch of each part of the
// file costs a page fault (as much as a few reads), so a hold makes it
// only after reading single records numbering half the file's parts of
// VIEWPART bytes (at least VIEWAFTER, at most VIEWMOST): about where the
// faults of a walk spread over the file begin to be made good.
constexpr int VIEWAFTER = 32;          // reads of a hold before the file's size is asked
constexpr int64_t VIEWPART = 65536;    // bytes mapped by one fault (the kernel's fault-around)
constexpr int VIEWSHARE = 2;
constexpr int VIEWMOST = 4096;         // reads needed at most, whatever the size

struct dbview {
  int fd = -1;                // the handle mapped, -1: none
  int32_t opens = -1;         // dbopens when it was mapped
  unsigned char* p = nullptr;
  int64_t size = 0;           // bytes mapped
  int64_t size_ok = 0;        // the file's size in this hold (0: not known)
  int64_t epoch = 0;          // the hold counted in
  int reads = 0;              // reads of that hold (INT_MIN: no view in it)
  int need = 0;               // reads before the view is made in that hold
  int64_t size_seen = 0;      // the file's size as asked in that hold (0: not yet)
};
dbview view;

void viewunmap() {
  if (view.p != nullptr) munmap(view.p, static_cast<size_t>(view.size));
  view.p = nullptr;
  view.fd = -1;
  view.size = 0;
  view.size_ok = 0;
}

// A copy from the view that finds its page gone (the file cut short by a
// process outside the lock protocol) raises SIGBUS: the handler returns to
// the copy, which gives the view up for the hold and reads the file, and
// the short read is reported as any other.  A SIGBUS anywhere else goes to
// the disposition the handler replaced.
sigjmp_buf busjmp;
volatile sig_atomic_t incopy = 0;
struct sigaction oldbus;
bool bushooked = false;

void onbus(int sig, siginfo_t* si, void* ctx) {
  if (incopy != 0) {
    incopy = 0;
    siglongjmp(busjmp, 1);
  }
  sigaction(SIGBUS, &oldbus, nullptr);
  bushooked = false;
  // A fault happens again, there, when the instruction is retried; a
  // signal sent by a process (no fault code) is sent again.
  if (si == nullptr || si->si_code <= 0) raise(sig);
  (void)ctx;
}

void hookbus() {
  if (bushooked) return;
  struct sigaction sa {};
  sa.sa_sigaction = onbus;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;  // left by siglongjmp: not blocked after
  sigemptyset(&sa.sa_mask);
  bushooked = sigaction(SIGBUS, &sa, &oldbus) == 0;
}

// The mapping of fd for the current shared hold, or false when there is
// none to be had (no shared hold, not the database handle, too few reads
// yet, a layer over the handle, or the file cannot be mapped).
bool viewready(int fd) {
  int64_t ep = dblkepoch();
  if (ep == 0 || fd <= 0 || fd != dbfd) return false;
  if (view.epoch != ep) {
    view.epoch = ep;
    view.reads = 0;
    view.need = VIEWAFTER;
    view.size_ok = 0;
    view.size_seen = 0;
  }
  if (view.size_ok > 0 && view.fd == fd && view.opens == dbopens) return true;
  if (view.reads < view.need) {
    ++view.reads;
    return false;
  }
  if (view.size_seen == 0) {
    // No process changes the file's size under the hold: asked once.
    int64_t size = fio_size(fd);
    if (size <= 0 || uint64_t(size) > SIZE_MAX) {
      view.reads = INT_MIN;
      return false;
    }
    view.size_seen = size;
    int64_t need = std::min<int64_t>(VIEWMOST, size / (VIEWPART * VIEWSHARE));
    if (need > view.reads) {
      view.need = static_cast<int>(need);
      return false;
    }
  }
  view.reads = INT_MIN;  // one attempt per hold
  if (fio_layered(fd)) return false;
  int64_t size = view.size_seen;
  if (view.p != nullptr && (view.fd != fd || view.opens != dbopens || view.size != size)) viewunmap();
  if (view.p == nullptr) {
    void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    view.p = static_cast<unsigned char*>(p);
    hookbus();
    view.fd = fd;
    view.opens = dbopens;
    view.size = size;
  }
  view.size_ok = size;
  return true;
}

// fio_pread of the record images: from the view when it serves (the same
// count of bytes, short at the end of the file), from the file otherwise.
int64_t recread(int fd, void* buf, int64_t n, int64_t off) {
  if (n > 0 && off >= 0 && viewready(fd) && off < view.size_ok && bushooked) {
    unsigned char none;
    if (fio_pread(fd, &none, 0, off) != 0) return -1;
    int64_t got = std::min(n, view.size_ok - off);
    if (sigsetjmp(busjmp, 0) != 0) {
      view.size_ok = 0;  // not again in this hold (reads stays INT_MIN)
      viewunmap();
      return fio_pread(fd, buf, n, off);
    }
    incopy = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(buf, view.p + off, static_cast<size_t>(got));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    incopy = 0;
    return got;
  }
  return fio_pread(fd, buf, n, off);
}

// The record images of gett.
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
  bool ahead = m.fd == fd && a == m.next;
  int32_t want = ahead ? std::max(words, RECWINWORDS / words * words) : words;
  m.fd = -1;
  m.img.resize(2 * size_t(want));
  // A window ahead is one read for many records: only the single records
  // of a walk at random go to the view (and count towards making it).
  int64_t got = ahead ? fio_pread(fd, m.img.data(), 2 * int64_t(want), 2 * int64_t(a))
                      : recread(fd, m.img.data(), 2 * int64_t(want), 2 * int64_t(a));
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

void recviewclose() { viewunmap(); }

void recprefetch(int16_t rt, int32_t r) {
  if (view.size_ok == 0 || view.epoch != dblkepoch() || view.opens != dbopens) return;
  if (rt < 1 || rt > nrec || r < 1 || hdrslot[rt] == -1) return;
  const rthdr& h = hdrtab[hdrslot[rt]];
  int32_t e = (r - 1) / h.perext;
  if (e >= NEXTENT || h.extent[e] == 0 || volfd[h.extvol[e]] != view.fd) return;
  int64_t off = 2 * (int64_t(reclen[rt]) * ((r - 1) % h.perext) +
                     int64_t(BLOCKWORDS) * (int64_t(h.extent[e]) + volbase[h.extvol[e]]));
  if (off >= 0 && off < view.size_ok) __builtin_prefetch(view.p + off);
}

void recdrop() {
  for (recimg& m : imgs) m.fd = -1;
  hdrforget();
}

void gett(int16_t rt, int16_t w, void* buf, int16_t n) {
  // The checks of rangecode in one test; its code only for the report.
  if (rt < 1 || rt > nrec || w < 1 || n < 1 || int32_t(w) + n - 1 > reclen[rt] || curec[rt] <= 0)
    rangefail("gett", rt, w, n, rangecode(rt, w, n));
  int32_t a = physaddr[rt];
  int16_t v = a != 0 ? physvol[rt] : recphys(rt, curec[rt], &a);
  if (const unsigned char* img = recimage(rt, volfd[v], a)) {
    std::memcpy(buf, img + 2 * size_t(w - 1), 2 * size_t(n));
    return;
  }
  dread(volfd[v], a + w - 1, buf, n);
}

void put(int16_t rt, int16_t w, const void* buf, int16_t n) {
  if (rt < 1 || rt > nrec || w < 1 || n < 1 || int32_t(w) + n - 1 > reclen[rt] || curec[rt] <= 0)
    rangefail("put", rt, w, n, rangecode(rt, w, n));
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
