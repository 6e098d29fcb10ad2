// The affected-index list of one change: the IDs of every index holding a
// field of the record type, each once, in the order the fields name them.
// Its capacity is the record type's index count; it is never overrun.
#include <new>
#include <vector>

#include "btree/btmaint.h"
#include "btree/btree.h"

namespace {
std::vector<btid> lst;  // the IDs, ended by -1
int cap = 0;            // IDs it may hold
int used = 0;
}  // namespace

int btcntlst(int16_t rt, int* size) {
  used = 0;
  cap = 0;
  *size = 0;
  if (fhdr.hasbt != 0 && rt >= 1 && static_cast<size_t>(rt) < rtbtcnt.size()) cap = rtbtcnt[rt];
  try {
    lst.assign(static_cast<size_t>(cap) + 1, -1);
  } catch (const std::bad_alloc&) {
    cap = 0;
    return 0;
  }
  *size = cap;
  return 1;
}

void btaddfld(int16_t fld) {
  int status;
  const btpair* p = fldidxd(fld, &status);
  if (p == nullptr) return;
  for (; p->id != -1; ++p) {
    bool have = false;
    for (int i = 0; i < used && !have; ++i) have = lst[i] == p->id;
    if (have || used >= cap) continue;
    lst[used++] = p->id;
    lst[used] = -1;
  }
}

const btid* btlist(int* count) {
  *count = used;
  return lst.empty() ? nullptr : lst.data();
}

void btfreelst() {
  std::vector<btid>().swap(lst);
  cap = used = 0;
}
