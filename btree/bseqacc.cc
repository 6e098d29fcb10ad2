// Sequential access through the read-ahead window (bseqacc): the order of
// tries of seqacc, each record positioned with bsetloc and its word 1 read
// from the window instead of the file.
#include "btree/btaccess.h"
#include "include/dict.h"
#include "include/le.h"
#include "store/field.h"
#include "store/recio.h"
#include "store/select.h"

namespace {
bool livewd(int16_t rt, int32_t r) {
  bsetloc(rt, r);
  int64_t at = int64_t(physaddr[rt]) - bufstart;  // bsetloc keeps the record in the window
  return getw16(ubuf + 2 * at) > 0;
}
}  // namespace

int16_t bseqacc(int16_t rt, int16_t mode) {
  dbopen("file.db", 0);
  chkrt(rt, "bseqacc");
  int32_t saved = loc(rt, nullptr);
  switch (mode) {
    case SQ_FIRST:
      hdrread(rt);
      for (int32_t r = 1; r < hdrcached(rt).nextrec; ++r)
        if (livewd(rt, r)) return 0;
      break;
    case SQ_LAST:
      hdrread(rt);
      for (int32_t r = hdrcached(rt).nextrec - 1; r >= 1; --r)
        if (livewd(rt, r)) return 0;
      break;
    case SQ_NEXT: {
      if (saved <= 0) break;
      bool reread = false;
      for (int32_t r = saved + 1;;) {
        if (r >= hdrcached(rt).nextrec) {
          if (reread) break;
          hdrread(rt);  // records may have been added meanwhile
          reread = true;
          continue;
        }
        if (livewd(rt, r)) return 0;
        ++r;
      }
      break;
    }
    case SQ_PREV:
      for (int32_t r = saved - 1; saved > 0 && r >= 1; --r)
        if (livewd(rt, r)) return 0;
      break;
    default:
      break;
  }
  rloc(rt, saved);
  return -1;
}
