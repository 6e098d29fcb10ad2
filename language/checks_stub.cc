// Stand-ins for clause validation and name resolution, linked into the
// language library only while those checks are not part of the build:
// every check passes and the reset has nothing to clear.
#include "language/checks_stub.h"

char* hdline = nullptr;
int32_t hdlinesize = 0;

int rtresolve(tabent* first, tabent* last, query* block) {
  for (tabent* t = first; t != nullptr && t <= last; ++t) t->t_query = block;
  return 0;
}
int inscheck() { return 0; }
int ordcheck() { return 0; }
int blkcheck(query*) { return 0; }
void chkreset() {}
