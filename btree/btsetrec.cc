// Making a record found through an index current (btsetrec).  The record
// store is reached through btrec, which the store (or a test) fills in.
#include "btree/btint.h"
#include "include/dict.h"

btrecops btrec = {nullptr, nullptr, nullptr, nullptr};

int btsetrec(int16_t rt, int32_t r) {
  if (btensuredb) btensuredb();
  if (rt < 1 || rt > nrec) return -1;
  if (btrec.nextrec == nullptr) return -2;
  int32_t next = btrec.nextrec(rt);
  if (r < 0 || r >= next) return -2;
  int32_t saved = btrec.cur(rt);
  btrec.setcur(rt, r);
  if (r != 0 && btrec.deleted(rt)) {
    btrec.setcur(rt, saved);
    return -3;
  }
  return 0;
}
