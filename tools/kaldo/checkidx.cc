// Index checks: the directory field.idx loads and agrees with the
// dictionary; every defined index passes the engine's structural check
// (header, node bounds, order, children, reachability, free chain), and
// its entries are exactly the (key, record) pairs of the live records of
// its record type.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "btree/btree.h"
#include "include/types.h"
#include "tools/kaldo/check.h"

namespace {
struct kent {
  std::string key;
  int32_t rec;
  bool operator<(const kent& o) const { return key != o.key ? key < o.key : rec < o.rec; }
};

void collect(const unsigned char* key, int32_t rec, void* arg) {
  auto* v = static_cast<std::vector<kent>*>(arg);
  v->push_back(kent{std::string(reinterpret_cast<const char*>(key), static_cast<size_t>(hdr.kylen)), rec});
}

void ckindex(ckstate& st, btid id) {
  const tbdict& d = st.t.d;
  const std::string in = "index " + std::to_string(id) + ": ";
  btpart parts[MXKYPART + 1];
  int16_t dupok = 0;
  if (btdef(id, parts, &dupok) != 0 || parts[0].fld < 1) {
    st.problem(in + "its definition in field.idx is invalid");
    return;
  }
  const int16_t rt = d.fldtab[static_cast<size_t>(parts[0].fld)].f_rt;
  for (int k = 0; parts[k].fld > 0; ++k) {
    const fldent& fe = d.fldtab[static_cast<size_t>(parts[k].fld)];
    if (fe.f_rt != rt || fe.f_typ == T_COMBINED) {
      st.problem(in + "key field " + std::to_string(parts[k].fld) + " is not a plain field of record type " +
                 st.rtn(rt));
      return;
    }
  }
  std::vector<kent> have;
  std::vector<std::string> probs;
  int rc = btcheck(id, probs, nullptr, collect, &have);
  if (rc < 0) {
    st.problem(in + "cannot be used: " + btstrerror(rc));
    return;
  }
  for (const std::string& p : probs) st.problem(p);

  // The entries the live records call for.
  std::vector<kent> want;
  // Room for every part at its longest (a STRING part is its declared
  // length, within the record), whatever the header claims.
  std::vector<unsigned char> key(static_cast<size_t>(MXKYPART) * (2 * MAXRECLEN + 16));
  for (int32_t r = 1; r <= st.nrecs(rt); ++r) {
    if (!st.live(rt, r)) continue;
    int n = 0;
    for (int k = 0; parts[k].fld > 0; ++k) {
      const fldent& fe = d.fldtab[static_cast<size_t>(parts[k].fld)];
      n += keypart(st.rec(rt, r) + 2 * (fe.f_off - 1), fe.f_typ, fe.f_len, parts[k].asc != 0, key.data() + n);
    }
    want.push_back(kent{std::string(reinterpret_cast<const char*>(key.data()), static_cast<size_t>(n)), r});
  }
  std::sort(want.begin(), want.end());
  std::sort(have.begin(), have.end());
  std::vector<kent> missing, extra;
  std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(missing));
  std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::back_inserter(extra));
  for (const kent& e : missing)
    st.problem(in + "record " + std::to_string(e.rec) + " of record type " + st.rtn(rt) + " has no entry");
  for (const kent& e : extra)
    st.problem(in + "entry for record " + std::to_string(e.rec) + " matches no live record of " + st.rtn(rt));
}
}  // namespace

void ckindexes(ckstate& st) {
  tbbridge(st.t.d);
  setenv("DBPATH", st.dir.empty() ? "." : st.dir.c_str(), 1);
  int rc = ldfidx();
  if (rc != 0) {
    st.problem("field.idx: cannot be read");
    return;
  }
  if (recbtcnt(st.t.d.nrec) != 0) {
    st.problem("field.idx: an index names a field outside the dictionary");
    return;
  }
  btinit();
  for (btid id = 1; id <= fhdr.highbt; ++id)
    if (btmapp[id] != -1) ckindex(st, id);
  btclsall();
}
