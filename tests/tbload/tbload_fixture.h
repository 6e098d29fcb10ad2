// Fixtures of the TBLOAD end-to-end tests: a database made in-process in a
// fresh directory, the TBLOAD program run on files written there, and
// reading the result back through the record store.
#pragma once
// The shared type header first: gtest's system headers define an X_OK
// macro that would clash with its exit-status constant.
#include "include/types.h"
#include "include/dict.h"
#include "include/le.h"
#include "store/dbopen.h"
#include "store/field.h"
#include "store/hash.h"
#include "store/recio.h"
#include "store/storetest.h"
#include "support/fileio.h"
#include "tools/kaldo/mkdb.h"
#include "tools/tbload/tbload.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/progs.h"

namespace tbtest {

using e2e::slurp;
using e2e::spit;
using tbrun = e2e::run;

// A scratch database made in-process (its directory the current directory
// and DBPATH, not yet open); the loader reads dates in its default order.
struct scratch : storetest::scratchdb {
  explicit scratch(const std::string& schema) : scratchdb(schema, false) { unsetenv("DATETP"); }
  std::string dbbytes() const { return slurp(path("file.db")); }

  // Run TBLOAD with the arguments after its name, in this process's
  // environment.
  tbrun run(const std::vector<std::string>& args) {
    dbreset();  // the loader has the file to itself
    std::vector<std::string> all{"TBLOAD"};
    all.insert(all.end(), args.begin(), args.end());
    e2e::runopts o;
    o.env = e2e::hostenv();
    o.out = path("run.out");
    o.err = path("run.err");
    tbrun r = e2e::runprog(all, o);
    EXPECT_TRUE(r.started) << r.err;
    return r;
  }

  // Load rows into rt: the field list names `fields` (joined by sep, one
  // more sep at the end), the data file holds `rows`.
  tbrun load(const char* mode, const std::string& rt, const std::vector<std::string>& fields,
             const std::string& rows, char sep = '|') {
    std::string fl;
    for (size_t i = 0; i < fields.size(); ++i) fl += (i ? std::string(1, sep) : "") + fields[i];
    spit(path("fields.lst"), fl + sep + "\n");
    spit(path("rows.dat"), rows);
    std::vector<std::string> args{mode};
    if (sep != '|') args.push_back(std::string("-s") + sep);
    for (const char* a : {"file.db"}) args.push_back(a);
    args.push_back(rt);
    args.push_back("rows.dat");
    args.push_back("fields.lst");
    args.push_back("SQL:");
    args.push_back("test");
    return run(args);
  }

  // Open the database for reading back.
  void open() {
    dbreset();
    dbopen("file.db", DB_RTNAMES | DB_FLDNAMES);
  }
};

inline int16_t rtnum(const char* name) { return static_cast<int16_t>(storetest::rtnum(name)); }

inline int16_t fldnum(int16_t rt, const char* name) {
  for (int16_t f = 1; f <= nfld; ++f)
    if (fldtab[f].f_rt == rt && fldnames[f] == name) return f;
  ADD_FAILURE() << "no field " << name;
  return 0;
}

// The link whose referencing field is f.
inline int16_t linkof(int16_t f) {
  for (int16_t l = 1; l <= nlink; ++l)
    if (lnktab[l].l_memfld == f) return l;
  ADD_FAILURE() << "no link of field " << f;
  return 0;
}

// Field f of the current record of its type, in storage form.
inline std::string fget(int16_t f) {
  std::string s(static_cast<size_t>(fieldsize(f)), '\0');
  EXPECT_EQ(gfield(f, s.data()), 0);
  return s;
}

using storetest::f64;
using storetest::i16;
using storetest::i32;

// The three longs of a link area of record r.
struct area {
  int32_t a0, a1, a2;
  bool operator==(const area&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const area& a) {
  return o << "{" << a.a0 << "," << a.a1 << "," << a.a2 << "}";
}
inline area areaof(int16_t rt, int32_t r, int16_t off) {
  rloc(rt, r);
  unsigned char b[12];
  gett(rt, off, b, 6);
  return area{getl32(b), getl32(b + 4), getl32(b + 8)};
}
// Owner area (first, last, count) and member area (next, prev, owner).
inline area ownarea(int16_t l, int32_t r) { return areaof(lnktab[l].l_owner, r, lnktab[l].l_ownoff); }
inline area memarea(int16_t l, int32_t r) {
  return areaof(fldtab[lnktab[l].l_memfld].f_rt, r, lnktab[l].l_memoff);
}

// Record number of the record of rt with the key (storage form), 0 if none.
inline int32_t findkey(int16_t rt, const std::string& key) {
  if (access(rt, key.data()) != 0) return 0;
  return loc(rt, nullptr);
}

}  // namespace tbtest
