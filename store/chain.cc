// Member-chain cursors: a walk over the members of the current owner
// through a link, one cursor per walk in a table of NCHAIN entries.
//
// Owner area (at the link's owner offset): +0 first member, +2 last
// member, +4 member count (longs).  Member area (at the member offset):
// +0 next member, +2 previous member, +4 owner.
//
// Invariants: a walk never leaves the record type's numbered records (a
// chain pointer outside 1 .. nextrec - 1 ends it) and never takes more
// steps than the record type has records (a cycle in a damaged file ends
// it too); walks on the same link nest, the newest one answering.
#include <cstdint>

#include "include/dict.h"
#include "include/le.h"
#include "store/recio.h"
#include "store/select.h"

namespace {
struct chcur {
  int16_t mfield = 0;   // member field; 0: the entry is free
  int16_t link = 0;     // the link walked
  int32_t pos = 0;      // a member, CH_BEFORE or CH_AFTER
  int32_t steps = 0;    // members delivered
  int64_t seq = 0;      // opening order
};
chcur chtab[NCHAIN];
int64_t chseq = 0;

// The link whose member field is mfield and whose owner type is that of
// ofield, or 0.
int16_t linkof(int16_t ofield, int16_t mfield) {
  if (ofield < 1 || ofield > nfld || mfield < 1 || mfield > nfld) return 0;
  int16_t o = fldtab[ofield].f_rt;
  for (int16_t l = 1; l <= nlink; ++l)
    if (lnktab[l].l_memfld == mfield && lnktab[l].l_owner == o) return l;
  return 0;
}

// The cursor find answered last and chseq then: while no cursor has been
// opened since and it still walks that link, it is still the newest one
// (a close empties it; closing another cannot make one newer).
chcur* lastfound = nullptr;
int64_t lastseq = -1;

chcur* find(int16_t ofield, int16_t mfield) {
  int16_t l = linkof(ofield, mfield);
  if (lastfound != nullptr && lastseq == chseq && mfield != 0 && lastfound->mfield == mfield &&
      lastfound->link == l)
    return lastfound;
  chcur* best = nullptr;
  for (chcur& c : chtab)
    if (c.mfield == mfield && c.link == l && (best == nullptr || c.seq > best->seq)) best = &c;
  lastfound = best;
  lastseq = chseq;
  return best;
}

int32_t rdlong(int16_t rt, int16_t w) {
  unsigned char b[4];
  gett(rt, w, b, 2);
  return getl32(b);
}
}  // namespace

int16_t chnopen(int16_t ofield, int16_t mfield, int16_t dir) {
  dbopen("file.db", 0);
  int16_t l = linkof(ofield, mfield);
  if (l == 0) return -1;
  for (chcur& c : chtab) {
    if (c.mfield != 0) continue;
    c.mfield = mfield;
    c.link = l;
    c.pos = dir == 1 ? CH_BEFORE : CH_AFTER;
    c.steps = 0;
    c.seq = ++chseq;
    return 0;
  }
  return -2;
}

int16_t chnnext(int16_t ofield, int16_t mfield) {
  dbopen("file.db", 0);
  chcur* c = find(ofield, mfield);
  if (c == nullptr) return -1;
  if (c->pos == CH_AFTER) return -2;
  const lnkent& lk = lnktab[c->link];
  int16_t mrt = fldtab[mfield].f_rt;
  int32_t next;
  if (c->pos == CH_BEFORE) {
    if (loc(lk.l_owner, nullptr) <= 0) return -2;
    next = rdlong(lk.l_owner, lk.l_ownoff);
    if (next == 0) return -2;
  } else {
    rloc(mrt, c->pos);
    next = rdlong(mrt, lk.l_memoff);
    if (next == 0) return -2;  // the position stays on the last member
  }
  int32_t limit = hdrcached(mrt).nextrec;
  if (next >= limit) {
    hdrread(mrt);  // the loader may have added records
    limit = hdrcached(mrt).nextrec;
  }
  if (next < 1 || next >= limit || c->steps >= limit) {
    c->pos = CH_AFTER;  // a damaged chain ends here
    return -2;
  }
  rloc(mrt, next);
  c->pos = next;
  ++c->steps;
  return 0;
}

int16_t chnclose(int16_t ofield, int16_t mfield) {
  chcur* c = find(ofield, mfield);
  if (c == nullptr) return -1;
  *c = chcur{};
  return 0;
}
