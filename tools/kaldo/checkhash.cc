// Hash-table checks: every slot in use names a live record of a keyed
// record type with a matching check byte; every live keyed record has
// exactly one slot, and key access from the key's home slot reaches it
// (the probe of access: an empty slot ends it, freed and foreign slots and
// records with another key are passed over).
//
//   slot: 3 words, low byte record type, high byte check byte, long record
//         (0 never used, -1 freed)
#include <cstring>

#include "include/le.h"
#include "tools/kaldo/check.h"

namespace {
constexpr int SLOTBYTES = 6;

struct slotv {
  int16_t rt;
  unsigned char chk;
  int32_t rec;
};
}  // namespace

void ckhash(ckstate& st) {
  const tbdict& d = st.t.d;
  bool keyed = false;
  for (int16_t rt = 1; rt <= d.nrec; ++rt) keyed = keyed || d.keyfld[static_cast<size_t>(rt)] != 0;
  if (!keyed) return;
  const int64_t ns = d.hslots;
  std::vector<unsigned char> raw(static_cast<size_t>(ns * SLOTBYTES));
  if (bc_read(st.t.bc, 2 * static_cast<int64_t>(d.htlstrt), raw.data(), ns * SLOTBYTES) != 0) {
    st.problem("hash table: cannot be read");
    return;
  }
  std::vector<slotv> slots(static_cast<size_t>(ns));
  for (int64_t s = 0; s < ns; ++s) {
    const unsigned char* p = &raw[static_cast<size_t>(s * SLOTBYTES)];
    slots[static_cast<size_t>(s)] = slotv{p[0], p[1], getl32(p + 2)};
  }
  std::vector<std::vector<int64_t>> slotof(static_cast<size_t>(d.nrec + 1));
  for (int16_t rt = 1; rt <= d.nrec; ++rt)
    if (d.keyfld[static_cast<size_t>(rt)] != 0) slotof[static_cast<size_t>(rt)].assign(static_cast<size_t>(st.nrecs(rt)), -1);
  auto keyw = [&](int16_t rt) { return d.fsize[static_cast<size_t>(d.keyfld[static_cast<size_t>(rt)])]; };
  auto slotname = [](int64_t s) { return "hash slot " + std::to_string(s); };

  for (int64_t s = 0; s < ns; ++s) {
    const slotv& v = slots[static_cast<size_t>(s)];
    if (v.rec == 0 || v.rec == -1) continue;
    if (v.rt < 1 || v.rt > d.nrec || d.keyfld[static_cast<size_t>(v.rt)] == 0) {
      st.problem(slotname(s) + ": names record type " + std::to_string(v.rt) + ", which has no key");
      continue;
    }
    if (!st.live(v.rt, v.rec)) {
      st.problem(slotname(s) + ": names record " + std::to_string(v.rec) + " of record type " +
                 st.rtn(v.rt) + ", which is not a live record");
      continue;
    }
    const unsigned char* key = st.rec(v.rt, v.rec) + 4;
    if (v.chk != 0 && v.chk != tbchk(key, keyw(v.rt))) {
      st.problem(slotname(s) + ": check byte does not match the key of record " + std::to_string(v.rec) +
                 " of record type " + st.rtn(v.rt));
      continue;
    }
    int64_t& mine = slotof[static_cast<size_t>(v.rt)][static_cast<size_t>(v.rec - 1)];
    if (mine >= 0) {
      st.recproblem(v.rt, v.rec, "has two hash slots, " + std::to_string(mine) + " and " + std::to_string(s));
      continue;
    }
    mine = s;
  }

  // Every live keyed record: its slot, reached by access.
  for (int16_t rt = 1; rt <= d.nrec; ++rt) {
    if (d.keyfld[static_cast<size_t>(rt)] == 0) continue;
    const int kw = keyw(rt);
    for (int32_t r = 1; r <= st.nrecs(rt); ++r) {
      if (!st.live(rt, r)) continue;
      int64_t mine = slotof[static_cast<size_t>(rt)][static_cast<size_t>(r - 1)];
      if (mine < 0) {
        st.recproblem(rt, r, "has no hash slot");
        continue;
      }
      const unsigned char* key = st.rec(rt, r) + 4;
      const unsigned char chk = tbchk(key, kw);
      int64_t s = tbhash(d, rt, key, kw), found = -1;
      for (int64_t n = 0; n < ns && found < 0; ++n, s = s + 1 == ns ? 0 : s + 1) {
        const slotv& v = slots[static_cast<size_t>(s)];
        if (v.rec == 0) break;
        if (v.rec == -1 || v.rt != rt || (v.chk != chk && v.chk != 0) || !st.live(rt, v.rec)) continue;
        if (std::memcmp(st.rec(rt, v.rec) + 4, key, static_cast<size_t>(kw)) == 0) found = s;
      }
      if (found != mine)
        st.recproblem(rt, r, found < 0 ? "key access does not reach its hash slot " + std::to_string(mine)
                                        : "key access finds hash slot " + std::to_string(found) +
                                              " before its own slot " + std::to_string(mine));
    }
  }
}
