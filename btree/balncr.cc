// Rotation into an underfull node from its right sibling through the
// separating parent entry (balncr), and how far to rotate (lblncr).
#include <cstring>

#include "btree/btint.h"
#include "support/errlog.h"

// The position in the donor q of the entry that becomes the new separator,
// or -1 for no rotation.  ssize: size of the separator.
int lblncr(const unsigned char* p, int ssize, const unsigned char* q) {
  int pu = n_used(p), qu = n_used(q);
  if (pu > NODEHEAD && qu < MINFILL) return -1;
  if (qu <= NODEHEAD) return -1;
  int cand = NODEHEAD;
  int rem = qu - e_size(q + cand), recv = pu + ssize;
  if (rem < recv) return (pu == NODEHEAD && rem != NODEHEAD) ? cand : -1;
  for (;;) {
    int prev = cand;
    recv += e_size(q + cand);
    cand += e_size(q + cand);
    if (cand >= qu) return prev;
    rem -= e_size(q + cand);
    if (rem < recv) return prev;
  }
}

void balncr(unsigned char* parent, int spos, unsigned char* p, unsigned char* q) {
  unsigned char* s = parent + spos;
  int ssize = e_size(s);
  int nq = lblncr(p, ssize, q);
  if (nq < 0) return;
  int32_t qnum = e_child(s);
  e_setchild(s, n_left(q));
  int pu = n_used(p);
  if (pu + ssize > NODESIZE) error("balncr", 1);
  std::memcpy(p + pu, s, ssize);
  pu += ssize;
  if (pu + nq - NODEHEAD > NODESIZE) error("balncr", 2);
  std::memcpy(p + pu, q + NODEHEAD, nq - NODEHEAD);
  n_setused(p, pu + nq - NODEHEAD);
  unsigned char* ne = q + nq;
  int nsize = e_size(ne);
  n_setleft(q, e_child(ne));
  rplent(spos, ne, qnum, parent);
  int qu = n_used(q), rest = qu - nq - nsize;
  std::memmove(q + NODEHEAD, q + nq + nsize, rest);
  int nu = rest + NODEHEAD;
  if (nu < NODEHEAD + 1 || nu > NODESIZE) error("balncr", 3);
  n_setused(q, nu);
}
