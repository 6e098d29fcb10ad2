// Index checks: the directory field.idx loads and agrees with the
// dictionary; its field lists name every key part of every index and
// nothing else; every index file beside the database is a defined index;
// every defined index passes the engine's structural check (header, node
// bounds, order, children, reachability, free chain), and its entries are
// exactly the (key, record) pairs of the live records of its record type.
#include <dirent.h>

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

bool defined(btid id) { return fhdr.hasbt != 0 && id >= 1 && id <= fhdr.highbt && btmapp[id] != -1; }

// The field lists against the definitions: a field's list holds (index,
// position) exactly for the key parts that are that field.  Maintenance
// finds the indexes of a changed field through these lists.
void cklists(ckstate& st) {
  if (fhdr.hasbt == 0) return;
  const int16_t nf = st.t.d.nfld;
  for (btid id = 1; id <= fhdr.highbt; ++id) {
    btpart parts[MXKYPART + 1];
    int16_t dupok = 0;
    if (!defined(id) || btdef(id, parts, &dupok) != 0) continue;
    for (int k = 0; k < MXKYPART && parts[k].fld > 0; ++k) {
      int status = 0;
      const btpair* p = fldidxd(parts[k].fld, &status);
      bool found = false;
      for (; p != nullptr && p->id != -1 && !found; ++p) found = p->id == id && p->pos == k;
      if (!found)
        st.problem("field.idx: field " + std::to_string(parts[k].fld) + ", key part " + std::to_string(k) +
                   " of index " + std::to_string(id) + ", is missing from its field list");
    }
  }
  for (int16_t f = 1; f <= nf; ++f) {
    int status = 0;
    for (const btpair* p = fldidxd(f, &status); p != nullptr && p->id != -1; ++p) {
      btpart parts[MXKYPART + 1];
      int16_t dupok = 0;
      bool ok = defined(p->id) && btdef(p->id, parts, &dupok) == 0 && p->pos >= 0 && p->pos < MXKYPART;
      for (int k = 0; ok && k <= p->pos; ++k) ok = parts[k].fld > 0;
      if (!ok || parts[p->pos].fld != f)
        st.problem("field.idx: the field list of field " + std::to_string(f) + " names index " +
                   std::to_string(p->id) + " at key part " + std::to_string(p->pos) + ", which is not that field");
    }
  }
}

// Index files beside the database that field.idx does not define: nothing
// keeps them in step with the records.
void ckstray(ckstate& st) {
  DIR* dir = opendir(st.dir.empty() ? "." : st.dir.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n.size() == 9 && n.compare(0, 2, "bt") == 0 && n.compare(5, 4, ".idx") == 0 &&
        std::all_of(n.begin() + 2, n.begin() + 5, [](char c) { return c >= '0' && c <= '9'; }))
      names.push_back(n);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    btid id = static_cast<btid>(std::atoi(n.substr(2, 3).c_str()));
    if (!defined(id)) st.problem(n + ": index " + std::to_string(id) + " is not defined in field.idx");
  }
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
    st.problem(
        "field.idx: an index has a key field outside the dictionary, outside its record type or missing from "
        "its field list");
    return;
  }
  cklists(st);
  ckstray(st);
  btinit();
  for (btid id = 1; id <= fhdr.highbt; ++id)
    if (btmapp[id] != -1) ckindex(st, id);
  btclsall();
}
