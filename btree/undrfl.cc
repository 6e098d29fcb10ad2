// Repair of an underfull child (undrfl) by merging it with a sibling
// (mergend) or rotating entries through the separator (balncl, balncr),
// and the entry helpers of deletion (rplent, loclkg, iback2).  The parent
// is in buffer 0, the child in buffer 2, its sibling in buffer 3.
#include <cstring>

#include "btree/btint.h"
#include "support/errlog.h"

// Puts ent in place of the entry at pos, whose size may differ, and stores child in ent itself
// first. The tail has to move before the copy, or a longer entry would overwrite its start.
void rplent(int pos, unsigned char* ent, int32_t child, unsigned char* node) {
  e_setchild(ent, child);
  int used = n_used(node), olds = e_size(node + pos), news = e_size(ent);
  if (used + news - olds > NODEROOM) error("rplent", CK_ROOM);
  std::memmove(node + pos + news, node + pos + olds, used - pos - olds);
  std::memcpy(node + pos, ent, news);
  n_setused(node, used + news - olds);
}

// Entries vary in size and have no back links, so the last one is found by stepping from the
// front.
int loclkg(const unsigned char* node) {
  int used = n_used(node);
  if (used <= NODEHEAD) error("loclkg", 1);
  int pos = NODEHEAD;
  while (pos + e_size(node + pos) < used) pos += e_size(node + pos);
  return pos;
}

// Returns the entry two before pos, or 0 if only one precedes it. pos may be the end of the node:
// with entries A, B and C, the end gives B and the position of B gives 0.
int iback2(const unsigned char* node, int pos) {
  if (n_used(node) <= NODEHEAD) error("iback2", 1);
  if (pos <= NODEHEAD) error("iback2", 2);
  int prev = 0;
  for (int e = NODEHEAD; e < n_used(node); e += e_size(node + e)) {
    if (e + e_size(node + e) == pos) return prev;
    prev = e;
  }
  error("iback2", 3);
}

// Appends the separator and then r's entries to l, so key order is kept. The separator takes over
// r's leftmost child, which would otherwise be lost with r's header.
void mergend(unsigned char* parent, int spos, unsigned char* l, unsigned char* r) {
  unsigned char* s = parent + spos;
  int z = e_size(s), lu = n_used(l), ru = n_used(r), pu = n_used(parent);
  if (lu + z + ru - NODEHEAD > NODESIZE) error("mergend", CK_ROOM);
  e_setchild(s, n_left(r));
  // s points into the parent, so it must be copied before the parent's tail closes over it.
  std::memcpy(l + lu, s, z);
  lu += z;
  std::memmove(parent + spos, parent + spos + z, pu - spos - z);
  n_setused(parent, pu - z);
  std::memcpy(l + lu, r + NODEHEAD, ru - NODEHEAD);
  n_setused(l, lu + ru - NODEHEAD);
}

// a is the position just after the entry that leads to child d, so the entry at a separates d from
// its right sibling. The parent is changed only in its buffer.
void undrfl(unsigned char* parent, int a, int32_t d) {
  unsigned char* child = cb->b2;
  unsigned char* sib = cb->b3;
  if (rdnode(d, child) != 0) error("undrfl", 1);
  if (a < n_used(parent)) {
    const unsigned char* s = parent + a;
    int32_t h = e_child(s);
    if (rdnode(h, sib) != 0) error("undrfl", 2);
    // Only one of the two headers remains after a merge, hence the subtraction; mergend makes the
    // same test.
    if (n_used(child) + n_used(sib) + e_size(s) - NODEHEAD <= NODESIZE) {
      mergend(parent, a, child, sib);
      if (wrnode(d, child, n_used(child)) != 0) error("undrfl", 3);
      dlbnn(h);
    } else {
      balncr(parent, a, child, sib);
      if (wrnode(d, child, n_used(child)) != 0) error("undrfl", 4);
      if (wrnode(h, sib, n_used(sib)) != 0) error("undrfl", 5);
    }
    return;
  }
  // d is the last child, so its left sibling is used. The separator is the parent's last entry,
  // and the sibling hangs on the entry before it, or is the leftmost child when g is 0.
  int g = iback2(parent, a);
  int32_t h;
  int spos;
  if (g != 0) {
    h = e_child(parent + g);
    spos = g + e_size(parent + g);
  } else {
    h = n_left(parent);
    spos = NODEHEAD;
  }
  if (rdnode(h, sib) != 0) error("undrfl", 6);
  if (n_used(sib) + n_used(child) + e_size(parent + spos) - NODEHEAD <= NODESIZE) {
    mergend(parent, spos, sib, child);
    if (wrnode(h, sib, n_used(sib)) != 0) error("undrfl", 7);
    // The left node always receives the entries, so here it is d itself that is given up.
    dlbnn(d);
  } else {
    balncl(parent, spos, child, sib);
    if (wrnode(h, sib, n_used(sib)) != 0) error("undrfl", 9);
    if (wrnode(d, child, n_used(child)) != 0) error("undrfl", 8);
  }
}
