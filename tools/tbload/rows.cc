// Loading one row: an insert takes a record (free chain first, else the
// next record number, allocating its extent at the end of the file), fills
// it, enters its key in the hash table and links it into its owners'
// chains; an update rewrites the listed fields of a live record, rehashes a
// changed key and moves the record to the chain of a changed owner.
//
// Invariant: every check of a row (values, key, owners, space) is made
// before its first write, so that a refused row leaves the file unchanged.
#include <algorithm>
#include <cstring>

#include "include/le.h"
#include "include/types.h"
#include "tools/tbload/nodecache.h"
#include "tools/tbload/tbint.h"

namespace {
std::string quoted(const char* p, size_t n) {
  std::string q(1, '"');
  q.append(p, n);
  q.push_back('"');
  return q;
}

std::string rtn(const tbctx& ctx) { return ctx.d.rtname[static_cast<size_t>(ctx.rt)]; }

// Convert the row's values (from piece `first` on) into img, listed
// fields only; missing values are null.  Values the row's hint hv (or
// none) converted already are taken from it.  ROW_DONE or ROW_REFUSED.
int fillvals(tbctx& ctx, const char* line, size_t first, unsigned char* img, std::string& reason,
             const tbhint* hv = nullptr) {
  size_t nv = ctx.pieces.size() - first;
  if (nv > ctx.flds.size()) {
    reason = "too many values (" + std::to_string(nv) + " for " + std::to_string(ctx.flds.size()) +
             " fields)";
    return ROW_REFUSED;
  }
  for (size_t i = 0; i < ctx.flds.size(); ++i) {
    int16_t f = ctx.flds[i];
    const fldent& fe = ctx.d.fldtab[static_cast<size_t>(f)];
    const char* p = "";
    size_t n = 0;
    if (i < nv) {
      p = line + ctx.pieces[first + i].p_at;
      n = ctx.pieces[first + i].p_len;
    }
    if (hv != nullptr && hv->h_nv > 0) {
      int k = 0;
      while (k < hv->h_nv && hv->h_vpos[k] != static_cast<int>(i)) ++k;
      if (k < hv->h_nv) {
        std::memcpy(wordp(img, fe.f_off), hv->h_val[k], static_cast<size_t>(ctx.d.fsize[static_cast<size_t>(f)]));
        continue;
      }
    }
    int r = cvtval(p, n, fe.f_typ, ctx.d.fsize[static_cast<size_t>(f)], wordp(img, fe.f_off));
    const std::string& name = ctx.d.fldname[static_cast<size_t>(f)];
    if (r == CV_BAD) reason = "bad value for " + name + ": " + quoted(p, n);
    if (r == CV_RANGE) reason = "value out of range for " + name + ": " + quoted(p, n);
    if (r == CV_LONG) reason = "value too long for " + name + ": " + quoted(p, n);
    if (r != CV_OK) return ROW_REFUSED;
  }
  return ROW_DONE;
}

int keywidth(const tbctx& ctx) {
  int16_t k = ctx.d.keyfld[static_cast<size_t>(ctx.rt)];
  return k == 0 ? 0 : ctx.d.fsize[static_cast<size_t>(k)];
}

// Decide where a new key goes; ROW_REFUSED for a duplicate or a table
// that would be left without an empty slot.
int placekey(tbctx& ctx, const unsigned char* key, int32_t freed, hfind& hf, std::string& reason) {
  if (hsearch(ctx, ctx.rt, key, freed, hf) != 0) return ROW_DBERR;
  if (hf.h_rec != 0) {
    reason = "duplicate key";
    return ROW_REFUSED;
  }
  // Taking an empty slot must leave another one, so that every probe ends.
  bool enough = !hf.h_empty;
  if (!hf.h_full && hf.h_empty && hensure(ctx, 2, enough) != 0) return ROW_DBERR;
  if (hf.h_full || !enough) {
    reason = "hash table full";
    return ROW_REFUSED;
  }
  return ROW_DONE;
}

// An empty slot taken: one fewer known, when it lay in the counted part
// (a slot beyond it is simply no longer empty when counting gets there).
void takeslot(tbctx& ctx, const hfind& hf) {
  if (hf.h_empty && hf.h_target < ctx.hscan) --ctx.hknown;
}

int ownerof(tbctx& ctx, int16_t l, const unsigned char* img, int32_t self, int32_t& owner,
            std::string& reason) {
  int r = refowner(ctx, l, img, self, owner);
  if (r == -1) return ROW_DBERR;
  if (r == -2) {
    int16_t f = ctx.d.lnktab[static_cast<size_t>(l)].l_memfld;
    reason = "no owner for " + ctx.d.fldname[static_cast<size_t>(f)] + " in " +
             ctx.d.rtname[static_cast<size_t>(ctx.d.lnktab[static_cast<size_t>(l)].l_owner)];
    return ROW_REFUSED;
  }
  return ROW_DONE;
}
}  // namespace

