// Member-chain checks, per link: walking each live owner's chain by the
// next links, every member is a live record of the member type that names
// this owner and its predecessor; first, last and count agree with the
// walk; no member is met twice; every live member that names an owner is
// in that owner's chain.  Link areas of deleted records are not looked at.
//
//   owner area (6 words): first, last, count      (longs)
//   member area (6 words): next, previous, owner  (longs)
#include "include/le.h"
#include "tools/kaldo/check.h"

void ckchains(ckstate& st) {
  const tbdict& d = st.t.d;
  for (int16_t l = 1; l <= d.nlink; ++l) {
    const lnkent& le = d.lnktab[static_cast<size_t>(l)];
    const int16_t o = le.l_owner;
    const int16_t m = d.fldtab[static_cast<size_t>(le.l_memfld)].f_rt;
    const std::string ln = "link " + std::to_string(l) + ": ";
    std::vector<int32_t> inchain(static_cast<size_t>(st.nrecs(m)), 0);  // owner whose chain holds it
    for (int32_t r = 1; r <= st.nrecs(o); ++r) {
      if (!st.live(o, r)) continue;
      const unsigned char* oa = st.rec(o, r) + 2 * (le.l_ownoff - 1);
      const int32_t first = getl32(oa), last = getl32(oa + 4), count = getl32(oa + 8);
      int32_t prev = 0, steps = 0;
      for (int32_t c = first; c != 0;) {
        std::string at = ln + "member " + std::to_string(c);
        if (!st.live(m, c)) {
          st.recproblem(o, r, at + " is not a live record of " + st.rtn(m));
          break;
        }
        if (int32_t had = inchain[static_cast<size_t>(c - 1)]) {
          st.recproblem(o, r, at + (had == r ? " is met twice in the chain"
                                             : " is already in the chain of owner " + std::to_string(had)));
          break;
        }
        inchain[static_cast<size_t>(c - 1)] = r;
        const unsigned char* ma = st.rec(m, c) + 2 * (le.l_memoff - 1);
        if (getl32(ma + 4) != prev)
          st.recproblem(m, c, ln + "previous member is " + std::to_string(getl32(ma + 4)) + ", not " +
                                  std::to_string(prev));
        if (getl32(ma + 8) != r)
          st.recproblem(m, c, ln + "names owner " + std::to_string(getl32(ma + 8)) + " but is in the chain of " +
                                  std::to_string(r));
        prev = c;
        ++steps;
        c = getl32(ma);
      }
      if (last != prev)
        st.recproblem(o, r, ln + "last member is " + std::to_string(last) + " but the chain ends at " +
                                std::to_string(prev));
      if (count != steps)
        st.recproblem(o, r, ln + "member count is " + std::to_string(count) + " but the chain holds " +
                                std::to_string(steps));
    }
    for (int32_t c = 1; c <= st.nrecs(m); ++c) {
      if (!st.live(m, c) || inchain[static_cast<size_t>(c - 1)] != 0) continue;
      int32_t own = getl32(st.rec(m, c) + 2 * (le.l_memoff - 1) + 8);
      if (own > 0)
        st.recproblem(m, c, ln + "names owner " + std::to_string(own) + " but is not in its chain");
    }
  }
}
