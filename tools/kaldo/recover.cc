// kaldo recover: finds the database along $DBPATH as every program does,
// takes its exclusive lock and rolls back a journal left by a process that
// died in the middle of a change, noting the rollback in the transaction
// log while logging is on.  Exit status 0 when nothing is left to recover,
// 1 when the rollback failed (the journal stays in place).
#include <fcntl.h>

#include <cstdio>
#include <string>

#include "store/changes.h"
#include "store/dblock.h"
#include "store/txlognote.h"
#include "support/fileio.h"
#include "support/journal.h"
#include "support/openlayer.h"
#include "tools/kaldo/kaldo.h"

int kaldo_recover(int argc, char**) {
  if (argc != 0) return kaldo_usage();
  char name[DBNAMESIZ];
  std::string path = kaldo_dbfile(name);
  if (path.empty()) return KX_FAIL;
  int lk = dblkown(path.c_str());
  if (lk != 0) {
    std::fprintf(stderr, lk < 0 ? "kaldo: cannot open %s for locking\n"
                                : "kaldo: %s stays locked by another program\n",
                 path.c_str());
    return KX_FAIL;
  }
  std::string why;
  txsetdb(name);  // the log belongs to this database
  int r = txrecover(path.c_str(), &why, "kaldo");
  dblkfree();
  switch (r) {
    case JR_NONE:
      std::printf("kaldo recover: no journal\n");
      return KX_OK;
    case JR_ROLLEDBACK:
      std::printf("kaldo recover: %s rolled back\n", jname(path).c_str());
      return KX_OK;
    case JR_DISCARDED:
      std::printf("kaldo recover: %s had no whole header and was removed\n", jname(path).c_str());
      return KX_OK;
    default:
      std::fprintf(stderr, "kaldo recover: %s\n", why.c_str());
      return KX_FAIL;
  }
}
