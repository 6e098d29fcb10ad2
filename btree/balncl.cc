// Rotation into an underfull node from its left sibling through the
// separating parent entry (balncl), and how far to rotate (lblncl).
#include <cstring>

#include "btree/btint.h"
#include "support/errlog.h"

namespace {
constexpr int MAXENTS = (NODESIZE - NODEHEAD) / (ENTHEAD + 4);  // smallest entry: 14 bytes
}

// The position in the donor q of the entry that becomes the new separator,
// or -1 for no rotation; entries are taken from q's end.
int lblncl(const unsigned char* p, int ssize, const unsigned char* q) {
  int pu = n_used(p), qu = n_used(q);
  if (pu > NODEHEAD && qu < MINFILL) return -1;
  int pos[MAXENTS + 1], n = 0;
  for (int e = NODEHEAD; e < qu && n <= MAXENTS; e += e_size(q + e)) pos[n++] = e;
  if (n == 0) error("lblncl", 1);
  if (n == 1) return -1;
  int k = n - 1;
  int rem = qu - e_size(q + pos[k]), recv = pu + ssize;
  if (recv > rem) return pu == NODEHEAD ? pos[k] : -1;
  for (;;) {
    int prev = k;
    recv += e_size(q + pos[k]);
    if (--k < 0) error("lblncl", 2);
    rem -= e_size(q + pos[k]);
    if (rem < recv) return pos[prev];
  }
}

void balncl(unsigned char* parent, int spos, unsigned char* p, unsigned char* q) {
  unsigned char* s = parent + spos;
  int ssize = e_size(s);
  int nq = lblncl(p, ssize, q);
  if (nq < 0) return;
  int qu = n_used(q), pu = n_used(p);
  int nsize = e_size(q + nq);
  int moved = qu - nq - nsize;  // entries of q after the new separator
  int grow = moved + ssize;
  if (pu + grow > NODESIZE) error("balncl", 1);
  std::memmove(p + NODEHEAD + grow, p + NODEHEAD, pu - NODEHEAD);
  n_setused(p, pu + grow);
  int32_t pnum = e_child(s);
  e_setchild(s, n_left(p));
  std::memcpy(p + NODEHEAD, q + nq + nsize, moved);
  std::memcpy(p + NODEHEAD + moved, s, ssize);
  unsigned char* ne = q + nq;
  n_setleft(p, e_child(ne));
  rplent(spos, ne, pnum, parent);
  if (nq <= NODEHEAD) error("balncl", 2);
  n_setused(q, nq);
}