int tbprep(tbctx& ctx) {
  const tbdict& d = ctx.d;
  ctx.mlinks.clear();
  ctx.olinks.clear();
  for (int16_t l = 1; l <= d.nlink; ++l) {
    const lnkent& lk = d.lnktab[static_cast<size_t>(l)];
    if (lk.l_owner == ctx.rt) ctx.olinks.push_back(l);
    if (d.fldtab[static_cast<size_t>(lk.l_memfld)].f_rt != ctx.rt) continue;
    int16_t ok = d.keyfld[static_cast<size_t>(lk.l_owner)];
    if (ok == 0 || d.fsize[static_cast<size_t>(ok)] != d.fsize[static_cast<size_t>(lk.l_memfld)]) {
      ctx.dberr = "link " + std::to_string(l) + ": the owner has no key as wide as the reference";
      return -1;
    }
    ctx.mlinks.push_back(l);
  }
  // The hash table and the owners' records are reached at random.
  bc_densearea(ctx.bc, 2 * static_cast<int64_t>(d.htlstrt),
               2 * (static_cast<int64_t>(d.htlstrt) + 3 * static_cast<int64_t>(d.hslots)));
  for (int16_t l : ctx.mlinks) {
    int16_t o = d.lnktab[static_cast<size_t>(l)].l_owner;
    const rthdr& h = d.hdr[static_cast<size_t>(o)];
    for (int e = 0; e < NEXTENT; ++e) {
      if (h.extent[e] == 0) continue;
      int64_t at = 2 * BLOCKWORDS * (static_cast<int64_t>(d.volbase[h.extvol[e]]) + h.extent[e]);
      bc_densearea(ctx.bc, at, at + 2 * static_cast<int64_t>(d.reclen[static_cast<size_t>(o)]) * h.perext);
    }
  }
  // Where the key and the references lie in the field list (for hints).
  auto listed = [&](int16_t f) {
    for (size_t i = 0; i < ctx.flds.size(); ++i)
      if (ctx.flds[i] == f) return static_cast<int>(i);
    return -1;
  };
  ctx.hkeypos = d.keyfld[static_cast<size_t>(ctx.rt)] == 0 ? -1 : listed(d.keyfld[static_cast<size_t>(ctx.rt)]);
  ctx.hrefpos.clear();
  for (int16_t l : ctx.mlinks) ctx.hrefpos.push_back(listed(d.lnktab[static_cast<size_t>(l)].l_memfld));
  for (tbhint& h : ctx.hints) h = tbhint{};
  int16_t rl = d.reclen[static_cast<size_t>(ctx.rt)];
  ctx.nullrec.assign(static_cast<size_t>(2 * rl), 0);
  putw16(ctx.nullrec.data(), ctx.rt);
  for (int16_t f = 1; f <= d.nfld; ++f) {
    const fldent& fe = d.fldtab[static_cast<size_t>(f)];
    if (fe.f_rt == ctx.rt && fe.f_typ == T_DATE) putw16(wordp(ctx.nullrec.data(), fe.f_off), NULLDATE);
  }
  return 0;
}

