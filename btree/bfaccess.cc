// Following a field to the record it refers to through the read-ahead
// window (bfaccess): the stored link first, else the owner's primary key
// by hashing, as faccess does.
#include <algorithm>
#include <vector>

#include "btree/btaccess.h"
#include "include/dict.h"
#include "include/le.h"
#include "store/field.h"
#include "store/hash.h"
#include "store/recio.h"
#include "support/errlog.h"

namespace {
// The window holds the current record of rt (bsetloc places it there when
// it does not).
void inwindow(int16_t rt) {
  int32_t r = loc(rt, nullptr);
  int32_t a = physaddr[rt];
  if (ubuf == nullptr || bufend < 0 || a == 0 || a < bufstart || int64_t(a) + reclen[rt] > bufend)
    bsetloc(rt, r);
}
}  // namespace

int16_t bfaccess(int16_t t, int16_t f) {
  dbopen("file.db", 0);
  chkrt(t, "bfaccess");
  if (f < 1 || f > nfld) uerror("illegal field number *bfaccess*", f);
  const fldent& e = fldtab[f];
  if (loc(e.f_rt, nullptr) <= 0) return -1;
  inwindow(e.f_rt);
  int16_t l = e.f_link;
  if (l > 0 && l <= nlink && lnktab[l].l_owner == t) {
    int64_t at = int64_t(physaddr[e.f_rt]) + lnktab[l].l_memoff + 4 - 1 - bufstart;
    int32_t owner = getl32(ubuf + 2 * at);
    rloc(t, owner);
    return owner > 0 ? 0 : -1;
  }
  size_t n = static_cast<size_t>(std::max(fieldsize(f), keylen(t))) + 2;
  std::vector<unsigned char> val(n, 0);
  bgfield(f, val.data());
  return access(t, val.data()) == 0 ? 0 : -1;
}
