// Index maintenance of one record on a real database (made by kaldo's
// creator, loaded by TBLOAD): the affected-index list, removal and
// addition in every index, and the backout of the indexes already done
// when one fails -- an entry that is missing, a header write that fails
// (fio_failafter), and a backout that fails in turn (-112, logged).
#include "tests/tbload/tbload_fixture.h"

#include <algorithm>

#include "btree/btmaint.h"
#include "btree/btree.h"

namespace {
using namespace tbtest;

const char* const SCHEMA = R"(
record item 20
    ino LONG key
    name STRING 6
    qty INTEGER
record other 5
    x INTEGER
index item name
index item qty
index item name, qty unique
)";

struct maintdb : scratch {
  int16_t rt = 0;
  int16_t fname = 0, fqty = 0;
  maintdb() : scratch(SCHEMA) {
    EXPECT_EQ(load("-n", "item", {"ino", "name", "qty"}, "1|a|1\n2|b|2\n3|c|3\n").status, 0);
    open();
    rt = rtnum("item");
    fname = fldnum(rt, "name");
    fqty = fldnum(rt, "qty");
  }
  ~maintdb() {
    fio_resetfaults();
    btfreelst();
    btclsall();
  }
  // The list for rt as delete builds it.
  std::vector<btid> list() {
    int size = 0;
    EXPECT_EQ(btcntlst(rt, &size), 1);
    EXPECT_EQ(size, 3);
    for (int16_t f = fldrange[rt].first; f <= fldrange[rt].last; ++f)
      if (fldtab[f].f_rt == rt && fldtab[f].f_typ != T_COMBINED) btaddfld(f);
    int n = 0;
    const btid* l = btlist(&n);
    std::vector<btid> v(l, l + n);
    EXPECT_EQ(l[n], -1);
    return v;
  }
  // Whether index id holds record r's entry (its values read from the file).
  bool holds(btid id, int32_t r) {
    rloc(rt, r);
    std::string name = fget(fname), qty = fget(fqty);
    std::vector<const void*> refs;
    btpart parts[MXKYPART + 1];
    int16_t dupok;
    EXPECT_EQ(btdef(id, parts, &dupok), 0);
    for (int k = 0; parts[k].fld > 0; ++k) refs.push_back(parts[k].fld == fname ? name.data() : qty.data());
    refs.push_back(nullptr);
    EXPECT_EQ(opnbi(id), 0);
    int rc = btlookup(refs.data(), r);
    btrelease();
    return rc == BTE_PRESENT;
  }
  int run(int32_t r, int op, btid* failid) {
    rloc(rt, r);
    int rc = dobtda(rt, failid, op);
    btfreelst();
    return rc;
  }
};

TEST(Dobtda, ListHoldsEveryIndexOfTheRecordTypeOnce) {
  maintdb db;
  std::vector<btid> l = db.list();
  std::vector<btid> sorted(l);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<btid>{1, 2, 3}));
  // A field added twice adds nothing new; a record type without an index
  // has an empty list and dobtda does nothing.
  btaddfld(db.fname);
  int n = 0;
  btlist(&n);
  EXPECT_EQ(n, 3);
  btfreelst();
  int size = -1;
  EXPECT_EQ(btcntlst(rtnum("other"), &size), 1);
  EXPECT_EQ(size, 0);
  btaddfld(fldnum(rtnum("other"), "x"));
  btid fail = 0;
  EXPECT_EQ(dobtda(rtnum("other"), &fail, BTDA_REMOVE), 0);
  btfreelst();
}

TEST(Dobtda, RemovesFromEveryIndexAndAddsBack) {
  maintdb db;
  db.list();
  btid fail = 0;
  ASSERT_EQ(db.run(2, BTDA_REMOVE, &fail), 0);
  for (btid id : {1, 2, 3}) {
    EXPECT_FALSE(db.holds(id, 2)) << id;
    EXPECT_TRUE(db.holds(id, 1)) << id;
  }
  db.list();
  ASSERT_EQ(db.run(2, BTDA_ADD, &fail), 0);
  for (btid id : {1, 2, 3}) EXPECT_TRUE(db.holds(id, 2)) << id;
}

TEST(Dobtda, AFailureBacksOutTheIndexesAlreadyDone) {
  // Writes of a removal from a small index: the leaf, then the header.
  // Index k of the list (from 0) writes 2k + 1 and 2k + 2.
  struct fcase {
    const char* what;
    int missing;        // list position whose entry is removed beforehand, -1 none
    int64_t failwrite;  // write to fail (0: none)
    int result;
    int failpos;        // list position reported as failing
    std::vector<int> restored;  // list positions holding the entry afterwards
    const char* note;   // expected in errlog, or null
  };
  const fcase cases[] = {
      {"third index lacks the entry", 2, 0, BTE_NOTFOUND, 2, {0, 1}, nullptr},
      {"second header write fails", -1, 4, BTE_HDRWR, 1, {0}, nullptr},
      // The third removal fails (w5 is its header), the backout of the
      // second fails at its header write (w7); the first is restored.
      {"backout fails", 2, 7, BTE_NORESTORE, 2, {0}, "; error while backing out."},
  };
  for (const fcase& c : cases) {
    SCOPED_TRACE(c.what);
    maintdb db;
    std::vector<btid> l = db.list();
    btfreelst();
    if (c.missing >= 0) {
      rloc(db.rt, 2);
      std::string name = fget(db.fname), qty = fget(db.fqty);
      btpart parts[MXKYPART + 1];
      int16_t dupok;
      btid id = l[static_cast<size_t>(c.missing)];
      ASSERT_EQ(btdef(id, parts, &dupok), 0);
      std::vector<const void*> refs;
      for (int k = 0; parts[k].fld > 0; ++k) refs.push_back(parts[k].fld == db.fname ? name.data() : qty.data());
      refs.push_back(nullptr);
      ASSERT_EQ(btda(id, refs.data(), 2, BTDA_REMOVE), 0);
    }
    std::string logbefore = slurp(db.path("errlog"));
    db.list();
    if (c.failwrite > 0) fio_failafter(FIO_WRITE, c.failwrite, false);
    btid fail = 0;
    EXPECT_EQ(db.run(2, BTDA_REMOVE, &fail), c.result);
    fio_resetfaults();
    EXPECT_EQ(fail, l[static_cast<size_t>(c.failpos)]);
    for (int p : c.restored) EXPECT_TRUE(db.holds(l[static_cast<size_t>(p)], 2)) << "position " << p;
    std::string log = slurp(db.path("errlog")).substr(logbefore.size());
    if (c.note != nullptr) {
      btid undone = l[static_cast<size_t>(c.failpos - 1)];
      std::string note = "B-tree ID = " + std::to_string(undone) + c.note;
      EXPECT_NE(log.find(note), std::string::npos) << log;
      EXPECT_NE(log.find("dobtda"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("dobtda"), std::string::npos) << log;
    }
  }
}
}  // namespace
