// Insertion of one entry into the current index (addbi, iserch): a
// recursive descent to the leaf, splits on the way back up, and a new root
// when the old root splits.
#include <cstring>

#include "btree/btint.h"
#include "support/errlog.h"

chgbufs* cb = nullptr;

namespace {
int iserch(int32_t n, int depth) {
  if (n == 0) {
    e_setchild(srchent, 0);
    return 1;
  }
  if (depth > BTMAXDEPTH) error("iserch", CK_DEPTH);
  unsigned char* node = cb->b0;
  if (rdnode(n, node) != 0) error("iserch", 1);
  int pos;
  int32_t child;
  int f = nodsrch(node, &pos, &child, 1);
  if (f == 1) return -1;
  if (f == 2) return -2;
  int r = iserch(child, depth + 1);
  if (r <= 0) return r;
  if (rdnode(n, node) != 0) error("iserch", 2);
  return btnsert(n, node, pos);
}
}  // namespace

// Write a new root holding the search entry, above the old root.
void newroot(const char* module) {
  int32_t n = gtbnn();
  unsigned char* node = cb->b0;
  n_setused(node, NODEHEAD);
  n_setleft(node, hdr.rootbn);
  insent(NODEHEAD, node);
  if (wrnode(n, node, n_used(node)) != 0) error(module, 1);
  hdr.rootbn = n;
}

int addbi(const void* const* vals, int32_t recaddr) {
  chgbufs bufs;
  cb = &bufs;
  gtbnnreset();
  if (mkkey(vals, recaddr) != hdr.kylen) error("addbi", 0);
  int len = packkey();
  srchent[8] = static_cast<unsigned char>(len);
  packed = len != hdr.kylen;
  int r = iserch(hdr.rootbn, 1);
  if (r == 1) {
    newroot("addbi");
    r = 0;
  }
  cb = nullptr;
  return r == 0 ? 0 : (r == -1 ? BTE_PRESENT : BTE_DUPKEY);
}
