// The records command: the names of the database's record types, eight
// characters each, several to a line.
#include <cstdio>

#include "include/dict.h"
#include "loop/semcmds.h"

namespace {
constexpr int RTCOLS = 9;      // columns per name: 8 characters and a blank
constexpr int RTLINEMAX = 70;  // a line ends after the name that passes this
}  // namespace

void listrt() {
  int count = 0;
  for (int rt = 1; rt <= nrec && static_cast<size_t>(rt) < rtnames.size(); ++rt) {
    if (rtnames[rt].empty()) continue;
    std::printf("%-8.8s ", rtnames[rt].c_str());
    count += RTCOLS;
    if (count > RTLINEMAX) {
      std::printf("\n");
      count = 0;
    }
  }
  if (count != 0) std::printf("\n");
  std::fflush(stdout);
}
