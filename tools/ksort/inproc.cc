// ksort run inside the program that asked for it: the program's parsing,
// messages and result, with the caller's interrupt flag as the way to stop
// it, and nothing left behind between runs.
#include <cstdio>
#include <string>

#include "tools/ksort/ksort.h"

int ksinproc(int argc, char* const argv[], const volatile std::sig_atomic_t* stop) {
  ksopts o;
  std::string err;
  if (ksargs(argc, argv, o, err) != 0) {
    kserror("%s", err.c_str());
    std::fputs(ksusage, stderr);
    return KS_FAIL;
  }
  // Standard input and output are the caller's streams, with their own
  // buffers: such a line runs as a program.
  if (!o.o_hasout) return KS_NOTHERE;
  for (const std::string& f : o.o_files)
    if (f == "-") return KS_NOTHERE;
  o.o_stop = stop;
  o.o_dropfirst = true;
  kssigs saved;
  kssignals(&saved);
  int rc = kssort(o) == 0 ? 0 : KS_FAIL;
  if (rc != 0 && ksstopped(o)) rc = KS_STOPPED;
  ksunsignals(saved);
  ksfilereset();
  return rc;
}
