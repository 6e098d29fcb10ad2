// Deleting the current record of a record type (recdelete): the three
// refusals, the index entries removed with backout, then the hash slot,
// the member chains, the free chain and the log record.
//
// Order of the changes (each step only when the previous ones succeeded):
//  1. refusals (protection, record-type lock, owner with members) change
//     nothing;
//  2. the index entries go first: a failure there is fatal and leaves the
//     record, its slot and its chains intact;
//  3. hash slot, member chains, free chain, log record.
#include <cstdio>

#include "btree/btmaint.h"
#include "include/dict.h"
#include "include/le.h"
#include "include/types.h"
#include "store/changes.h"
#include "store/hash.h"
#include "store/locks.h"
#include "store/recio.h"
#include "support/errlog.h"
#include "support/journal.h"

namespace {
constexpr const char* DBFILE = "file.db";

// Whether rt owns a non-empty chain through any link.
bool hasmembers(int16_t rt) {
  for (int l = 1; l <= nlink; ++l) {
    if (lnktab[l].l_owner != rt) continue;
    unsigned char w[4];
    gett(rt, lnktab[l].l_ownoff, w, 2);
    if (getl32(w) != 0) return true;
  }
  return false;
}

// Step 6: the record's entries out of every index of rt.  0, or the
// failing status with *failid set.
int unindex(int16_t rt, btid* failid) {
  int size = 0;
  if (btcntlst(rt, &size) == 0) return BTE_NOMEM;
  if (size == 0) {
    btfreelst();
    return 0;
  }
  for (int f = fldrange[rt].first; f != 0 && f <= fldrange[rt].last; ++f)
    if (fldtab[f].f_rt == rt && fldtab[f].f_typ != T_COMBINED) btaddfld(static_cast<int16_t>(f));
  int rc = dobtda(rt, failid, BTDA_REMOVE);
  btfreelst();
  return rc;
}

[[noreturn]] void idxfatal(int16_t rt, int rc, btid id) {
  char note[80];
  if (rc == BTE_NOMEM) error("delete: Insufficient memory available. ", 0);
  if (rc == BTE_NORESTORE) {
    std::snprintf(note, sizeof note, "delete: Rebuild all B-trees for record type %d. ", rt);
    error(note, id);
  }
  std::snprintf(note, sizeof note, "delete: B-tree index %d must be rebuilt. ", id);
  error(note, static_cast<int16_t>(rc));
}
}  // namespace

int16_t recdelete(int16_t rt) {
  dbopen(DBFILE, 0);
  chkrt(rt, "delete");
  if (rtprot[rt] != 0) return DEL_PROT;
  startrans();
  jkeepreads();  // what the delete reads, it mostly writes next
  if (lkrtget(rt) != 0) {
    endtrans();
    return DEL_LOCKED;
  }
  int16_t result = DEL_DONE;
  unsigned char w1[2];
  gett(rt, 1, w1, 1);
  if (getw16(w1) > 0) {
    if (hasmembers(rt)) {
      result = DEL_OWNER;
    } else {
      btid failid = -1;
      int rc = unindex(rt, &failid);
      if (rc != 0) {
        lkrtend(rt);
        endtrans();
        idxfatal(rt, rc, failid);
      }
      if (keylen(rt) != 0) hdelete(rt, loc(rt, nullptr));
      unlinkall(rt);
      recfree(rt);
      lkrtrel(rt);
      txdelrec(rt);
    }
  }
  lkrtend(rt);
  endtrans();
  return result;
}
