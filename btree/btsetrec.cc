// Making a record found through an index current (btsetrec, and btsetnext
// for the further steps of a walk).  The record store is reached through
// btrec, which the store (or a test) fills in.
#include "btree/btint.h"
#include "include/dict.h"

btrecops btrec = {nullptr, nullptr, nullptr, nullptr};

namespace {
int setrec(int16_t rt, int32_t r, bool known) {
  if (btensuredb) btensuredb();
  if (rt < 1 || rt > nrec) return -1;
  if (btrec.nextrec == nullptr) return -2;
  int32_t next = known && btrec.lastnext != nullptr && r >= 0 ? btrec.lastnext(rt) : 0;
  if (r >= next || r < 0) next = btrec.nextrec(rt);
  if (r < 0 || r >= next) return -2;
  int32_t saved = btrec.cur(rt);
  btrec.setcur(rt, r);
  if (r != 0 && btrec.deleted(rt)) {
    btrec.setcur(rt, saved);
    return -3;
  }
  return 0;
}
}  // namespace

int btsetrec(int16_t rt, int32_t r) { return setrec(rt, r, false); }
int btsetnext(int16_t rt, int32_t r) { return setrec(rt, r, true); }
