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

// Work area of fieldsize + 1 bytes (whole words).
bool workarea(std::vector<unsigned char>& w, size_t sz) {
  try {
    w.assign(sz + 2, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
}  // namespace

int16_t gfield(int16_t f, void* out) {
  std::vector<unsigned char> work;
  dbopen("file.db", 0);
  if (f < 0 || f > nfld) uerror("illegal field number *gfield*", f);
  size_t sz = static_cast<size_t>(fieldsize(f));
  if (!workarea(work, sz)) error("Insufficient space to hold field in gfield", 0);
  const fldent& e = fldtab[f];
  int32_t r = loc(e.f_rt, nullptr);
  if (r == -1 || rdlock[f] != 0) {
    setnull(f, out, sz);
    return static_cast<int16_t>(-rdlock[f]);
  }
  gett(e.f_rt, e.f_off, work.data(), static_cast<int16_t>((sz + 1) / 2));
  std::memcpy(out, work.data(), sz);
  return 0;
}

void bgfield(int16_t f, void* out) {
  std::vector<unsigned char> work;
  if (f < 0 || f > nfld) uerror("illegal field number *bgfield*", f);
  size_t sz = static_cast<size_t>(fieldsize(f));
  if (!workarea(work, sz)) error("Insufficient memory to hold field in bgfield", 0);
  const fldent& e = fldtab[f];
  int16_t rt = e.f_rt;
  int64_t words = (int64_t(sz) + 1) / 2;
  // The window must hold the field (bsetloc guarantees it for its record).
  int64_t from = rt >= 1 && rt <= nrec ? int64_t(physaddr[rt]) + e.f_off - 1 : -1;
  if (ubuf == nullptr || bufend < 0 || from < bufstart || from + words > bufend)
    error("bgfield", -1);
  std::memcpy(work.data(), ubuf + 2 * (from - bufstart), static_cast<size_t>(2 * words));
  std::memcpy(out, work.data(), sz);
}
