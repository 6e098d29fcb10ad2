// Placing the search entry into a node (insent, btnsert) and splitting an
// overfull node at its split point (midpt, splitnd); shared by insertion
// and deletion.
#include <cstring>

#include "btree/btint.h"
#include "support/errlog.h"

int midpt(const unsigned char* node) {
  int used = n_used(node);
  // Both halves of a split must fit a node: for a node overfilled by more
  // than one entry the split point moves right as far as needed.
  int at = SPLITAT;
  if (used - (NODESIZE - NODEHEAD) > at) at = used - (NODESIZE - NODEHEAD);
  for (int pos = NODEHEAD; pos < used; pos += e_size(node + pos))
    if (pos + e_size(node + pos) >= at) return pos;
  return used;
}

void insent(int pos, unsigned char* node) {
  int s = srchsize(), used = n_used(node);
  if (used + s > NODEROOM) error("insent", CK_ROOM);
  std::memmove(node + pos + s, node + pos, used - pos);
  if (packed) {
    std::memcpy(node + pos, srchent, ENTHEAD);
    std::memcpy(node + pos + ENTHEAD, spareent + ENTHEAD, s - ENTHEAD);
    packed = false;
  } else {
    std::memcpy(node + pos, srchent, s);
  }
  n_setused(node, used + s);
}

int splitnd(unsigned char* node, int32_t r, unsigned char* right) {
  int used = n_used(node), m = midpt(node);
  if (m >= used) error("splitnd", CK_ROOM);
  const unsigned char* t = node + m;
  int z = e_size(t);
  int rused = used - m - z + NODEHEAD;
  if (m > NODESIZE || rused > NODESIZE) error("splitnd", CK_ROOM);
  std::memcpy(right + NODEHEAD, node + m + z, used - m - z);
  n_setused(right, rused);
  n_setleft(right, e_child(t));
  std::memcpy(srchent, t, z);
  e_setchild(srchent, r);
  packed = false;
  n_setused(node, m);
  return m;
}

int btnsert(int32_t n, unsigned char* node, int pos) {
  int s = srchsize(), used = n_used(node);
  if (NODESIZE - used >= s) {
    insent(pos, node);
    if (wrnode(n, node, n_used(node)) != 0) error("btnsert", 2);
    return 0;
  }
  int32_t r = gtbnn();
  unsigned char* right = cb->b1;
  int m = midpt(node);
  if (pos == m) {
    std::memcpy(right + NODEHEAD, node + m, used - m);
    n_setused(right, used - m + NODEHEAD);
    n_setleft(right, e_child(srchent));
    e_setchild(srchent, r);
    n_setused(node, m);
  } else {
    insent(pos, node);
    splitnd(node, r, right);
  }
  if (wrnode(n, node, n_used(node)) != 0) error("btnsert", 3);
  if (wrnode(r, right, n_used(right)) != 0) error("btnsert", 4);
  return 1;
}
