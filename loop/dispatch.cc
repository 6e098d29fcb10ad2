// Carrying out a parsed statement: the privilege test of its kind, then
// query execution, the delete, the update through the bulk loader, or one
// of the three forms of insert.
#include <string>

#include "include/loopstate.h"
#include "include/types.h"
#include "language/checks.h"
#include "loop/exechooks.h"
#include "loop/intr.h"
#include "loop/loop.h"
#include "store/dblock.h"
#include "store/dbopen.h"
#include "store/locks.h"
#include "support/errlog.h"
#include "support/journal.h"
#include "support/openlayer.h"

int txopen = 0;

// Privilege bits of privmask.
constexpr int16_t P_INQUIRE = 8;
constexpr int16_t P_INSERT = 4;
constexpr int16_t P_UPDATE = 2;
constexpr int16_t P_DELETE = 1;

static void closestream(FILE* fp) {
  if (fp && clsstr(fp) < 0) fclose(fp);
}

// The statement's database lock, held for its whole run and let go however
// the statement ends (an interrupt unwinds through here too).
struct stmtlock {
  explicit stmtlock(int mode) { dblkstmt(mode); }
  ~stmtlock() { dblkstmtend(); }
};

static void runquery() {
  if (!(privmask & P_INQUIRE)) {
    fputs("Invalid command.  You do not have inquire privileges\n", stderr);
    return;
  }
  stmtlock lock(LK_SHARED);
  qmode = 1;
  query* top = topquery();
  tablemasks(top->q_where);
  doquerr(top);
  fflush(outfp);
}

// A new exclusive work file opened for writing, or null after the message
// of the into operation (query) or of the tuple writer.
static FILE* workfile(std::string& name /*out*/, bool query) {
  int fd = tmpcreate(name, 0);
  FILE* fp = nullptr;
  if (fd >= 0) {
    clsfil(fd);
    fp = opnstr(name.c_str(), "w", 0);
    if (!fp) rmfil(name.c_str());
  }
  if (!fp) {
    if (query)
      fprintf(stderr, "Can't create '%s'.\n", name.c_str());
    else
      fputs("Unable to open temporary file\n", stderr);
  }
  return fp;
}

// Insert from a query: its rows, without headings, into a work file that
// the bulk loader reads.
static void insquery(int16_t rt) {
  std::string name;
  FILE* fp = workfile(name, true);
  if (!fp) return;
  savedout = outfp;
  outfp = fp;
  int32_t savelines = pagelines;
  pagelines = 0;
  tablemasks(insd.in_query->q_where);
  doquerr(insd.in_query);
  fflush(outfp);
  closestream(outfp);
  outfp = savedout;
  savedout = nullptr;
  tbload(rt, name.c_str(), insd.in_ffld, insd.in_lfld);
  pagelines = savelines;
  rmfil(name.c_str());
}

// Insert of literal tuples: written as result rows, then loaded.
static void instuples(int16_t rt) {
  std::string name;
  FILE* fp = workfile(name, false);
  if (!fp) return;
  int rc = tupwrite(insd.in_values, fp);
  closestream(fp);
  if (rc == 0) tbload(rt, name.c_str(), insd.in_ffld, insd.in_lfld);
  rmfil(name.c_str());
}

static void runinsert() {
  introff();
  if (!(privmask & P_INSERT)) {
    fputs("Invalid command.  You do not have insert privileges.\n", stderr);
  } else if (insd.in_target) {
    stmtlock lock(LK_EXCL);
    qmode = 1;
    int16_t rt = insd.in_target->t_rt;
    if (insd.in_file)
      tbload(rt, insd.in_file, insd.in_ffld, insd.in_lfld);
    else if (insd.in_query)
      insquery(rt);
    else if (insd.in_values)
      instuples(rt);
  }
  intron();
}

// The delete statement is one unit of the rollback journal: all of its
// changes reach the files, or none (a process that dies in the middle
// leaves a journal that the next open rolls back).  An interrupted
// statement keeps the deletes it made, as its log records do.
struct delunit {
  bool on = false;
  delunit() {
    const char* p = dbpathname();
    if (p == nullptr) return;
    if (jbegin(p) != 0) dbherr("Unable to start the journal of the data base file");
    jkeepreads();  // what a delete reads (by an index or not), it mostly writes next
    on = true;
  }
  // The unit complete, or the run ended: a count is reported only for a
  // change that reached the files.
  void end() {
    if (!on) return;
    on = false;
    if (jend() != 0) dbherr("Unable to complete the change of the data base file");
  }
  ~delunit() { end(); }
};

static void rundelete() {
  if (!(privmask & P_DELETE)) {
    fputs("Invalid command.  You do not have delete privileges.\n", stderr);
    return;
  }
  if (delcheck() != 0) return;
  stmtlock lock(LK_EXCL);
  delunit unit;
  txbegin();
  txopen = 1;
  txnote("SQL: delete");
  qmode = 3;
  query* top = topquery();
  tablemasks(top->q_where);
  delsel = deldel = 0;
  doquerr(top);
  unit.end();
  printf("%ld record(s) selected, %ld record(s) deleted\n",
         static_cast<long>(delsel) + deldel, static_cast<long>(deldel));
  txopen = 0;
  txend();
}

static void runupdate() {
  qmode = 2;
  if (!(privmask & P_UPDATE)) {
    fputs("Invalid command.  You do not have update privileges.\n", stderr);
    return;
  }
  if (updcheck() != 0) return;
  query* top = topquery();
  int16_t rt = top->q_ftab ? top->q_ftab->t_rt : 0;
  tablemasks(top->q_where);
  doquerr(top);
  closestream(top->q_resfp);
  top->q_resfp = nullptr;
  if (top->q_resname) tbload(rt, top->q_resname, nullptr, nullptr);
  upend(rt);
  if (top->q_resname) rmfil(top->q_resname);
}

void dispatch(int r) {
  if (r == S_QUERY) runquery();
  if (savedout) {  // the end of a redirection made by into
    closestream(outfp);
    outfp = savedout;
    savedout = nullptr;
  }
  switch (r) {
    case S_END:
      sqlwrap();
      break;
    case S_INSERT:
      runinsert();
      break;
    case S_DELETE:
      rundelete();
      break;
    case S_UPDATE:
      runupdate();
      break;
    default:
      break;
  }
}
