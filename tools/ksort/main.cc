// ksort: sorts the lines of its input files by keys of separated fields,
// optionally dropping repeated lines, into standard output or -o FILE
// (which may be an input: it is replaced only once the output is complete).
#include <cstdio>

#include "tools/ksort/ksort.h"

int main(int argc, char** argv) {
  ksopts o;
  if (kscmdline(argc, argv, o) != 0) return KS_FAIL;
  kssignals();
  return kssort(o) == 0 ? 0 : KS_FAIL;
}
