// The fixture of language/resolve_testdb.h.
#include "language/resolve_testdb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "include/dict.h"
#include "include/loopstate.h"
#include "include/tree.h"
#include "include/types.h"
#include "language/checks.h"
#include "language/parse.h"
#include "loop/workarea.h"

namespace {
// Provides two kinds of test database. The in-process kind fills the dictionary globals and writes
// a matching file.db, after which tparse can run statements through the parser; the directory and
// field list kept here belong to it. The end-to-end kind runs the built programs through the shell
// in a directory that the caller holds and passes back, so it shares no state with the first. In
// both, the database is made first and its directory removed last.
std::string dir;
// Copies the entries but not their strings, so the names given to tdbmake must live as long as
// tfldno is used.
std::vector<tfld> fields;
}  // namespace

const std::string& tdbdir() { return dir; }

// May be called again without tdbdone: the directory stays, while the dictionary, the locks and
// file.db are replaced.
void tdbmake(const std::vector<const char*>& rts, const std::vector<tfld>& flds) {
  if (dir.empty()) {
    char tmpl[] = "/tmp/ksemXXXXXX";
    dir = mkdtemp(tmpl);
  }
  setenv("DBPATH", dir.c_str(), 1);
  unsetenv("DBNAME");
  fields = flds;
  nrec = static_cast<int16_t>(rts.size());
  nfld = static_cast<int16_t>(flds.size());
  nlink = 0;
  // Numbers start at 1, so each table gets one extra slot and entry 0 stands for no record type or
  // field.
  rtnames.assign(rts.size() + 1, std::string());
  for (size_t i = 0; i < rts.size(); ++i) rtnames[i + 1] = rts[i];
  fldtab.assign(flds.size() + 1, fldent{});
  fldrange.assign(rts.size() + 1, fldpair{0, 0});
  for (size_t f = 1; f <= flds.size(); ++f) {
    const tfld& d = flds[f - 1];
    int16_t rt = 0;
    for (size_t i = 0; i < rts.size(); ++i)
      if (std::strcmp(rts[i], d.rt) == 0) rt = static_cast<int16_t>(i + 1);
    fldtab[f] = fldent{rt, 1, d.len, d.type, 0, 0};
    // Zero means that no field has been seen yet. A range holds only first and last, so the fields
    // of a record type must be adjacent in the list, as in 1 to 5, 6 to 7 and 8 to 9.
    if (fldrange[rt].first == 0) fldrange[rt].first = static_cast<int16_t>(f);
    fldrange[rt].last = static_cast<int16_t>(f);
  }
  rdlock.assign(flds.size() + 1, 0);
  wrlock.assign(flds.size() + 1, 0);
  rtprot.assign(rts.size() + 1, 0);

  // file.db: zeros up to the name section, then the 44-byte names.
  int64_t d = HDRSIZE + RTHDRSIZE * nrec + 6 * (nrec + 1) + 2 + 12 * (nlink + 1) + 12 * (nfld + 1);
  // With 3 record types, 9 fields and no links, d is HDRSIZE + 3 * RTHDRSIZE + 24 + 2 + 12 + 120.
  // The names begin 4 bytes after it.
  std::string img(static_cast<size_t>(d) + 4, '\0');
  for (const tfld& t : flds) {
    std::string n(t.name);
    // Pads with blanks to the fixed width, or cuts a longer name; no terminator is stored.
    n.resize(FLDNAMELEN, ' ');
    img += n;
  }
  // The temporary stream closes at the end of this statement, so the file is complete before
  // fldcomp is reset.
  std::ofstream(dir + "/file.db", std::ios::binary) << img;
  fldcomp(-1, nullptr);

  // Survives tdbdone, so wrksize runs once per process, after the first dictionary is in place.
  static bool sized = false;
  if (!sized) {
    wrksize();
    sized = true;
  }
  pagelines = 24;
  sepchar = '|';
  batch = 1;
  inscript = 0;
}

void tdbdone() {
  if (!dir.empty()) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
    dir.clear();
  }
  fldcomp(-1, nullptr);
}

int16_t tfldno(const char* rt, const char* name) {
  for (size_t f = 0; f < fields.size(); ++f)
    if (std::strcmp(fields[f].rt, rt) == 0 && std::strcmp(fields[f].name, name) == 0)
      return static_cast<int16_t>(f + 1);
  return -1;
}

int tparse(const std::string& text, std::string* err) {
  qreset();
  // Drops characters that an earlier statement left pushed back, which would otherwise be read
  // ahead of this text.
  while (sqlpopback() != -1) {
  }
  // fmemopen needs a writable buffer that lives as long as the stream.
  std::string input = text;
  FILE* fp = fmemopen(input.data(), input.size(), "r");
  FILE* saved = infp;
  infp = fp;
  testing::internal::CaptureStderr();
  int r = sqlparse();
  std::string e = testing::internal::GetCapturedStderr();
  while (sqlpopback() != -1) {
  }
  // Restored before the close, so infp never points to a closed stream.
  infp = saved;
  std::fclose(fp);
  if (err) *err = e;
  return r;
}

std::string tslurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return s;
}

namespace {
std::string bindir() {
  const char* b = std::getenv("KALDO_BIN");
  return b ? b : "";
}
// Starts from an empty environment so that the caller's settings can't affect a run; the sanitizer
// options are then handed through by name.
std::string envprefix(const std::string& d) {
  std::string e = "env -i PATH='" + bindir() + ":/usr/bin:/bin' HOME='" + d + "' LANG=C DBPATH='" + d +
                  "' KALDOTMP='" + d + "/t'";
  for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* s = std::getenv(v)) e += std::string(" ") + v + "='" + s + "'";
  return e;
}
}  // namespace

std::string tsqldb(const std::string& schema) {
  char tmpl[] = "/tmp/ksXXXXXX";
  if (mkdtemp(tmpl) == nullptr) return "";
  std::string d = tmpl;
  std::ofstream(d + "/schema") << schema;
  std::string cmd = "mkdir '" + d + "/t' && cd '" + d + "' && " + envprefix(d) + " '" + bindir() +
                    "/kaldo' create schema >create.log 2>&1";
  // Fails when any step of the chain fails. The log is printed before the directory that holds it
  // goes.
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "kaldo create failed: %s\n", tslurp(d + "/create.log").c_str());
    tsqlclean(d);
    return "";
  }
  std::remove((d + "/schema").c_str());
  std::remove((d + "/create.log").c_str());
  return d;
}

int tsqlrun(const std::string& d, const std::string& script, std::string* out, std::string* err) {
  std::ofstream(d + "/script.sql") << script;
  std::string cmd = "cd '" + d + "' && " + envprefix(d) + " '" + bindir() +
                    "/SQL' script.sql </dev/null >'" + d + "/t.out' 2>'" + d + "/t.err'";
  int rc = std::system(cmd.c_str());
  *out = tslurp(d + "/t.out");
  // The information that a query found nothing belongs to query execution,
  // not to the checks these runs are about.
  *err = tslurp(d + "/t.err");
  const std::string none = "There were no records selected.\n";
  // Removes every occurrence, however many queries of the script found nothing.
  for (size_t p; (p = err->find(none)) != std::string::npos;) err->erase(p, none.size());
  std::remove((d + "/t.out").c_str());
  std::remove((d + "/t.err").c_str());
  std::remove((d + "/script.sql").c_str());
  // A shell that didn't exit normally, or couldn't be started, gives -1.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void tsqlclean(const std::string& d) {
  // Accepts the empty result of a failed tsqldb.
  if (d.empty()) return;
  std::string cmd = "rm -rf '" + d + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", d.c_str());
}
