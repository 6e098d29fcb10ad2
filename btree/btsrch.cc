// Index cursors (btopen, btclose, btsrch, btnext): a cursor keeps only the
// resume position and a batch of record addresses read ahead; each call
// makes the index current, walks from the root and releases it again.
#include <cstring>
#include <new>

#include "btree/btint.h"
#include "include/dict.h"
#include "store/recio.h"
#include "support/errlog.h"

namespace {
struct curslot {
  btid id = -1;
  int keylen = 0;  // bytes of the key area
  btcur cur;
};
curslot ctab[NBTCUR];
curslot* sel = nullptr;  // the cursor of the current call

// State of the visitors of one walk.
bool firstcall = false, filling = false, resflag = false;
int nbatch = 0;

curslot* findcur(btid id) {
  for (curslot& c : ctab)
    if (c.id == id) return &c;
  return nullptr;
}

int srchvis(const unsigned char* ent) {
  if (firstcall) {
    firstcall = false;
    resflag = btexact;
    e_setrec(srchent, e_rec(ent));
    return 0;
  }
  unpkey(ent, sel->cur.c_key);
  sel->cur.c_resume = e_rec(ent);
  return -1;
}

int batchvis(const unsigned char* ent) {
  if (filling) {
    sel->cur.c_batch[nbatch++] = e_rec(ent);
    sel->cur.c_batch[nbatch] = 0;
    if (nbatch == BTBATCH) filling = false;
    return 0;
  }
  unpkey(ent, sel->cur.c_key);
  sel->cur.c_resume = e_rec(ent);
  return -1;
}

int opncur(btid id) {
  int rc = opnbi(id);
  if (rc == BTE_NOMEM) return -2;
  return rc != 0 ? -7 : 0;
}

// The records a few steps ahead of the one the cursor takes now are
// fetched towards the processor meanwhile (the batch ends at its first 0;
// the first step of a batch asks for all of them).
constexpr int PREFETCHAHEAD = 4;  // steps ahead
void prefetchahead(const btcur& c) {
  int from = c.c_bndx == 0 ? 1 : PREFETCHAHEAD;
  for (int k = 1; k <= PREFETCHAHEAD; ++k) {
    int b = c.c_bndx + k;
    if (b > BTBATCH || c.c_batch[b] <= 0) return;
    if (k >= from) recprefetch(c.c_rt, c.c_batch[b]);
  }
}

// (key, recaddr) of the resume position compared with a saved one.
int cmpresume(const unsigned char* key, int32_t rec) {
  int c = std::memcmp(sel->cur.c_key, key, hdr.kylen);
  if (c != 0) return c;
  return sel->cur.c_resume < rec ? -1 : (sel->cur.c_resume > rec ? 1 : 0);
}
}  // namespace

void (*btensuredb)() = nullptr;

int btopen(btid id) {
  if (btensuredb) btensuredb();
  if (fhdr.hasbt == 0 || id < 1 || id > fhdr.highbt || btmapp[id] == -1) return -1;
  if (findcur(id)) return -4;
  curslot* c = findcur(-1);
  if (c == nullptr) return -5;
  c->id = id;
  c->cur = btcur{};
  c->cur.c_stat = BTC_OPENED;
  return 0;
}

int btclose(btid id) {
  curslot* c = findcur(id);
  if (id == -1 || c == nullptr) return -1;
  delete[] c->cur.c_key;
  *c = curslot{};
  return 0;
}

int btsrch(btid id, const void* const* vals) {
  sel = id == -1 ? nullptr : findcur(id);
  if (sel == nullptr) return -1;
  if (int rc = opncur(id)) return rc;
  btcur& c = sel->cur;
  c.c_rt = fldtab[hdr.kyd[0].fld].f_rt;
  int need = kround(hdr.kylen);
  if (c.c_key == nullptr || sel->keylen != need) {
    delete[] c.c_key;
    c.c_key = new (std::nothrow) unsigned char[need]();
    sel->keylen = c.c_key ? need : 0;
    if (c.c_key == nullptr) {
      btrelease();
      return -2;
    }
  }
  if (mkkey(vals, 0) != hdr.kylen) error("btsrch", 0);
  firstcall = true;
  resflag = false;
  c.c_stat = static_cast<int16_t>(btwalk(srchvis));
  if (c.c_stat == BTC_NONE) {
    btrelease();
    return -6;
  }
  c.c_bndx = 0;
  c.c_batch[0] = 0;
  int32_t found = e_rec(srchent);
  int rc = -7;
  if (found > 0) {
    int r = btsetrec(c.c_rt, found);
    if (r == 0) rc = resflag ? 1 : 0;
    else if (r == -1) error("btsrch", 2);
  }
  btrelease();
  return rc;
}

int btnext(btid id) {
  sel = id == -1 ? nullptr : findcur(id);
  if (sel == nullptr) return -1;
  btcur& c = sel->cur;
  for (;;) {
    if (c.c_stat == BTC_MORE && c.c_batch[c.c_bndx] == 0) {
      if (int rc = opncur(id)) return rc;
      if (kround(hdr.kylen) != sel->keylen) {
        btrelease();
        return -7;
      }
      unsigned char last[MXKYLN + 1];
      int32_t lastrec = c.c_resume;
      std::memcpy(last, c.c_key, hdr.kylen);
      filling = true;
      nbatch = 0;
      c.c_batch[0] = 0;
      std::memcpy(srchent + ENTHEAD, c.c_key, hdr.kylen);
      e_setrec(srchent, c.c_resume);
      c.c_stat = static_cast<int16_t>(btwalk(batchvis));
      c.c_bndx = 0;
      // The walk must move forward; in a damaged (misordered) index it
      // could come back to where it started.
      if (c.c_stat == BTC_MORE && cmpresume(last, lastrec) <= 0) error("btnext", 3);
      btrelease();
    }
    int32_t r = c.c_batch[c.c_bndx];
    if ((c.c_stat == BTC_MORE || c.c_stat == BTC_END) && r > 0) {
      prefetchahead(c);
      int rc = btsetnext(c.c_rt, r);
      if (rc == 0) {
        ++c.c_bndx;
        return 0;
      }
      if (rc == -3) {
        ++c.c_bndx;
        continue;
      }
      if (rc == -2) return -7;
      error("btnext", 1);
    }
    if (c.c_stat == BTC_NONE || c.c_stat == BTC_END) return -6;
    if (c.c_stat == BTC_OPENED) return -1;
    error("btnext", 2);
  }
}
