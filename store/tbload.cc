// Handing an insert or an update to the bulk loader: the field-list file,
// the loader's argument vector (never a command line: no name typed by the
// user reaches a command interpreter), the run under the database lock,
// which the loader inherits, and the database reopened afterwards.
//
// Argument vector: TBLOAD -n|-U [-sX] DB RECORD DATAFILE FIELDLIST LOGTEXT
// (the separator argument only when the separator is not '|'; the log text
// is one argument).
#include <fcntl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "include/dict.h"
#include "include/types.h"
#include "store/changes.h"
#include "store/dblock.h"
#include "store/dbopen.h"
#include "store/field.h"
#include "store/locks.h"
#include "support/extprog.h"
#include "support/fileio.h"
#include "support/openlayer.h"

// Name resolution's field-name stream, closed while the loader runs; the
// program links it, the record store's tests do not.
void fldcomp(int16_t f, char* buf) __attribute__((weak));

int (*tbspawn)(char* const argv[]) = spawnw;

namespace {
constexpr const char* LOADER = "TBLOAD";
constexpr const char* DBFILE = "file.db";

// The field-list line: names separated by sep, one more sep, a newline.
std::string fieldline(int16_t rt, const std::vector<int16_t>& flds, char sep) {
  std::vector<int16_t> all;
  const std::vector<int16_t>* use = &flds;
  if (flds.empty()) {
    for (int f = fldrange[rt].first; f != 0 && f <= fldrange[rt].last; ++f)
      if (fldtab[f].f_rt == rt && fldtab[f].f_typ != T_COMBINED) all.push_back(static_cast<int16_t>(f));
    use = &all;
  }
  std::string line;
  for (size_t i = 0; i < use->size(); ++i) {
    int16_t f = (*use)[i];
    if (i > 0) line += sep;
    if (f >= 1 && f <= nfld) line += fldnames[f];
  }
  line += sep;
  line += '\n';
  return line;
}
}  // namespace

std::vector<std::string> tbargv(int kind, char sep, const std::string& dbarg,
                                const std::string& rtname, const std::string& datafile,
                                const std::string& listfile) {
  std::vector<std::string> v{LOADER, kind == TB_KINDUPD ? "-U" : "-n"};
  if (sep != '|') v.push_back(std::string("-s") + sep);
  v.push_back(dbarg);
  v.push_back(rtname);
  v.push_back(datafile);
  v.push_back(listfile);
  v.push_back(kind == TB_KINDUPD ? "SQL: update " + rtname
                                 : "SQL: insert into " + rtname + " from " + datafile);
  return v;
}

int tbloadrun(int16_t rt, const char* datafile, const std::vector<int16_t>& flds, int kind,
              char sep) {
  dbopen(DBFILE, DB_RTNAMES | DB_FLDNAMES);
  chkrt(rt, "tbload");
  std::string list;
  int fd = tmpcreate(list, 0);
  if (fd < 0) {
    std::fputs("Unable to open temporary file\n", stderr);
    return -1;
  }
  std::string line = fieldline(rt, flds, sep);
  int64_t wrote = fio_pwrite(fd, line.data(), static_cast<int64_t>(line.size()), 0);
  clsfil(fd);
  if (wrote != static_cast<int64_t>(line.size())) {
    std::fputs("Unable to open temporary file\n", stderr);
    rmfil(list.c_str());
    return -1;
  }

  char dbarg[DBNAMESIZ] = "file.db";
  if (dbname(dbarg) < 0 && dbopened() != nullptr) std::snprintf(dbarg, sizeof dbarg, "%s", dbopened());
  std::vector<std::string> args = tbargv(kind, sep, dbarg, rtnames[rt], datafile, list);

  // The loader runs under this run's exclusive lock (held already through
  // an update's bracket), handed to it as an inherited descriptor.
  startrans();
  dbclosefd();
  bsetloc(-1, 0);
  btclsall();
  if (fldcomp) fldcomp(-1, nullptr);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  dblkshare();
  tbspawn(argv.data());  // the loader's own failures are not examined
  dblkunshare();
  dbreopen();
  endtrans();
  return rmfil(list.c_str());
}
