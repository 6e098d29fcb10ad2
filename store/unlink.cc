// Taking a record out of the member chains it belongs to (unlinkall) and
// the surgery on one chain (u_unlk).
//
// Link areas (six words, store/recio.h):
//   owner area at lnktab word 4: +0 first member, +2 last member, +4 count
//   member area at lnktab word 5: +0 next, +2 previous, +4 owner (<= 0: none)
// Invariant kept by u_unlk: after it, the owner's first / last / count and
// the neighbours' next / previous describe the chain without the member;
// the member's own area is left as it was, and the current records of the
// owner and member types are those of the call.
#include <cstdint>

#include "include/dict.h"
#include "include/le.h"
#include "store/changes.h"
#include "store/recio.h"
#include "support/errlog.h"

namespace {
int32_t getlong(int16_t rt, int16_t w) {
  unsigned char b[4];
  gett(rt, w, b, 2);
  return getl32(b);
}

void putlong(int16_t rt, int16_t w, int32_t v) {
  unsigned char b[4];
  putl32(b, v);
  put(rt, w, b, 2);
}
}  // namespace

void unlinkall(int16_t rt) {
  if (rt < 1 || rt > nrec || lnkfirst[rt] == 0) return;
  int end = nlink + 1;
  for (int n = rt + 1; n <= nrec + 1; ++n)
    if (lnkfirst[n] != 0) {
      end = lnkfirst[n];
      break;
    }
  for (int l = lnkfirst[rt]; l < end && l <= nlink; ++l)
    u_unlk(lnktab[l].l_owner, lnktab[l].l_memfld);
}

void u_unlk(int16_t o, int16_t f) {
  int16_t t = fldtab[f].f_rt;
  int32_t keptm = loc(t, nullptr);
  int32_t kepto = loc(o, nullptr);
  const lnkent* link = nullptr;
  for (int l = 1; l <= nlink && link == nullptr; ++l)
    if (lnktab[l].l_memfld == f && lnktab[l].l_owner == o) link = &lnktab[l];
  if (link == nullptr) error("u_unlk", -1);
  const int16_t mem = link->l_memoff, own = link->l_ownoff;

  unsigned char area[12];
  gett(t, mem, area, 6);
  int32_t next = getl32(area), prev = getl32(area + 4), owner = getl32(area + 8);
  if (owner <= 0) {
    rloc(o, kepto);
    return;
  }
  rloc(o, owner);
  putlong(o, static_cast<int16_t>(own + 4), getlong(o, static_cast<int16_t>(own + 4)) - 1);
  if (prev == 0) {
    putlong(o, own, next);
    if (next != 0) {
      rloc(t, next);
      putlong(t, static_cast<int16_t>(mem + 2), 0);
    }
  } else {
    rloc(t, prev);
    putlong(t, mem, next);
    if (next != 0) {
      rloc(t, next);
      putlong(t, static_cast<int16_t>(mem + 2), prev);
    }
  }
  if (next == 0) {
    rloc(o, owner);
    putlong(o, static_cast<int16_t>(own + 2), prev);
  }
  rloc(o, kepto);
  rloc(t, keptm);
}