int insrow(tbctx& ctx, const char* line, size_t n, std::string& reason) {
  const int16_t rt = ctx.rt;
  rthdr& h = ctx.d.hdr[static_cast<size_t>(rt)];
  const int rl = ctx.d.reclen[static_cast<size_t>(rt)];
  // The row's hint, when it was made from this very text.
  tbhint* hv = nullptr;
  if (ctx.rowline >= 0) {
    tbhint& h = ctx.hints[ctx.rowline % TBHINTRING];
    if (h.h_line == ctx.rowline && h.h_text == line && h.h_len == n) hv = &h;
  }
  if (hv != nullptr && hv->h_split) {
    ctx.pieces.swap(hv->h_pieces);
    hv->h_split = false;
  } else {
    splitrow(line, n, ctx.sep, ctx.pieces);
  }
  std::vector<unsigned char>& img = ctx.rowimg;
  img.assign(ctx.nullrec.begin(), ctx.nullrec.end());
  int res = fillvals(ctx, line, 0, img.data(), reason, hv);
  if (res != ROW_DONE) return res;

  // The key must be new and find a slot.
  const int kw = keywidth(ctx);
  const unsigned char* key = wordp(img.data(), 3);
  hfind hf;
  if (kw > 0 && (res = placekey(ctx, key, -1, hf, reason)) != ROW_DONE) return res;

  // A record: the head of the free chain, else the next number.
  int32_t r, nextfree = 0;
  int newext = -1;
  int64_t extbase = 0, extend = 0;
  if (h.freehead > 0) {
    r = h.freehead;
    unsigned char w[6];
    if (rdwords(ctx, rt, r, 1, w, 3) != 0) return ROW_DBERR;
    nextfree = getl32(w + 2);
    if (getw16(w) != -rt || nextfree < 0 || nextfree >= h.nextrec || nextfree == r) {
      ctx.dberr = "free chain of " + rtn(ctx) + " is damaged at record " + std::to_string(r);
      return ROW_DBERR;
    }
  } else {
    r = h.nextrec;
    int64_t e = (static_cast<int64_t>(r) - 1) / h.perext;
    if (e >= NEXTENT) {
      reason = "record type " + rtn(ctx) + " is full";
      return ROW_REFUSED;
    }
    if (h.extent[e] == 0) {
      // A new extent, block-aligned at the end of the file.
      newext = static_cast<int>(e);
      int64_t end = std::max(ctx.bc.bc_end, ctx.bc.bc_disk);
      extbase = (end + BCBLOCK - 1) / BCBLOCK;
      int64_t words = static_cast<int64_t>(rl) * h.perext;
      extend = (2 * (extbase * BLOCKWORDS + words) + BCBLOCK - 1) / BCBLOCK * BCBLOCK;
      if (extend / 2 > INT32_MAX || extbase - ctx.d.volbase[0] < 1) {
        reason = "database file full";
        return ROW_REFUSED;
      }
    }
  }

  // Owners named by the referencing fields.
  std::vector<int32_t>& owners = ctx.rowowners;
  owners.assign(ctx.mlinks.size(), 0);
  for (size_t i = 0; i < ctx.mlinks.size(); ++i)
    if ((res = ownerof(ctx, ctx.mlinks[i], img.data(), r, owners[i], reason)) != ROW_DONE) return res;
  if ((res = idxrow(ctx, IX_INSERT, rt, r, nullptr, img.data(), reason)) != ROW_DONE) return res;

  // Writes.
  if (newext >= 0) {
    h.extent[newext] = static_cast<int32_t>(extbase - ctx.d.volbase[0]);
    h.extvol[newext] = 0;
    if (bc_extend(ctx.bc, extend) != 0) {
      ctx.dberr = "cannot extend the database file";
      return ROW_DBERR;
    }
  }
  if (wrwords(ctx, rt, r, 1, img.data(), rl) != 0) return ROW_DBERR;
  if (kw > 0) {
    if (hwrite(ctx, hf.h_target, rt, tbchk(key, kw), r) != 0) return ROW_DBERR;
    takeslot(ctx, hf);
  }
  for (size_t i = 0; i < ctx.mlinks.size(); ++i)
    if (owners[i] > 0 && chlink(ctx, ctx.mlinks[i], r, owners[i]) != 0) return ROW_DBERR;
  if (r == h.nextrec)
    ++h.nextrec;
  else
    h.freehead = nextfree;
  ++h.nlive;
  return wrhdr(ctx, rt) == 0 ? ROW_DONE : ROW_DBERR;
}

