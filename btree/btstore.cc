// How the index engine meets the record store: the directory loading that
// the first dbopen calls (btdbopen through dbopen_index), and the record
// operations behind btsetrec.
#include "btree/btint.h"
#include "include/dict.h"
#include "store/dbopen.h"
#include "store/recio.h"

int btdbopen(int16_t* why) {
  int rc = ldfidx();
  if (rc != 0) {
    *why = DBIDX_READ;
    return rc;
  }
  rc = recbtcnt(nrec);
  if (rc != 0) {
    *why = DBIDX_COUNT;
    return rc;
  }
  btinit();
  return 0;
}

namespace {
int32_t stnext(int16_t rt) {
  hdrread(rt);
  return hdrcached(rt).nextrec;
}
int32_t stlast(int16_t rt) { return hdrcached(rt).nextrec; }
int32_t stcur(int16_t rt) { return loc(rt, nullptr); }
void stset(int16_t rt, int32_t r) { rloc(rt, r); }
bool stdel(int16_t rt) { return isdeleted(rt); }
void stopen() { dbopen("file.db", 0); }

struct binder {
  binder() {
    dbopen_index = btdbopen;
    btrec = btrecops{stnext, stcur, stset, stdel, stlast};
    btensuredb = stopen;
  }
} bound;
}  // namespace

void btbind() {}
