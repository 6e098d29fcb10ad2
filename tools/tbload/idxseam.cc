// The loader's side of B-tree index maintenance: one call per loaded
// record.  Everything that could refuse the row is looked up first
// (btlookup changes nothing); only then are entries added or moved, each
// as its own index operation (btda).
//
// Invariant: a row refused for a duplicate key leaves every index file as
// it was; a row whose index writes fail ends the run (a database error).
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

namespace {
// A new record: the first unique index is added first and is its own
// check (addbi refuses a duplicate without changing anything); the other
// unique indexes are looked up before it.  An index with duplicates can
// only refuse an entry that is already there, which a sound index never
// holds for a new record; if one does, the entries added so far are taken
// out again and the row is refused.
int insidx(tbctx& ctx, int32_t r, const unsigned char* img, std::string& reason) {
  size_t first = ctx.idx.size();
  for (size_t i = 0; i < ctx.idx.size(); ++i) {
    if (!ctx.idx[i].ix_unique) continue;
    if (first == ctx.idx.size()) {
      first = i;
      continue;
    }
    int res = precheck(ctx, ctx.idx[i], r, nullptr, img, reason);
    if (res != ROW_DONE) return res;
  }
  if (first == ctx.idx.size()) first = 0;
  std::vector<char>& done = ctx.ixmoved;
  done.assign(ctx.idx.size(), 0);
  const void* refs[BTVALREFS];
  for (size_t n = 0; n < ctx.idx.size(); ++n) {
    size_t i = n == 0 ? first : (n <= first ? n - 1 : n);
    const tbindex& ix = ctx.idx[i];
    keyrefs(ix, img, refs);
    int32_t leaf = 0, up = 0;
    int e = ix.ix_fast ? bladd(ix.ix_bl, refs, r, &leaf, &up) : btda(ix.ix_id, refs, r, BTDA_ADD);
    if (leaf > 0 && !ctx.idx[i].ix_leaf.empty()) {
      size_t at = static_cast<size_t>(tbleafslot(static_cast<const unsigned char*>(refs[0]), ix.ix_width[0]));
      ctx.idx[i].ix_leaf[at] = leaf;
      ctx.idx[i].ix_leafup[at] = up;
    }
    if (e == -1) {
      ctx.dberr = idname(ix) + ": cannot write back the index cache";
      return ROW_DBERR;
    }
    if (e == BTE_DUPKEY || e == BTE_PRESENT) {
      for (size_t j = 0; j < ctx.idx.size(); ++j) {
        if (!done[j]) continue;
        keyrefs(ctx.idx[j], img, refs);
        if (int u = btda(ctx.idx[j].ix_id, refs, r, BTDA_REMOVE)) return dberr(ctx, ctx.idx[j], u);
      }
      reason = e == BTE_DUPKEY ? "duplicate key in " + idname(ix)
                               : idname(ix) + " already holds record " + std::to_string(r);
      return ROW_REFUSED;
    }
    if (e != 0) return dberr(ctx, ix, e);
    done[i] = 1;
  }
  return ROW_DONE;
}
}  // namespace

int idxrow(tbctx& ctx, int op, int16_t, int32_t r, const unsigned char* oldimg,
           const unsigned char* newimg, std::string& reason) {
  if (ctx.idx.empty()) return ROW_DONE;
  if (op != IX_UPDATE) return insidx(ctx, r, newimg, reason);
  // An update: the indexes whose key changes are checked first (the old
  // entry is there, the new key is free), then their entries are moved.
  std::vector<char>& mv = ctx.ixmoved;
  mv.assign(ctx.idx.size(), 1);
  for (size_t i = 0; i < ctx.idx.size(); ++i) {
    const tbindex& ix = ctx.idx[i];
    if (samekey(ix, oldimg, newimg)) {
      mv[i] = 0;
      continue;
    }
    int res = precheck(ctx, ix, r, oldimg, newimg, reason);
    if (res != ROW_DONE) return res;
  }
  const void* refs[BTVALREFS];
  for (size_t i = 0; i < ctx.idx.size(); ++i) {
    const tbindex& ix = ctx.idx[i];
    if (!mv[i]) continue;
    keyrefs(ix, oldimg, refs);
    if (int e = btda(ix.ix_id, refs, r, BTDA_REMOVE)) return dberr(ctx, ix, e);
    keyrefs(ix, newimg, refs);
    if (int e = btda(ix.ix_id, refs, r, BTDA_ADD)) return dberr(ctx, ix, e);
  }
  return ROW_DONE;
}
