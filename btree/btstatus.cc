// The message table of the index status codes.
#include "include/btstatus.h"

namespace {
// Position carries the meaning: entry i belongs to code BTE_FIRST - i, so a new message goes at
// the end, together with a lower BTE_LAST.
const char* const btmsgs[] = {
    "the index file could not be opened",                       // -101
    "the index header could not be read",                       // -102
    "seek failed while writing back the index header",          // -103
    "write failed while writing back the index header",         // -104
    "the index header disagrees with field.idx or the dictionary",  // -105
    "closing the oldest open index file failed",                // -106
    "insufficient memory",                                      // -107
    "no open-file slot could be obtained",                      // -108
    "duplicate key in an index that does not allow duplicates", // -109
    "the entry is already in the index",                        // -110
    "the entry to delete is not in the index",                  // -111
    "an index could not be restored after a failure",           // -112
};
// Catches a missing or surplus message at compile time, but not two messages in swapped order.
static_assert(sizeof btmsgs / sizeof btmsgs[0] == BTE_FIRST - BTE_LAST + 1);
}  // namespace

const char* btstrerror(int code) {
  // Codes count downward, so BTE_FIRST is the upper bound. Zero and the small cursor results such
  // as -6 lie above it and get this text.
  if (code > BTE_FIRST || code < BTE_LAST) return "unknown index status";
  // For -109 the index is -101 + 109 = 8, the duplicate key message.
  return btmsgs[BTE_FIRST - code];
}
