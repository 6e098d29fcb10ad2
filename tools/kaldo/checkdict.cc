// Dictionary checks beyond what reading it already refuses: fields and
// links naming each other, owner fields of the owner's type, and the link
// table grouped by member record type as lnkfirst describes it.
#include "tools/kaldo/check.h"

namespace {
std::string num(int64_t v) { return std::to_string(v); }
}

void ckdict(ckstate& st) {
  const tbdict& d = st.t.d;
  for (int16_t f = 1; f <= d.nfld; ++f) {
    int16_t l = d.fldtab[static_cast<size_t>(f)].f_link;
    if (l != 0 && d.lnktab[static_cast<size_t>(l)].l_memfld != f)
      st.problem("dictionary: field " + num(f) + " names link " + num(l) +
                 ", whose referencing field is " + num(d.lnktab[static_cast<size_t>(l)].l_memfld));
  }
  for (int16_t l = 1; l <= d.nlink; ++l) {
    const lnkent& le = d.lnktab[static_cast<size_t>(l)];
    if (d.fldtab[static_cast<size_t>(le.l_memfld)].f_link != l)
      st.problem("dictionary: link " + num(l) + ": its referencing field " + num(le.l_memfld) +
                 " names link " + num(d.fldtab[static_cast<size_t>(le.l_memfld)].f_link));
    if (le.l_ownfld != 0 && d.fldtab[static_cast<size_t>(le.l_ownfld)].f_rt != le.l_owner)
      st.problem("dictionary: link " + num(l) + ": owner field " + num(le.l_ownfld) +
                 " is not a field of the owner record type");
  }
  // lnkfirst: the links of member type rt run from lnkfirst[rt] up to the
  // next non-zero entry, and hold exactly the links whose member is rt.
  std::vector<int16_t> member(static_cast<size_t>(d.nlink + 1), 0);
  for (int16_t rt = 1; rt <= d.nrec; ++rt) {
    int16_t a = d.lnkfirst[static_cast<size_t>(rt)];
    if (a == 0) continue;
    if (a < 0 || a > d.nlink) {
      st.problem("dictionary: lnkfirst of record type " + num(rt) + " is " + num(a));
      continue;
    }
    int16_t b = d.nlink + 1;
    for (int16_t n = rt + 1; n <= d.nrec + 1; ++n) {
      int16_t v = d.lnkfirst[static_cast<size_t>(n)];
      if (v != 0) {
        b = v;
        break;
      }
    }
    for (int16_t l = a; l < b && l <= d.nlink; ++l) member[static_cast<size_t>(l)] = rt;
  }
  for (int16_t l = 1; l <= d.nlink; ++l) {
    int16_t mrt = d.fldtab[static_cast<size_t>(d.lnktab[static_cast<size_t>(l)].l_memfld)].f_rt;
    if (member[static_cast<size_t>(l)] != mrt)
      st.problem("dictionary: link " + num(l) + " of member record type " + num(mrt) +
                 " lies outside that type's lnkfirst range");
  }
}
