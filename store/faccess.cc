// Following a referencing field to the record it refers to (faccess):
// through the member area of a link, or by the field's value as the
// owner's primary key.
//
// Member area of a link (6 words at lnktab word 5 of the member record):
//   +0 long next member, +2 long previous member, +4 long owner (<= 0: none)
#include <algorithm>
#include <vector>

#include "include/dict.h"
#include "include/le.h"
#include "store/field.h"
#include "store/hash.h"
#include "store/recio.h"
#include "support/errlog.h"

int16_t faccess(int16_t rt, int16_t f) {
  dbopen("file.db", 0);
  chkrt(rt, "faccess");
  if (f < 1 || f > nfld) uerror("illegal field number *faccess*", f);
  const fldent& e = fldtab[f];
  int16_t l = e.f_link;
  if (l > 0 && l <= nlink && lnktab[l].l_owner == rt) {
    unsigned char w[4];
    gett(e.f_rt, static_cast<int16_t>(lnktab[l].l_memoff + 4), w, 2);
    int32_t owner = getl32(w);
    rloc(rt, owner);
    return owner > 0 ? 0 : -1;
  }
  size_t n = static_cast<size_t>(std::max(fieldsize(f), keylen(rt))) + 2;
  std::vector<unsigned char> val(n, 0);
  gfield(f, val.data());
  return access(rt, val.data()) == 0 ? 0 : -1;
}
