// The read-ahead window over one extent (bsetloc, iniubuf, ubufdrop):
// sequential scans read up to 8 KB of records at once through a second
// handle of the database file instead of one record at a time.
//
// Invariants: bufend == -1 or the window holds the words [bufstart,
// bufend) of volume bufvol, bufstart a multiple of 256; a hit needs the
// whole record inside the window.
#include <fcntl.h>
#include <vector>

#include "include/dict.h"
#include "store/field.h"
#include "store/recio.h"
#include "store/storeint.h"
#include "support/errlog.h"
#include "support/fileio.h"

unsigned char* ubuf = nullptr;
int ubufsize = 0;
int16_t bufvol = 0;
int32_t bufstart = 0, bufend = -1;
int dupfd[NVOL];
bool ubufexact = false;

namespace {
constexpr int UBUFOWN = UBUFMIN + 2;  // bytes of the buffer made here
std::vector<unsigned char> ownbuf;
}  // namespace

void iniubuf(void* p, int size) {
  if (ubuf != nullptr) return;
  if (p != nullptr) {
    if (size < UBUFMIN) uerror("Buffer size too small *iniubuf*", static_cast<int16_t>(size));
    ubuf = static_cast<unsigned char*>(p);
    ubufsize = size / UBUFALIGN * UBUFALIGN;
  } else {
    ownbuf.assign(UBUFOWN, 0);
    ubuf = ownbuf.data();
    ubufsize = UBUFMIN;
  }
  bufend = -1;
  ubufexact = false;
}

void ubufdrop() {
  bufend = -1;
  ubufexact = false;
  recdrop();
}

void ubufclose() {
  for (int& d : dupfd) {
    if (d > 0) fio_close(d);
    d = 0;
  }
  bufend = -1;
  ubufexact = false;
  recdrop();
  recviewclose();
}

void bsetloc(int16_t rt, int32_t r) {
  if (rt < 0) {
    // The file may change while it is closed (the loader runs): the
    // window is emptied together with the handle.
    ubufclose();
    return;
  }
  dbopen("file.db", 0);
  chkrt(rt, "bsetloc");
  if (ubuf == nullptr) iniubuf(nullptr, 0);
  rloc(rt, r);
  int32_t a;
  int16_t v = recphys(rt, r, &a);
  if (bufend >= 0 && a >= bufstart && int64_t(a) + reclen[rt] <= bufend && v == bufvol) return;
  if (dupfd[v] == 0) {
    int d = fcntl(volfd[v], F_DUPFD_CLOEXEC, 3);
    if (d < 0) error("bsetloc", -1);
    dupfd[v] = d;
  }
  bufvol = v;
  bufstart = a / BLOCKWORDS * BLOCKWORDS;
  bufend = -1;
  ubufexact = false;
  const rthdr& h = hdrcached(rt);
  int64_t k = h.perext - (r - 1) % h.perext;
  int64_t n = (2 * k * reclen[rt] + 2 * int64_t(a - bufstart) + UBUFALIGN) & ~int64_t(UBUFALIGN - 1);
  if (n > ubufsize) n = ubufsize;
  int64_t got = fio_pread(dupfd[v], ubuf, n, 2 * int64_t(bufstart));
  if (got < 2 * (int64_t(reclen[rt]) + a - bufstart))
    error("bsetloc", static_cast<int16_t>(got < 0 ? -1 : got));
  bufend = static_cast<int32_t>(bufstart + got / 2);
  ubufexact = true;
}
