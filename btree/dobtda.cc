// The entries of one record in every index of its record type: removed
// (delete) or added, one index after the other in the order of the
// affected-index list.  When one index fails, the indexes already done are
// put back in reverse order; a failure while putting back is logged and
// turns the result into -112 (the record type's indexes must be rebuilt).
//
// Invariant: on return every index of the list holds the record's entry
// exactly as before the call, except the failing one and, after -112, the
// ones named in the error log.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "btree/btmaint.h"
#include "btree/btree.h"
#include "include/dict.h"
#include "store/field.h"
#include "store/recio.h"
#include "support/errlog.h"

namespace {
// Value copies of one index: up to 8 key parts and a null reference.
struct copies {
  const void* ref[BTVALREFS] = {};
  void release() {
    for (const void*& p : ref) {
      delete[] static_cast<const unsigned char*>(p);
      p = nullptr;
    }
  }
};

// Copy the current record's value of every key field of index id.
// 0, or -107 when a buffer cannot be had (the list then ends there).
int mkcopies(btid id, copies& c) {
  int k = 0;
  int16_t f;
  if (btfields(id))
    while (k < BTVALREFS - 1 && nextfld(&f)) {
      int16_t n = fieldsize(f);
      unsigned char* b = new (std::nothrow) unsigned char[n > 0 ? n : 1]();
      if (b == nullptr) return BTE_NOMEM;
      gfield(f, b);
      c.ref[k++] = b;
    }
  c.ref[k] = nullptr;
  return 0;
}

void backlog(btid id, int status, bool nomem) {
  char note[80];
  snprintf(note, sizeof note,
           nomem ? "B-tree ID = %d; during backout after insufficient memory err."
                 : "B-tree ID = %d; error while backing out.",
           id);
  logerr("dobtda", "btda", static_cast<int16_t>(status), 0, note);
}
}  // namespace

int dobtda(int16_t rt, btid* failid, int op) {
  int n;
  const btid* ids = btlist(&n);
  if (n == 0 || ids == nullptr) return 0;
  copies* area = new (std::nothrow) copies[static_cast<size_t>(n)];
  if (area == nullptr) {
    *failid = -1;
    return BTE_NOMEM;
  }
  int32_t rec = loc(rt, nullptr);
  int rc = 0, k = 0;
  for (; k < n; ++k) {
    rc = mkcopies(ids[k], area[k]);
    if (rc == 0) rc = btda(ids[k], area[k].ref, rec, op);
    if (rc != 0) break;
  }
  if (rc != 0) {
    *failid = ids[k];
    area[k].release();
    bool nomem = rc == BTE_NOMEM;
    int undo = op == BTDA_REMOVE ? BTDA_ADD : BTDA_REMOVE;
    for (int j = k - 1; j >= 0; --j) {
      int u = btda(ids[j], area[j].ref, rec, undo);
      if (u != 0) {
        backlog(ids[j], u, nomem && rc != BTE_NORESTORE);
        rc = BTE_NORESTORE;
      }
      area[j].release();
    }
  } else {
    for (int j = n - 1; j >= 0; --j) area[j].release();
  }
  delete[] area;
  return rc;
}
