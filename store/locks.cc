// The lock hooks and the database lock taken around each delete and each
// update: startrans, endtrans and the update bracket upbegin / upend.  The
// database lock is the exclusive lock between processes of store/dblock.h;
// the record-type hooks grant every lock at once.
#include "store/locks.h"

#include <unistd.h>

#include "include/dict.h"
#include "store/dblock.h"
#include "support/errlog.h"

int (*lkdbget_hook)(int16_t tag) = nullptr;
int (*lkrtget_hook)(int16_t rt) = nullptr;
namespace {
void onesecond() { sleep(1); }
}  // namespace
void (*lkwait)() = onesecond;

int lkquery() { return 0; }
int lkdbget(int16_t) { return dblkget(); }
int lkdbrel(int16_t) {
  dblkput();
  return 0;
}
int lkrtget(int16_t rt) { return lkrtget_hook ? lkrtget_hook(rt) : 0; }
int lkrtrel(int16_t) { return 0; }
int lkrtend(int16_t) { return 0; }

int startrans() {
  for (int i = 0; i < LKTRIES; ++i) {
    int busy = lkdbget_hook ? lkdbget_hook(dbtag) : lkdbget(dbtag);
    if (busy == 0) return 0;
    lkwait();
  }
  error("startrans", -1);
}

int endtrans() { return lkdbrel(dbtag); }

int upbegin(int16_t) {
  startrans();
  return 0;
}

int upend(int16_t) { return endtrans(); }
