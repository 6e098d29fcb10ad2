// The database lock and its hooks.  lkdbget takes the exclusive lock
// between processes without waiting (store/dblock.h); the record-type hooks
// grant every lock at once; startrans retries a refused database lock once
// a second.
#pragma once
#include <cstdint>

constexpr int LKTRIES = 600;  // tries of startrans, one second apart

int lkquery();
int lkdbget(int16_t tag);  // 0 taken, non-zero busy
int lkdbrel(int16_t tag);
int lkrtget(int16_t rt);   // 0 locked, non-zero refused
int lkrtrel(int16_t rt);
int lkrtend(int16_t rt);

// Test seams: lkdbget_hook replaces lkdbget (null: the hook above), lkwait
// the one-second wait between tries.
extern int (*lkdbget_hook)(int16_t tag);
// Test seam: replaces lkrtget when set.
extern int (*lkrtget_hook)(int16_t rt);
extern void (*lkwait)();

int startrans();
int endtrans();
int upbegin(int16_t rt);
int upend(int16_t rt);
