// Reading one field of the current record: straight from the file
// (gfield, which honours the read locks) or from the read-ahead window
// (bgfield, after bsetloc).
#include "store/field.h"

#include <cstring>
#include <new>
#include <vector>

#include "include/dict.h"
#include "include/le.h"
#include "include/types.h"
#include "store/recio.h"
#include "support/errlog.h"

namespace {
// The null value of a field in storage form.
void setnull(int16_t f, void* out, size_t sz) {
  std::memset(out, 0, sz);
  if (fldtab[f].f_typ == T_DATE) putw16(out, NULLDATE);
}

constexpr size_t FIELDWORK = 512;  // bytes of a field read in place; wider ones get a heap area

// Work area of fieldsize + 1 bytes (whole words): the small one given
// when it is large enough, else w.  Null when memory runs out.
unsigned char* workarea(std::vector<unsigned char>& w, unsigned char* small, size_t sz) {
  if (sz + 2 <= FIELDWORK) return small;
  try {
    w.assign(sz + 2, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return w.data();
}
}  // namespace

int16_t gfield(int16_t f, void* out) {
  std::vector<unsigned char> work;
  unsigned char small[FIELDWORK];
  dbopen("file.db", 0);
  if (f < 0 || f > nfld) uerror("illegal field number *gfield*", f);
  size_t sz = static_cast<size_t>(fieldsize(f));
  unsigned char* w = workarea(work, small, sz);
  if (w == nullptr) error("Insufficient space to hold field in gfield", 0);
  const fldent& e = fldtab[f];
  int32_t r = loc(e.f_rt, nullptr);
  if (r == -1 || rdlock[f] != 0) {
    setnull(f, out, sz);
    return static_cast<int16_t>(-rdlock[f]);
  }
  gett(e.f_rt, e.f_off, w, static_cast<int16_t>((sz + 1) / 2));
  std::memcpy(out, w, sz);
  return 0;
}

void bgfield(int16_t f, void* out) {
  std::vector<unsigned char> work;
  unsigned char small[FIELDWORK];
  if (f < 0 || f > nfld) uerror("illegal field number *bgfield*", f);
  size_t sz = static_cast<size_t>(fieldsize(f));
  unsigned char* w = workarea(work, small, sz);
  if (w == nullptr) error("Insufficient memory to hold field in bgfield", 0);
  const fldent& e = fldtab[f];
  int16_t rt = e.f_rt;
  int64_t words = (int64_t(sz) + 1) / 2;
  // The window must hold the field (bsetloc guarantees it for its record).
  int64_t from = rt >= 1 && rt <= nrec ? int64_t(physaddr[rt]) + e.f_off - 1 : -1;
  if (ubuf == nullptr || bufend < 0 || from < bufstart || from + words > bufend)
    error("bgfield", -1);
  std::memcpy(w, ubuf + 2 * (from - bufstart), static_cast<size_t>(2 * words));
  std::memcpy(out, w, sz);
}
