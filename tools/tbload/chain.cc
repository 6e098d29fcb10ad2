// Member chains.  An owner record carries, for every link it owns, an owner
// area at lnktab word 4, and a member record a member area at word 5:
//   words +0,+1  owner: first member       member: next member (0: last)
//   words +2,+3  owner: last member        member: previous (0: first)
//   words +4,+5  owner: number of members  member: owner (0 or less: none)
// The loader links a record as the last member of its owner's chain.
#include <cstdint>
#include <cstring>

#include "include/le.h"
#include "include/types.h"
#include "support/dates.h"
#include "tools/tbload/tbint.h"

namespace {
struct area { int32_t a0, a1, a2; };

int rdarea(tbctx& ctx, int16_t rt, int32_t r, int w, area& a) {
  unsigned char b[2 * LINKAREA];
  if (rdwords(ctx, rt, r, w, b, LINKAREA) != 0) return -1;
  a = area{getl32(b), getl32(b + 4), getl32(b + 8)};
  return 0;
}

int wrarea(tbctx& ctx, int16_t rt, int32_t r, int w, const area& a) {
  unsigned char b[2 * LINKAREA];
  putl32(b, a.a0);
  putl32(b + 4, a.a1);
  putl32(b + 8, a.a2);
  return wrwords(ctx, rt, r, w, b, LINKAREA);
}

int wrlong(tbctx& ctx, int16_t rt, int32_t r, int w, int32_t v) {
  unsigned char b[4];
  putl32(b, v);
  return wrwords(ctx, rt, r, w, b, 2);
}

// A record number that a chain names must exist in its record type.
bool known(const tbctx& ctx, int16_t rt, int32_t r) {
  return r >= 1 && r < ctx.d.hdr[static_cast<size_t>(rt)].nextrec;
}

int damaged(tbctx& ctx, int16_t l) {
  ctx.dberr = "member chain of link " + std::to_string(l) + " is damaged";
  return -1;
}
}  // namespace

int chlink(tbctx& ctx, int16_t l, int32_t m, int32_t o) {
  const lnkent& lk = ctx.d.lnktab[static_cast<size_t>(l)];
  int16_t mrt = ctx.d.fldtab[static_cast<size_t>(lk.l_memfld)].f_rt;
  area own;
  if (rdarea(ctx, lk.l_owner, o, lk.l_ownoff, own) != 0) return -1;
  int32_t last = own.a1;
  if (last != 0 && (!known(ctx, mrt, last) || last == m)) return damaged(ctx, l);
  if (own.a2 < 0 || own.a2 == INT32_MAX || (last == 0) != (own.a2 == 0)) return damaged(ctx, l);
  if (wrarea(ctx, mrt, m, lk.l_memoff, area{0, last, o}) != 0) return -1;
  if (last == 0)
    own.a0 = m;
  else if (wrlong(ctx, mrt, last, lk.l_memoff, m) != 0)
    return -1;
  own.a1 = m;
  own.a2 += 1;
  // A self-link may have just written the member area of the owner itself;
  // the owner area lies elsewhere in the record, so it is written whole.
  return wrarea(ctx, lk.l_owner, o, lk.l_ownoff, own);
}

int chunlink(tbctx& ctx, int16_t l, int32_t m) {
  const lnkent& lk = ctx.d.lnktab[static_cast<size_t>(l)];
  int16_t mrt = ctx.d.fldtab[static_cast<size_t>(lk.l_memfld)].f_rt;
  area mem;
  if (rdarea(ctx, mrt, m, lk.l_memoff, mem) != 0) return -1;
  int32_t next = mem.a0, prev = mem.a1, o = mem.a2;
  if (o <= 0) return 0;
  if (!known(ctx, lk.l_owner, o) || (next != 0 && !known(ctx, mrt, next)) ||
      (prev != 0 && !known(ctx, mrt, prev)))
    return damaged(ctx, l);
  area own;
  if (rdarea(ctx, lk.l_owner, o, lk.l_ownoff, own) != 0) return -1;
  if (own.a2 <= 0) return damaged(ctx, l);
  own.a2 -= 1;
  if (prev == 0) {
    own.a0 = next;
    if (next != 0 && wrlong(ctx, mrt, next, lk.l_memoff + 2, 0) != 0) return -1;
  } else {
    if (wrlong(ctx, mrt, prev, lk.l_memoff, next) != 0) return -1;
    if (next != 0 && wrlong(ctx, mrt, next, lk.l_memoff + 2, prev) != 0) return -1;
  }
  if (next == 0) own.a1 = prev;
  return wrarea(ctx, lk.l_owner, o, lk.l_ownoff, own);
}

int refowner(tbctx& ctx, int16_t l, const unsigned char* img, int32_t self, int32_t& owner) {
  owner = 0;
  const tbdict& d = ctx.d;
  const lnkent& lk = d.lnktab[static_cast<size_t>(l)];
  const fldent& fe = d.fldtab[static_cast<size_t>(lk.l_memfld)];
  int16_t w = d.fsize[static_cast<size_t>(lk.l_memfld)];
  const unsigned char* ref = wordp(img, fe.f_off);
  bool allnull = true;
  if (fe.f_typ != T_COMBINED) {
    allnull = isnull(ref, fe.f_typ, w) != 0;
  } else {
    int16_t end = static_cast<int16_t>(fe.f_off + (fe.f_len + 1) / 2);
    for (int16_t g = 1; g <= d.nfld && allnull; ++g) {
      const fldent& ge = d.fldtab[static_cast<size_t>(g)];
      if (ge.f_rt == fe.f_rt && ge.f_typ != T_COMBINED && ge.f_off >= fe.f_off && ge.f_off < end)
        allnull = isnull(wordp(img, ge.f_off), ge.f_typ, d.fsize[static_cast<size_t>(g)]) != 0;
    }
  }
  if (allnull) return 0;
  // A record may name itself as its owner through a self-link.
  int16_t o = lk.l_owner;
  if (o == fe.f_rt && std::memcmp(ref, wordp(img, 3), static_cast<size_t>(w)) == 0) {
    owner = self;
    return 0;
  }
  hfind hf;
  if (hsearch(ctx, o, ref, -1, hf) != 0) return -1;
  if (hf.h_rec == 0) return -2;
  owner = hf.h_rec;
  return 0;
}
