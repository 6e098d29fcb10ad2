// One entry of one index added or removed as its own operation: the index
// made current, the entry inserted (addbi) or deleted (delbi), the
// operation ended (closbi) so that the header reaches the file.
#include "btree/btmaint.h"
#include "btree/btree.h"

int btda(btid id, const void* const* vals, int32_t recaddr, int op) {
  int rc = opnbi(id);
  if (rc != 0) return rc;
  rc = op == BTDA_REMOVE ? delbi(vals, recaddr) : addbi(vals, recaddr);
  int end = closbi(id);
  if (end != 0 && (rc == 0 || rc == BTE_DUPKEY)) rc = end;
  return rc;
}