int updrow(tbctx& ctx, const char* line, size_t n, std::string& reason) {
  const int16_t rt = ctx.rt;
  const rthdr& h = ctx.d.hdr[static_cast<size_t>(rt)];
  const int rl = ctx.d.reclen[static_cast<size_t>(rt)];
  splitrow(line, n, ctx.sep, ctx.pieces);

  // The record number, "%9ld".
  int64_t r = 0;
  bool ok = !ctx.pieces.empty();
  if (ok) {
    const char* p = line + ctx.pieces[0].p_at;
    size_t k = ctx.pieces[0].p_len, a = 0;
    while (a < k && p[a] == ' ') ++a;
    while (k > a && p[k - 1] == ' ') --k;
    ok = a < k && k - a <= 10;
    for (size_t i = a; ok && i < k; ++i) {
      ok = p[i] >= '0' && p[i] <= '9';
      r = r * 10 + (p[i] - '0');
    }
    if (!ok) {
      reason = "bad record number " + quoted(p, ctx.pieces[0].p_len);
      return ROW_REFUSED;
    }
  } else {
    reason = "no record number";
    return ROW_REFUSED;
  }
  if (r < 1 || r >= h.nextrec) {
    reason = "no record " + std::to_string(r) + " in " + rtn(ctx);
    return ROW_REFUSED;
  }
  const int32_t rec = static_cast<int32_t>(r);
  std::vector<unsigned char> old(static_cast<size_t>(2 * rl));
  if (rdwords(ctx, rt, rec, 1, old.data(), rl) != 0) return ROW_DBERR;
  if (getw16(old.data()) != rt) {
    reason = "record " + std::to_string(r) + " is not live";
    return ROW_REFUSED;
  }
  std::vector<unsigned char> img(old);
  int res = fillvals(ctx, line, 1, img.data(), reason);
  if (res != ROW_DONE) return res;

  // A changed key: not for an owner with members, then rehashed.
  const int kw = keywidth(ctx);
  const unsigned char* key = wordp(img.data(), 3);
  bool rekey = kw > 0 && std::memcmp(wordp(old.data(), 3), key, static_cast<size_t>(kw)) != 0;
  int32_t oldslot = -1;
  hfind hf;
  if (rekey) {
    for (int16_t l : ctx.olinks)
      if (getl32(wordp(old.data(), ctx.d.lnktab[static_cast<size_t>(l)].l_ownoff)) != 0) {
        reason = "record " + std::to_string(r) + " owns members: its key cannot change";
        return ROW_REFUSED;
      }
    if (hslotof(ctx, rt, wordp(old.data(), 3), rec, oldslot) != 0) return ROW_DBERR;
    if ((res = placekey(ctx, key, oldslot, hf, reason)) != ROW_DONE) return res;
  }

  // Changed references: the new owners.
  std::vector<int32_t> owners(ctx.mlinks.size(), 0);
  std::vector<char> moved(ctx.mlinks.size(), 0);
  for (size_t i = 0; i < ctx.mlinks.size(); ++i) {
    int16_t f = ctx.d.lnktab[static_cast<size_t>(ctx.mlinks[i])].l_memfld;
    int16_t off = ctx.d.fldtab[static_cast<size_t>(f)].f_off;
    if (std::memcmp(wordp(old.data(), off), wordp(img.data(), off),
                    static_cast<size_t>(ctx.d.fsize[static_cast<size_t>(f)])) == 0)
      continue;
    moved[i] = 1;
    if ((res = ownerof(ctx, ctx.mlinks[i], img.data(), rec, owners[i], reason)) != ROW_DONE) return res;
  }
  if ((res = idxrow(ctx, IX_UPDATE, rt, rec, old.data(), img.data(), reason)) != ROW_DONE) return res;

  // Writes.
  if (wrwords(ctx, rt, rec, 1, img.data(), rl) != 0) return ROW_DBERR;
  if (rekey) {
    if (oldslot >= 0 && hwrite(ctx, oldslot, rt, 0, -1) != 0) return ROW_DBERR;
    if (hwrite(ctx, hf.h_target, rt, tbchk(key, kw), rec) != 0) return ROW_DBERR;
    takeslot(ctx, hf);
  }
  for (size_t i = 0; i < ctx.mlinks.size(); ++i) {
    if (!moved[i]) continue;
    int16_t l = ctx.mlinks[i];
    if (chunlink(ctx, l, rec) != 0) return ROW_DBERR;
    if (owners[i] > 0) {
      if (chlink(ctx, l, rec, owners[i]) != 0) return ROW_DBERR;
    } else {
      unsigned char zero[2 * LINKAREA] = {};
      if (wrwords(ctx, rt, rec, ctx.d.lnktab[static_cast<size_t>(l)].l_memoff, zero, LINKAREA) != 0)
        return ROW_DBERR;
    }
  }
  return ROW_DONE;
}

