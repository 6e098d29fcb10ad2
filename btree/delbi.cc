// Deletion of one entry from the current index (delbi, dserch, dreplc,
// bndadj): an inner entry is replaced by its in-order predecessor; each
// level repairs the child it came from (bndadj) and splits itself when a
// longer separator overfilled it.
//
// Level results: 0 nothing to do; 1 split, the search entry goes into the
// parent; 2 underfull.
#include <cstring>

#include "btree/btint.h"
#include "support/errlog.h"

namespace {
int fill(const unsigned char* node) { return n_used(node) >= MINFILL ? 0 : 2; }

int bndadj(int cr, unsigned char* node, int pos, int32_t child) {
  if (cr == 2) undrfl(node, pos, child);
  else if (cr == 1) insent(pos, node);
  int u = n_used(node);
  if (u <= NODESIZE) return u >= MINFILL ? 0 : 2;
  int32_t r = gtbnn();
  splitnd(node, r, cb->b1);
  if (wrnode(r, cb->b1, n_used(cb->b1)) != 0) error("bndadj", 1);
  return 1;
}

int dreplc(int32_t n, int depth) {
  if (depth > BTMAXDEPTH) error("dreplc", CK_DEPTH);
  unsigned char* node = cb->b0;
  if (rdnode(n, node) != 0) error("dreplc", 1);
  int q = loclkg(node);
  int32_t b = e_child(node + q);
  int r;
  if (b != 0) {
    r = dreplc(b, depth + 1);
    if (r <= 0) return r;
    if (rdnode(n, node) != 0) error("dreplc", 2);
    r = bndadj(r, node, n_used(node), b);
  } else {
    int z = e_size(node + q);
    std::memcpy(spareent, node + q, z);
    n_setused(node, n_used(node) - z);
    r = fill(node);
  }
  if (wrnode(n, node, n_used(node)) != 0) error("dreplc", 3);
  return r;
}

int dserch(int32_t n, int depth) {
  if (n == 0) return -1;
  if (depth > BTMAXDEPTH) error("dserch", CK_DEPTH);
  unsigned char* node = cb->b0;
  if (rdnode(n, node) != 0) error("dserch", 1);
  int p;
  int32_t c;
  int found = nodsrch(node, &p, &c, 0);
  int r;
  if (found != 1) {
    r = dserch(c, depth + 1);
    if (r <= 0) return r;
    if (rdnode(n, node) != 0) error("dserch", 5);
    r = bndadj(r, node, p, c);
  } else if (c != 0) {
    int v = dreplc(c, depth + 1);
    if (rdnode(n, node) != 0) error("dserch", 3);
    rplent(p, spareent, e_child(node + p), node);
    r = bndadj(v, node, p, c);
  } else {
    int z = e_size(node + p), used = n_used(node);
    std::memmove(node + p, node + p + z, used - p - z);
    n_setused(node, used - z);
    r = fill(node);
  }
  if (wrnode(n, node, n_used(node)) != 0) error("dserch", 7);
  return r;
}
}  // namespace

int delbi(const void* const* vals, int32_t recaddr) {
  chgbufs bufs;
  cb = &bufs;
  gtbnnreset();
  if (mkkey(vals, recaddr) != hdr.kylen) error("delbi", 0);
  int d = dserch(hdr.rootbn, 1);
  if (d == 1) {
    newroot("delbi");
  } else if (d == 2) {
    if (rdnode(hdr.rootbn, cb->b0) != 0) error("delbi", 2);
    if (n_used(cb->b0) == NODEHEAD) {
      int32_t old = hdr.rootbn;
      hdr.rootbn = n_left(cb->b0);
      dlbnn(old);
    }
  }
  cb = nullptr;
  if (d == -1) {
    logerr("delbi", "", hdr.w12, curbt, "Entry to delete not found in B-tree.");
    return BTE_NOTFOUND;
  }
  return 0;
}
