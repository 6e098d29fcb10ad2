// The fixture of language/resolve_testdb.h.
#include "language/resolve_testdb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "include/dict.h"
#include "include/loopstate.h"
#include "include/tree.h"
#include "include/types.h"
#include "language/checks.h"
#include "language/parse.h"
#include "loop/workarea.h"

namespace {
std::string dir;
std::vector<tfld> fields;
}  // namespace

const std::string& tdbdir() { return dir; }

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
    if (fldrange[rt].first == 0) fldrange[rt].first = static_cast<int16_t>(f);
    fldrange[rt].last = static_cast<int16_t>(f);
  }
  rdlock.assign(flds.size() + 1, 0);
  wrlock.assign(flds.size() + 1, 0);
  rtprot.assign(rts.size() + 1, 0);

  // file.db: zeros up to the name section, then the 44-byte names.
  int64_t d = HDRSIZE + RTHDRSIZE * nrec + 6 * (nrec + 1) + 2 + 12 * (nlink + 1) + 12 * (nfld + 1);
  std::string img(static_cast<size_t>(d) + 4, '\0');
  for (const tfld& t : flds) {
    std::string n(t.name);
    n.resize(FLDNAMELEN, ' ');
    img += n;
  }
  std::ofstream(dir + "/file.db", std::ios::binary) << img;
  fldcomp(-1, nullptr);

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
  while (sqlpopback() != -1) {
  }
  std::string input = text;
  FILE* fp = fmemopen(input.data(), input.size(), "r");
  FILE* saved = infp;
  infp = fp;
  testing::internal::CaptureStderr();
  int r = sqlparse();
  std::string e = testing::internal::GetCapturedStderr();
  while (sqlpopback() != -1) {
  }
  infp = saved;
  std::fclose(fp);
  if (err) *err = e;
  return r;
}