namespace {
constexpr int SLOTBYTES = 6;
int64_t slotoff(const tbdict& d, int32_t s) { return 2 * (static_cast<int64_t>(d.htlstrt) + 3 * static_cast<int64_t>(s)); }
}  // namespace

void inshint(tbctx& ctx, const char* text, size_t n, int64_t line) {
  tbhint& h = ctx.hints[line % TBHINTRING];
  h.h_line = line;
  h.h_n = 0;
  h.h_nv = 0;
  h.h_nn = 0;
  h.h_text = text;
  h.h_len = n;
  const tbdict& d = ctx.d;
  splitrow(text, n, ctx.sep, h.h_pieces);
  h.h_split = true;
  const std::vector<piece>& hp = h.h_pieces;
  // Keep the value converted for place pos (width w) for the row itself.
  auto keep = [&](int pos, const unsigned char* v, int16_t w) {
    if (h.h_nv == TBHINTVALS) return;
    for (int k = 0; k < h.h_nv; ++k)
      if (h.h_vpos[k] == pos) return;
    h.h_vpos[h.h_nv] = pos;
    std::memcpy(h.h_val[h.h_nv], v, static_cast<size_t>(w));
    ++h.h_nv;
  };
  // The slot a value of field f will probe in rt's part of the table.
  auto note = [&](int pos, int16_t f, int16_t rt, int16_t l) {
    if (pos < 0 || static_cast<size_t>(pos) >= hp.size() || h.h_n == TBHINTS) return;
    const fldent& fe = d.fldtab[static_cast<size_t>(f)];
    int16_t w = d.fsize[static_cast<size_t>(f)];
    unsigned char v[MAXKEYLEN + 1];
    if (fe.f_typ == T_COMBINED || w > MAXKEYLEN) return;
    const piece& p = hp[static_cast<size_t>(pos)];
    if (cvtval(text + p.p_at, p.p_len, fe.f_typ, w, v) != CV_OK) return;
    keep(pos, v, w);
    int32_t s = tbhash(d, rt, v, w);
    bc_touch(ctx.bc, slotoff(d, s));
    h.h_rt[h.h_n] = rt;
    h.h_link[h.h_n] = l;
    h.h_at[h.h_n] = -1;
    h.h_mem[h.h_n] = -1;
    h.h_slot[h.h_n] = s;
    ++h.h_n;
  };
  note(ctx.hkeypos, d.keyfld[static_cast<size_t>(ctx.rt)], ctx.rt, 0);
  for (size_t i = 0; i < ctx.mlinks.size(); ++i) {
    const lnkent& lk = d.lnktab[static_cast<size_t>(ctx.mlinks[i])];
    note(ctx.hrefpos[i], lk.l_memfld, lk.l_owner, ctx.mlinks[i]);
  }
  // The leaf of each one-part index that the row's key went to last time
  // its value came, and the node above it.
  for (tbindex& ix : ctx.idx) {
    if (!ix.ix_fast) continue;
    if (!ix.ix_hintset) {
      ix.ix_hintset = true;
      ix.ix_hintpos = -1;
      if (ix.ix_nparts == 1 && ix.ix_bl.bl_nparts == 1) {
        for (size_t i = 0; i < ctx.flds.size(); ++i)
          if (ctx.flds[i] == ix.ix_bl.bl_fld[0]) ix.ix_hintpos = static_cast<int>(i);
        int16_t f = ix.ix_bl.bl_fld[0];
        if (ix.ix_hintpos >= 0 && (d.fldtab[static_cast<size_t>(f)].f_typ == T_COMBINED ||
                                   d.fsize[static_cast<size_t>(f)] != ix.ix_width[0] ||
                                   ix.ix_width[0] > MAXKEYLEN))
          ix.ix_hintpos = -1;
      }
      if (ix.ix_hintpos >= 0) {
        ix.ix_leaf.assign(static_cast<size_t>(TBLEAFMEMO), 0);
        ix.ix_leafup.assign(static_cast<size_t>(TBLEAFMEMO), 0);
      }
    }
    if (ix.ix_hintpos < 0 || static_cast<size_t>(ix.ix_hintpos) >= hp.size()) continue;
    const int16_t f = ix.ix_bl.bl_fld[0];
    unsigned char v[MAXKEYLEN + 1];
    const piece& p = hp[static_cast<size_t>(ix.ix_hintpos)];
    if (cvtval(text + p.p_at, p.p_len, d.fldtab[static_cast<size_t>(f)].f_typ, ix.ix_width[0], v) != CV_OK)
      continue;
    keep(ix.ix_hintpos, v, ix.ix_width[0]);  // as wide as the field (see ix_hintpos)
    const size_t at = static_cast<size_t>(tbleafslot(v, ix.ix_width[0]));
    // Their place in the cache now, the nodes themselves a row later.
    for (int32_t nd : {ix.ix_leafup[at], ix.ix_leaf[at]}) {
      if (nd <= 0 || h.h_nn == TBHINTNODES) continue;
      nc_prefetchmap(ix.ix_bl.bl_fi, nd);
      h.h_nfi[h.h_nn] = ix.ix_bl.bl_fi;
      h.h_node[h.h_nn] = nd;
      ++h.h_nn;
    }
  }
}

