// Record checks: every record number below nextrec lies in an allocated
// extent inside the file and holds a live or a deleted record; nlive counts
// the live ones; the free chain holds exactly the deleted ones, once each,
// without a cycle.  The record images read here serve the later checks.
#include "include/le.h"
#include "tools/kaldo/check.h"

void ckrecs(ckstate& st) {
  const tbdict& d = st.t.d;
  st.img.assign(static_cast<size_t>(d.nrec + 1), {});
  st.state.assign(static_cast<size_t>(d.nrec + 1), {});
  for (int16_t rt = 1; rt <= d.nrec; ++rt) {
    const rthdr& h = d.hdr[static_cast<size_t>(rt)];
    const size_t rl = static_cast<size_t>(d.reclen[static_cast<size_t>(rt)]);
    const int32_t n = h.nextrec - 1;
    // Every record lies in the file: more of them than it can hold is a
    // damaged header, and their images are not read.
    if (static_cast<int64_t>(n) * 2 * static_cast<int64_t>(rl) > st.filesize) {
      st.problem("record type " + st.rtn(rt) + ": nextrec " + std::to_string(h.nextrec) +
                 " is more records than the file holds");
      continue;
    }
    std::vector<unsigned char>& img = st.img[static_cast<size_t>(rt)];
    std::vector<char>& s = st.state[static_cast<size_t>(rt)];
    img.assign(static_cast<size_t>(n) * 2 * rl, 0);
    s.assign(static_cast<size_t>(n), CK_BAD);
    int32_t live = 0;
    for (int32_t r = 1; r <= n; ++r) {
      unsigned char* p = img.data() + static_cast<size_t>(r - 1) * 2 * rl;
      int64_t off = recoff(st.t, rt, r);
      if (off < 0 || off + 2 * static_cast<int64_t>(rl) > st.filesize) {
        s[static_cast<size_t>(r - 1)] = CK_NOEXT;
        st.recproblem(rt, r, off < 0 ? "its extent is not allocated" : "lies beyond the end of the file");
        continue;
      }
      if (bc_read(st.t.bc, off, p, static_cast<int64_t>(2 * rl)) != 0) {
        s[static_cast<size_t>(r - 1)] = CK_NOEXT;
        st.recproblem(rt, r, "cannot be read");
        continue;
      }
      int16_t w1 = getw16(p);
      if (w1 == rt) {
        s[static_cast<size_t>(r - 1)] = CK_LIVE;
        ++live;
      } else if (w1 == -rt) {
        s[static_cast<size_t>(r - 1)] = CK_DEAD;
      } else {
        st.recproblem(rt, r, "word 1 is " + std::to_string(w1) + ", neither live nor deleted");
      }
    }
    if (live != h.nlive)
      st.problem("record type " + st.rtn(rt) + ": nlive is " + std::to_string(h.nlive) + " but " +
                 std::to_string(live) + " records are live");

    // The free chain.
    std::vector<char> onchain(static_cast<size_t>(n), 0);
    int32_t prev = 0;
    for (int32_t r = h.freehead; r != 0;) {
      std::string where = prev == 0 ? "freehead" : "deleted record " + std::to_string(prev);
      if (r < 1 || r > n) {
        st.problem("record type " + st.rtn(rt) + ": free chain: " + where + " names record " +
                   std::to_string(r) + ", outside 1 ... " + std::to_string(n));
        break;
      }
      if (onchain[static_cast<size_t>(r - 1)]) {
        st.problem("record type " + st.rtn(rt) + ": free chain: " + where + " cycles back to record " +
                   std::to_string(r));
        break;
      }
      onchain[static_cast<size_t>(r - 1)] = 1;
      if (s[static_cast<size_t>(r - 1)] != CK_DEAD) {
        st.recproblem(rt, r, "on the free chain but not deleted");
        break;
      }
      prev = r;
      r = getl32(st.rec(rt, r) + 2);
    }
    for (int32_t r = 1; r <= n; ++r)
      if (s[static_cast<size_t>(r - 1)] == CK_DEAD && !onchain[static_cast<size_t>(r - 1)])
        st.recproblem(rt, r, "deleted but not on the free chain");
  }
}
