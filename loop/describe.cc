// The fields command: name, type and declared length of every field of one
// record type, combined fields left out.
#include <cstdio>

#include "include/dict.h"
#include "include/types.h"
#include "language/checks.h"
#include "loop/semcmds.h"

void describe(const char* name) {
  int16_t rt = rtlookup(name);
  if (rt < 0) {
    std::fprintf(stderr, "Invalid record type: %s\n", name);
    return;
  }
  std::printf("NAME\t\t\t\t\t     ");
  std::printf("TYPE    LENGTH\n\n");
  if (static_cast<size_t>(rt) >= fldrange.size()) return;
  const fldpair& r = fldrange[rt];
  char buf[FLDNAMEBUF];
  for (int f = r.first; f >= 1 && f <= r.last && static_cast<size_t>(f) < fldtab.size(); ++f) {
    const fldent& e = fldtab[f];
    if (e.f_rt != rt || e.f_typ == T_COMBINED) continue;
    fldcomp(static_cast<int16_t>(f), buf);
    std::printf("%-44.44s %-7.7s %d\n", buf, typname(e.f_typ), e.f_len);
  }
  std::fflush(stdout);
}
