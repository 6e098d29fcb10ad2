// start and restart: statements are read from a script until its end,
// then from the suspended input again (sqlwrap).
#include "include/loopstate.h"
#include "loop/commands.h"
#include "support/openlayer.h"

std::string startname;

int startfile(const char* name) {
  if (!name || !*name) return 0;
  if (savedin) {
    fputs("Nested 'Start' statements are not allowed\n", stderr);
    return 0;
  }
  savedin = infp;
  FILE* fp = opnstr(name, "r", 1);
  if (!fp) {
    fprintf(stderr, "Unable to open %s\n", name);
    infp = savedin;
    savedin = nullptr;
    return 0;
  }
  infp = fp;
  inscript = 1;
  lineno = 0;
  startname = name;
  return 0;
}

void scriptend() {
  if (!savedin) return;
  if (clsstr(infp) < 0) fclose(infp);
  infp = savedin;
  savedin = nullptr;
  if (!batch) inscript = 0;
  startname.clear();
}
