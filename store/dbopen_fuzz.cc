// libFuzzer target: arbitrary bytes as file.db, opened by dbopen with every
// name table and read by the loader's own dictionary reader; a damaged
// dictionary must end in its report (caught here) or the loader's message,
// never in a crash, a hang or an out-of-range read.  What opens is then
// used the way the readers use it.
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "include/dict.h"
#include "store/dbopen.h"
#include "tools/tbload/tbload.h"
#include "tests/fuzz/fuzzenv.h"

namespace {
volatile int64_t fuzzsink;      // keeps the reads below
constexpr int32_t LOADERBLOCKS = 64;  // the loader's block cache, kept small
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

  int fd = ::open((fuzzenv::scratch() + "/file.db").c_str(), O_RDONLY);
  if (fd < 0) return 0;
  bcache bc;
  tbdict d;
  std::string msg;
  if (bc_init(bc, fd, LOADERBLOCKS) == 0 && dictload(bc, d, msg) == 0) {
    int64_t sum = 0;
    for (int16_t f = 1; f <= d.nfld; ++f)
      sum += d.fsize[static_cast<size_t>(f)] +
             static_cast<int64_t>(d.fldname[static_cast<size_t>(f)].size());
    for (int16_t rt = 1; rt <= d.nrec; ++rt)
      sum += static_cast<int64_t>(d.rtname[static_cast<size_t>(rt)].size()) +
             d.hdr[static_cast<size_t>(rt)].nextrec;
    fuzzsink = sum;
  }
  ::close(fd);
  return 0;
}
