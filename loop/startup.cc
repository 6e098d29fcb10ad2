// Start-up of SQL: the command line and the environment, the banner, the
// database, the work areas and the first query file, in that order.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "btree/btree.h"
#include "include/dict.h"
#include "include/loopstate.h"
#include "include/types.h"
#include "loop/access.h"
#include "loop/intr.h"
#include "loop/loop.h"
#include "loop/qfile.h"
#include "loop/workarea.h"
#include "support/dates.h"
#include "store/dbopen.h"
#include "support/errlog.h"
#include "support/openlayer.h"

static constexpr char versionline[] = "3.2-860623";
static constexpr char banner[] = "KALDO SQL -- VERSION 3.2\n";
static constexpr char notice[] = "Free software of the KALDO SQL project; see its README.\n";
static constexpr int16_t ALLPRIV = 15;  // inquire, insert, update, delete

[[noreturn]] static void usage() {
  fputs("usage: SQL [-r] [scriptfilename]\n", stderr);
  sqlexit(X_STARTUP);
}

// Settles the whole session before the statement loop runs; a refused argument or a script that
// cannot be opened ends the program through sqlexit before the database is touched.
void sqlstart(int argc, char** argv) {
  setexit(sqlexit);
  int nargs = argc - 1;
  if (nargs == 1 && std::strcmp(argv[1], "-version") == 0) {
    printf("%s %s %s %s %s\n", versionline, "VARNLCK", "", "", "MULTI-USR 01");
    sqlexit(X_NORMAL);
  }

  sepchar = '|';
  // Only the first character counts, so an empty SEPARATOR makes sepchar the zero byte.
  if (const char* s = getenv("SEPARATOR")) sepchar = s[0];
  setprog(argc > 0 ? argv[0] : "SQL");
  if (const char* d = getenv("DATETP")) {
    datetp[0] = d[0];
    // The second byte exists only if the first is not the terminator; "P" gives 'P' and then zero.
    datetp[1] = d[0] ? d[1] : '\0';
  } else {
    datetp[0] = 'A';
    datetp[1] = 'M';
  }
  datetp[2] = '\0';

  // Only the four-argument form carries a privilege mask, from 0 to 15, in its third argument;
  // text without leading digits reads as 0 and passes.
  if (nargs == 4) {
    long v = strtol(argv[3], nullptr, 10);
    if (v > ALLPRIV || v < 0) usage();
    privmask = static_cast<int16_t>(v);
  } else if (nargs == 3 || nargs >= 5) {
    usage();
  } else {
    privmask = ALLPRIV;
  }

  int i = 1;
  bool remove = false;
  if (nargs >= 1 && argv[1][0] == '-') {
    if (std::strcmp(argv[1], "-r") != 0) usage();
    remove = true;
    i = 2;
  }
  // i is where the script name belongs: 1 for "SQL f", 2 for "SQL -r f". With no arguments, or -r
  // alone, i exceeds nargs and infp stays as it was.
  if (i == nargs) {
    FILE* fp = opnstr(argv[i], "r", remove ? (X_DELCLOSE | 1) : 1);
    if (!fp) {
      fprintf(stderr, "SQL: Unable to open script file %s.\n", argv[i]);
      sqlexit(X_STARTUP);
    }
    infp = fp;
    inscript = 1;
    batch = 1;
  }
  // Must follow the switch of infp to the script: stmtloop sets the Ctrl-C handling for each
  // statement only when this is nonzero.
  ttyin = isatty(fileno(infp));
  if (!inscript) {
    fputs(banner, stdout);
    fputs(notice, stdout);
    fputs("\n\nsql> ", stdout);
  }

  introff();
  // The first dbopen also loads the field passwords and the index directory.
  if (!dbopen_passwd) dbopen_passwd = pwload;
  // Both hooks must be set before dbopen runs; one that is already set is kept.
  if (!dbopen_index) dbopen_index = btdbopen;
  dbopen("file.db", DB_RTNAMES);
  wrksize();
  qfopen();
}
