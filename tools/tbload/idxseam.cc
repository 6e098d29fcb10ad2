// The loader's side of B-tree index maintenance: one call per loaded
// record.  Everything that could refuse the row is looked up first
// (btlookup changes nothing); only then are entries added or moved, each
// as its own index operation (btda).
//
// Invariant: a refused row leaves every index file as it was; a row whose
// index writes fail ends the run (a database error).
#include <cstring>

#include "btree/btmaint.h"
#include "btree/btree.h"
#include "tools/tbload/tbint.h"

namespace {
// References to the key parts of ix inside a record image, null-ended.
void keyrefs(const tbindex& ix, const unsigned char* img, const void* refs[BTVALREFS] /*out*/) {
  for (int k = 0; k < ix.ix_nparts; ++k) refs[k] = wordp(img, ix.ix_off[k]);
  refs[ix.ix_nparts] = nullptr;
}

bool samekey(const tbindex& ix, const unsigned char* a, const unsigned char* b) {
  for (int k = 0; k < ix.ix_nparts; ++k)
    if (std::memcmp(wordp(a, ix.ix_off[k]), wordp(b, ix.ix_off[k]),
                    static_cast<size_t>(ix.ix_width[k])) != 0)
      return false;
  return true;
}

std::string idname(const tbindex& ix) { return "index " + std::to_string(ix.ix_id); }

int dberr(tbctx& ctx, const tbindex& ix, int code) {
  ctx.dberr = idname(ix) + ": " + btstrerror(code);
  return ROW_DBERR;
}

// What adding (key of img, r) to ix would meet; with oldimg (an update)
// the entry to move away must be there as well.  ROW_DONE, ROW_REFUSED or ROW_DBERR.
int precheck(tbctx& ctx, const tbindex& ix, int32_t r, const unsigned char* oldimg,
             const unsigned char* img, std::string& reason) {
  const void* refs[BTVALREFS];
  if (int e = opnbi(ix.ix_id)) return dberr(ctx, ix, e);
  int had = BTE_PRESENT;
  if (oldimg != nullptr) {
    keyrefs(ix, oldimg, refs);
    had = btlookup(refs, r);
  }
  keyrefs(ix, img, refs);
  int now = btlookup(refs, r);
  btrelease();
  if (had != BTE_PRESENT) {
    reason = idname(ix) + " has no entry for record " + std::to_string(r);
    return ROW_REFUSED;
  }
  if (now == BTE_DUPKEY) {
    reason = "duplicate key in " + idname(ix);
    return ROW_REFUSED;
  }
  if (now == BTE_PRESENT) {
    reason = idname(ix) + " already holds record " + std::to_string(r);
    return ROW_REFUSED;
  }
  return ROW_DONE;
}
}  // namespace

int idxrow(tbctx& ctx, int op, int16_t, int32_t r, const unsigned char* oldimg,
           const unsigned char* newimg, std::string& reason) {
  if (ctx.idx.empty()) return ROW_DONE;
  // The indexes whose key changes: all of them for a new record.
  const unsigned char* old = op == IX_UPDATE ? oldimg : nullptr;
  std::vector<char>& mv = ctx.ixmoved;
  mv.assign(ctx.idx.size(), 1);
  for (size_t i = 0; i < ctx.idx.size(); ++i) {
    const tbindex& ix = ctx.idx[i];
    if (old != nullptr && samekey(ix, old, newimg)) {
      mv[i] = 0;
      continue;
    }
    int res = precheck(ctx, ix, r, old, newimg, reason);
    if (res != ROW_DONE) return res;
  }
  const void* refs[BTVALREFS];
  for (size_t i = 0; i < ctx.idx.size(); ++i) {
    const tbindex& ix = ctx.idx[i];
    if (!mv[i]) continue;
    if (old != nullptr) {
      keyrefs(ix, old, refs);
      if (int e = btda(ix.ix_id, refs, r, BTDA_REMOVE)) return dberr(ctx, ix, e);
    }
    keyrefs(ix, newimg, refs);
    if (int e = btda(ix.ix_id, refs, r, BTDA_ADD)) return dberr(ctx, ix, e);
  }
  return ROW_DONE;
}