int32_t tbleafslot(const unsigned char* v, int16_t width) {
  uint32_t h = 2166136261u;
  for (int16_t i = 0; i < width; ++i) h = (h ^ v[i]) * 16777619u;
  return static_cast<int32_t>((h ^ (h >> 15)) & static_cast<uint32_t>(TBLEAFMEMO - 1));
}

void insfollow(tbctx& ctx, int64_t line, int step) {
  tbhint& h = ctx.hints[line % TBHINTRING];
  if (h.h_line != line) return;
  if (step == 1)
    for (int k = 0; k < h.h_nn; ++k) nc_prefetch(h.h_nfi[k], h.h_node[k]);
  for (int k = 0; k < h.h_n; ++k) {
    if (step == 1) {
      if (const unsigned char* q = bc_peek(ctx.bc, slotoff(ctx.d, h.h_slot[k]))) __builtin_prefetch(q);
      continue;
    }
    if (h.h_rt[k] == ctx.rt || h.h_link[k] <= 0) continue;  // a new key: its slot is all it needs
    const int16_t ort = h.h_rt[k];
    const int64_t reclast = 2 * ctx.d.reclen[static_cast<size_t>(ort)] - 1;
    const lnkent& lk = ctx.d.lnktab[static_cast<size_t>(h.h_link[k])];
    switch (step) {
      case 2: {  // the owner record, as its slot names it
        const int64_t off = slotoff(ctx.d, h.h_slot[k]);
        const unsigned char* q = bc_peek(ctx.bc, off);
        if (q == nullptr || off % BCBLOCK > BCBLOCK - SLOTBYTES || q[0] != ort) break;
        h.h_at[k] = recoff(ctx, ort, getl32(q + 2));
        bc_touch(ctx.bc, h.h_at[k]);
        bc_touch(ctx.bc, h.h_at[k] + reclast);
        break;
      }
      case 3:
        if (h.h_at[k] < 0) break;
        if (const unsigned char* r = bc_peek(ctx.bc, h.h_at[k])) __builtin_prefetch(r);
        if (const unsigned char* r = bc_peek(ctx.bc, h.h_at[k] + reclast)) __builtin_prefetch(r);
        break;
      case 4: {  // the owner's last member, named in its owner area (words +2,+3)
        if (h.h_at[k] < 0) break;
        const int64_t own = h.h_at[k] + 2 * (lk.l_ownoff - 1) + 4;
        const unsigned char* o = own % BCBLOCK > BCBLOCK - 4 ? nullptr : bc_peek(ctx.bc, own);
        if (o == nullptr) break;
        const int16_t mrt = ctx.d.fldtab[static_cast<size_t>(lk.l_memfld)].f_rt;
        const int64_t m = recoff(ctx, mrt, getl32(o));
        if (m < 0) break;
        h.h_mem[k] = m + 2 * (lk.l_memoff - 1);
        bc_touch(ctx.bc, h.h_mem[k]);
        break;
      }
      default:
        if (h.h_mem[k] < 0) break;
        if (const unsigned char* r = bc_peek(ctx.bc, h.h_mem[k])) __builtin_prefetch(r);
        break;
    }
  }
}
