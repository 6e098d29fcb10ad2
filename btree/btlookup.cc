// Looking an entry up in the current index without changing it
// (btlookup): what addbi would answer, so that a loader can refuse a row
// before it writes any part of it, and a checker can find a record's entry.
#include "btree/btint.h"
#include "support/errlog.h"

int btlookup(const void* const* vals, int32_t recaddr) {
  if (mkkey(vals, recaddr) != hdr.kylen) error("btlookup", 0);
  unsigned char node[NODESIZE];
  int32_t n = hdr.rootbn;
  for (int depth = 1; n != 0; ++depth) {
    if (depth > BTMAXDEPTH) error("btlookup", CK_DEPTH);
    if (rdnode(n, node) != 0) error("btlookup", 1);
    int pos;
    int f = nodsrch(node, &pos, &n, 1);
    if (f == 1) return BTE_PRESENT;
    if (f == 2) return BTE_DUPKEY;
  }
  return 0;
}
