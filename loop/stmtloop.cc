// The statement loop: one statement per turn, read by the parser, checked
// against the privileges and carried out; then the rest of its line is
// discarded and the query file rotated.  The top of the loop is the
// recovery point of Ctrl-C.
#include "include/loopstate.h"
#include "include/types.h"
#include "language/parse.h"
#include "loop/intr.h"
#include "loop/loop.h"
#include "loop/qfile.h"
#include "loop/workarea.h"

void discardline() {
  int c;
  do c = sqlinput();
  while (c != 0 && c != EOF && c != '\n');
}

[[noreturn]] void stmtloop() {
  const char* prompt = "";  // the banner printed the first prompt
  for (;;) {
    bool interrupted = false;
    try {
      if (ttyin) {
        if (batch)
          intrdfl();
        else
          intron();
      }
      qreset();
      if (!inscript) fputs(prompt, stdout);
      prompt = "sql> ";
      fflush(stdout);
      intrpoll(infp);  // Ctrl-C since the last statement ended
      int r = sqlparse();
      intrpoll(infp);
      dispatch(r);
      intrpoll(infp);
      if (r != S_SWITCHED) discardline();
      intrpoll(infp);
      qfrotate(r);
    } catch (const sqlintr&) {
      interrupted = true;
    }
    // A second Ctrl-C during the clean-up starts it again.
    while (interrupted) {
      interrupted = false;
      try {
        intrclean();
      } catch (const sqlintr&) {
        interrupted = true;
      }
    }
  }
}
