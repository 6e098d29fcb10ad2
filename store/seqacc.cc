// Sequential access in record-number order (seqacc) and the live-record
// count of a record type (getnrec).  A record is live when its word 1 is
// positive; a search that finds none restores the current record.
#include "include/dict.h"
#include "include/le.h"
#include "store/recio.h"
#include "store/select.h"

namespace {
bool livewd(int16_t rt, int32_t r) {
  rloc(rt, r);
  unsigned char w[2];
  gett(rt, 1, w, 1);
  return getw16(w) > 0;
}
}  // namespace

int16_t seqacc(int16_t rt, int16_t mode) {
  dbopen("file.db", 0);
  chkrt(rt, "seqacc");
  int32_t saved = loc(rt, nullptr);
  switch (mode) {
    case SQ_FIRST: {
      hdrread(rt);
      for (int32_t r = 1; r < hdrcached(rt).nextrec; ++r)
        if (livewd(rt, r)) return 0;
      break;
    }
    case SQ_LAST: {
      hdrread(rt);
      for (int32_t r = hdrcached(rt).nextrec - 1; r >= 1; --r)
        if (livewd(rt, r)) return 0;
      break;
    }
    case SQ_NEXT: {
      if (saved <= 0) break;
      int32_t r = saved + 1;
      bool reread = false;
      for (;;) {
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
    case SQ_PREV: {
      for (int32_t r = saved - 1; saved > 0 && r >= 1; --r)
        if (livewd(rt, r)) return 0;
      break;
    }
    default:
      break;
  }
  rloc(rt, saved);
  return -1;
}

int32_t getnrec(int16_t rt) {
  dbopen("file.db", 0);
  if (rt < 1 || rt > nrec) return -1;
  hdrread(rt);
  return hdrcached(rt).nlive;
}
