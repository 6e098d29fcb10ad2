// libFuzzer target: arbitrary bytes as file.db, opened by dbopen with every
// name table; a damaged dictionary must end in its report (caught here),
// never in a crash, a hang or an out-of-range read.  What opens is then
// used the way the readers use it.
#include <cstddef>
#include <cstdint>

#include "include/dict.h"
#include "store/dbopen.h"
#include "tests/fuzz/fuzzenv.h"

namespace {
volatile int64_t fuzzsink;  // keeps the reads above
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzenv::putfile("file.db", data, size);
  dbreset();
  try {
    dbopen("file.db", DB_RTNAMES | DB_FLDNAMES | DB_RTTEXT | DB_FLDSTR);
    // Every table entry a reader may reach stays inside its tables.
    int64_t sum = 0;
    for (int16_t f = 1; f <= nfld; ++f) {
      const fldent& e = fldtab[static_cast<size_t>(f)];
      sum += fieldsize(f) + reclen[static_cast<size_t>(e.f_rt)];
      sum += static_cast<int64_t>(fldnames[static_cast<size_t>(f)].size() +
                                  fldstrs[static_cast<size_t>(f)].size());
      if (e.f_link != 0) sum += lnktab[static_cast<size_t>(e.f_link)].l_owner;
    }
    for (int16_t rt = 1; rt <= nrec; ++rt) {
      sum += keylen(rt) + fldrange[static_cast<size_t>(rt)].first;
      sum += static_cast<int64_t>(rtnames[static_cast<size_t>(rt)].size() +
                                  rttexts[static_cast<size_t>(rt)].size());
    }
    fuzzsink = sum;
  } catch (const fuzzenv::fuzzexit&) {
  }
  dbreset();
  return 0;
}
