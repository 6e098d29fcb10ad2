// ksort run inside the program that asked for it: the program's parsing,
// messages and result, with the caller's interrupt flag as the way to stop
// it, and nothing left behind between runs.
#include <csignal>
#include <cstdio>
#include <string>

#include "tools/ksort/ksort.h"

int ksinproc(int argc, char* const argv[], const volatile std::sig_atomic_t* stop) {
  ksopts o;
  if (kscmdline(argc, argv, o) != 0) return KS_FAIL;
  // Standard input and output are the caller's streams, with their own
  // buffers: such a line runs as a program.
  if (!o.o_hasout) return KS_NOTHERE;
  for (const std::string& f : o.o_files)
    if (f == "-") return KS_NOTHERE;
  o.o_stop = stop;
  o.o_dropfirst = true;
  kssigs saved;
  kssignals(&saved);
  // A file-size limit met by the sort is the sort's failure, not the end of
  // the program that runs it: the write fails with EFBIG and is reported.
  for (int i = 0; i < saved.s_n; ++i)
    if (saved.s_sig[i] == SIGXFSZ) std::signal(SIGXFSZ, SIG_IGN);
  int rc = kssort(o) == 0 ? 0 : KS_FAIL;
  if (rc != 0 && ksstopped(o)) rc = KS_STOPPED;
  ksunsignals(saved);
  ksfilereset();
  return rc;
}
