// The ends of input and of the program: sqlwrap at end of input or `end`,
// sqlexit with its clean-up, and parserr for parser and scanner errors.
#include <cstdio>
#include <cstdlib>

#include "include/loopstate.h"
#include "loop/commands.h"
#include "loop/intr.h"
#include "loop/qfile.h"
#include "support/errlog.h"
#include "support/openlayer.h"

int sqlwrap() {
  // A read cut short by Ctrl-C is not the end of the input.
  intrpoll(infp);
  if (!savedin) {
    qfremove();
    clsall();
    sqlexit(0);
  }
  if (!batch) fputs("sql> ", stdout);
  scriptend();
  return 0;
}

[[noreturn]] void sqlexit(int code) {
  // A fatal report raised while closing the files comes back here: the
  // program then ends at once with the code of that report.
  static bool exiting = false;
  if (exiting) std::_Exit(code);
  exiting = true;
  fflush(stdout);
  qfremove();  // also after a fatal error: no statement text stays behind
  clsall();
  // From here on the error stream goes into the error log (or nowhere).
  fflush(stderr);
  errlog_takeover();
  std::exit(code);
}

void parserr(const char* text) {
  fprintf(stderr, "%s\n", text);
  if (inscript) fprintf(stderr, "on or about line %d\n", lineno);
}
