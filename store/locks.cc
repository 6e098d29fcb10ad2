// The lock hooks (they grant every lock at once) and the database lock
// taken around each delete and each update: startrans, endtrans and the
// update bracket upbegin / upend.
#include "store/locks.h"

#include <unistd.h>

#include "include/dict.h"
#include "support/errlog.h"

int (*lkdbget_hook)(int16_t tag) = nullptr;
namespace {
void onesecond() { sleep(1); }
}  // namespace
void (*lkwait)() = onesecond;

int lkquery() { return 0; }
int lkdbget(int16_t) { return 0; }
int lkdbrel(int16_t) { return 0; }
int lkrtget(int16_t) { return 0; }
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
