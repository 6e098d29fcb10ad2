// Test fixtures for the record store: a scratch database made in-process
// from a schema text, and small hand writes of records and hash slots (a
// minimal loader: extents are allocated block aligned at the file's end).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "include/dict.h"
#include "include/le.h"
#include "store/dbopen.h"
#include "store/hash.h"
#include "store/recio.h"
#include "support/fileio.h"
#include "tests/support/files.h"
#include "tools/kaldo/mkdb.h"

namespace storetest {

using e2e::slurp;

// A database in a fresh directory, DBPATH pointing at it, opened with the
// record-type names loaded.  open = false leaves the opening to the test.
struct scratchdb {
  std::string dir;
  std::string oldcwd;
  explicit scratchdb(const std::string& schema, bool open = true) {
    dir = e2e::newtempdir("kaldo-store-");
    if (dir.empty()) ADD_FAILURE() << "cannot make a directory under /tmp";
    char cwd[4096];
    oldcwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
    EXPECT_EQ(chdir(dir.c_str()), 0);
    setenv("DBPATH", dir.c_str(), 1);
    unsetenv("DBNAME");
    dbreset();
    mkdbopt opt;
    opt.dir = dir;
    std::string msg;
    int rc = mkdbtext(schema, "schema", opt, msg);
    EXPECT_EQ(rc, MK_OK) << msg;
    if (open) dbopen("file.db", DB_RTNAMES);
  }
  ~scratchdb() {
    dbreset();
    fio_resetfaults();
    if (chdir(oldcwd.c_str()) != 0 || dir.empty()) return;
    e2e::removetree(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

inline int rtnum(const char* name) {
  for (int rt = 1; rt <= nrec; ++rt)
    if (rtnames[rt] == name) return rt;
  ADD_FAILURE() << "no record type " << name;
  return 0;
}

inline int fldnum(int rt, const char* name) {
  dbopen("file.db", DB_FLDNAMES);
  for (int f = 1; f <= nfld; ++f)
    if (fldtab[f].f_rt == rt && fldnames[f] == name) return f;
  ADD_FAILURE() << "no field " << name;
  return 0;
}

// Allocate extent e of rt at the (block-aligned) end of the file.
inline void allocext(int16_t rt, int e) {
  hdrread(rt);
  rthdr& h = hdrcached(rt);
  if (h.extent[e] != 0) return;
  int64_t size = fio_size(dbfd);
  int64_t block = (size + 511) / 512;
  int64_t words = int64_t(h.perext) * reclen[rt];
  ASSERT_EQ(fio_truncate(dbfd, block * 512 + 2 * words), 0);
  h.extent[e] = static_cast<int32_t>(block);
  h.extvol[e] = 0;
  hdrwrite(rt);
}

// Enter a slot for record r with the key taken from that record.
inline void addslot(int16_t rt, int32_t r) {
  rloc(rt, r);
  std::vector<unsigned char> key(keylen(rt) + 2);
  gett(rt, 3, key.data(), static_cast<int16_t>((keylen(rt) + 1) / 2));
  int32_t a = hashkey(rt, key.data());
  for (;;) {
    unsigned char s[6];
    dread(dbfd, a, s, 3);
    int32_t rec = getl32(s + 2);
    if (rec == 0 || rec == -1) {
      s[0] = static_cast<unsigned char>(rt);
      s[1] = chkbyte(rt, key.data());
      putl32(s + 2, r);
      dwrit(dbfd, a, s, 3);
      return;
    }
    a += 3;
    if (a >= HTLEND) a = HTLSTRT;
  }
}

// Write a raw slot at slot number s.
inline void setslot(int32_t s, int16_t rt, unsigned char chk, int32_t rec) {
  unsigned char b[6];
  b[0] = static_cast<unsigned char>(rt);
  b[1] = chk;
  putl32(b + 2, rec);
  dwrit(dbfd, HTLSTRT + 3 * s, b, 3);
}

// A field value by field number, in storage form.
using fval = std::pair<int, std::string>;
inline std::string i16(int16_t v) { std::string s(2, '\0'); putw16(s.data(), v); return s; }
inline std::string i32(int32_t v) { std::string s(4, '\0'); putl32(s.data(), v); return s; }
inline std::string f64(double v) { std::string s(8, '\0'); putf64(s.data(), v); return s; }
inline std::string str(const std::string& v, size_t n) { std::string s = v; s.resize(n, ' '); return s; }

// Append a live record (status 0) with the given field values, allocating
// its extent when needed and entering its key when the type has one.
inline int32_t addrec(int16_t rt, const std::vector<fval>& vals, bool slot = true) {
  hdrread(rt);
  int32_t r = hdrcached(rt).nextrec;
  int e = (r - 1) / hdrcached(rt).perext;
  allocext(rt, e);
  hdrread(rt);
  rthdr& h = hdrcached(rt);
  h.nextrec = r + 1;
  h.nlive += 1;
  hdrwrite(rt);
  rloc(rt, r);
  std::vector<unsigned char> img(2 * reclen[rt], 0);
  putw16(img.data(), rt);
  for (const fval& v : vals) {
    const fldent& f = fldtab[v.first];
    std::memcpy(img.data() + 2 * (f.f_off - 1), v.second.data(), v.second.size());
  }
  put(rt, 1, img.data(), reclen[rt]);
  if (slot && keylen(rt) != 0) addslot(rt, r);
  return r;
}

// Patch bytes of a file.
inline void patch(const std::string& path, int64_t off, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(off);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace storetest
