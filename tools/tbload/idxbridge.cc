// How the loader joins the index engine: the engine reads the dictionary
// tables of include/dict.h, which the loader fills here, and only here,
// from its own validated reading of file.db; field.idx and the index files
// are then found in the database's own directory.
#include <cstdlib>

#include "btree/btmaint.h"
#include "btree/btree.h"
#include "include/dict.h"
#include "include/types.h"
#include "tools/tbload/nodecache.h"
#include "tools/tbload/tbint.h"

// The dictionary tables the index engine reads: counts and field table
// (key encoding, header validation), key and record lengths.
void tbbridge(const tbdict& d) {
  ::nrec = d.nrec;
  ::nfld = d.nfld;
  ::nlink = d.nlink;
  ::fldtab = d.fldtab;
  ::keyfld = d.keyfld;
  ::reclen = d.reclen;
  ::lnkfirst = d.lnkfirst;
  ::lnktab = d.lnktab;
  // The loader opens no database through the record store: the engine must
  // not try to either.
  btensuredb = nullptr;
}

int32_t tbnodeblocks = NCBLOCKS;

namespace {
std::string idname(btid id) { return "index " + std::to_string(id); }
}  // namespace

int idxopen(tbctx& ctx, const std::string& dir, std::string& msg) {
  const tbdict& d = ctx.d;
  ctx.idx.clear();
  tbbridge(d);
  setenv("DBPATH", dir.empty() ? "." : dir.c_str(), 1);
  int rc = ldfidx();
  if (rc != 0) {
    msg = rc == -2 ? "no memory for field.idx" : "cannot read field.idx";
    return -1;
  }
  if (recbtcnt(d.nrec) != 0) {
    msg = "field.idx is invalid";
    return -1;
  }
  btinit();

  int size = 0;
  if (btcntlst(ctx.rt, &size) == 0) {
    msg = "no memory for the index list";
    return -1;
  }
  for (int16_t f = 1; f <= d.nfld; ++f) {
    const fldent& fe = d.fldtab[static_cast<size_t>(f)];
    if (fe.f_rt == ctx.rt && fe.f_typ != T_COMBINED) btaddfld(f);
  }
  int n = 0;
  const btid* ids = btlist(&n);
  for (int i = 0; i < n; ++i) {
    tbindex ix;
    ix.ix_id = ids[i];
    btpart parts[MXKYPART + 1];
    int16_t dupok = 0;
    if (btdef(ix.ix_id, parts, &dupok) != 0) {
      msg = "field.idx: no definition of " + idname(ix.ix_id);
      btfreelst();
      return -1;
    }
    ix.ix_unique = dupok == 0;
    for (int k = 0; k < MXKYPART && parts[k].fld > 0; ++k) {
      const fldent& fe = d.fldtab[static_cast<size_t>(parts[k].fld)];
      if (fe.f_rt != ctx.rt) {
        msg = idname(ix.ix_id) + " holds fields of another record type";
        btfreelst();
        return -1;
      }
      ix.ix_off[k] = fe.f_off;
      ix.ix_width[k] = d.fsize[static_cast<size_t>(parts[k].fld)];
      ix.ix_nparts = k + 1;
    }
    ctx.idx.push_back(ix);
  }
  btfreelst();
  // Every index must open and agree with the directory before a row is
  // read.  When all of them stay open for the whole run, their blocks are
  // cached: each opening claims its file for the cache.
  bool cached = !ctx.idx.empty() && ctx.idx.size() <= static_cast<size_t>(NBTFILE) &&
                nc_start(tbnodeblocks) == 0;
  // Their entries are then added by the loader's own insertion, in place
  // in the cache.
  for (tbindex& ix : ctx.idx) {
    nc_capture(cached);
    int fi = nc_claimed();
    int e = opnbi(ix.ix_id);
    nc_capture(false);
    if (e != 0) {
      nc_stop();
      msg = "cannot use " + idname(ix.ix_id) + ": " + btstrerror(e);
      return -1;
    }
    ix.ix_fast = cached && nc_claimed() == fi + 1 && blopen(ix.ix_id, fi, ix.ix_bl);
    btrelease();
  }
  if (cached && nc_claimed() != static_cast<int>(ctx.idx.size())) {
    nc_stop();
    for (tbindex& ix : ctx.idx) ix.ix_fast = false;
  }
  return 0;
}

int idxclose(tbctx& ctx) {
  ctx.idx.clear();
  int rc = nc_stop();
  btclsall();
  return rc;
}
