// recdelete: the refusals leave the file as it was; a deleted record leaves
// its hash slot, its indexes and its place among the live records; an index
// failure is backed out and fatal, with the record still intact.
#include "include/types.h"
#include "store/changes.h"

#include <gtest/gtest.h>

#include "btree/btmaint.h"
#include "btree/btree.h"
#include "store/locks.h"
#include "store/storetest.h"

using namespace storetest;

namespace {
// emp has a key, a link to dept and two indexes, so deleting one touches each structure; note has
// no key, link or index, which leaves its hash and index steps without work.
const char* kSchema =
    "record dept 10\n"
    "    did INTEGER key\n"
    "    dname STRING 8\n"
    "record emp 10\n"
    "    eno INTEGER key\n"
    "    edept INTEGER link dept\n"
    "    ename STRING 8\n"
    "record note 10\n"
    "    txt STRING 6\n"
    "index emp edept\n"
    "index emp ename\n";

struct deldb : scratchdb {
  int16_t dept, emp, note;
  deldb() : scratchdb(kSchema) {
    dept = static_cast<int16_t>(rtnum("dept"));
    emp = static_cast<int16_t>(rtnum("emp"));
    note = static_cast<int16_t>(rtnum("note"));
  }
  int16_t fld(int16_t rt, const char* n) { return static_cast<int16_t>(fldnum(rt, n)); }
  // Returns the new record's number. The record gets its hash slot but no index entries; index()
  // below adds those.
  int32_t addemp(int16_t eno, const char* name) {
    return addrec(emp, {{fld(emp, "eno"), i16(eno)}, {fld(emp, "ename"), str(name, 8)}});
  }
};

// The ID of the index on field f.
btid idxof(int16_t f) {
  // fldidxd needs somewhere to put its status, but a null result is enough here and becomes 0. Do
  // not hand that 0 on to index(), where it means every index.
  int st;
  const btpair* p = fldidxd(f, &st);
  return p ? p->id : 0;
}

// The current record of rt entered into one index, or every index (id 0).
void index(int16_t rt, int32_t r, btid only = 0) {
  // The list that btcntlst builds has to be given back with btfreelst at the end. In between, the
  // fields are registered as unindex does in recdelete, with BTDA_ADD in place of BTDA_REMOVE.
  rloc(rt, r);
  int size;
  ASSERT_EQ(btcntlst(rt, &size), 1);
  for (int f = fldrange[rt].first; f <= fldrange[rt].last; ++f)
    if (fldtab[f].f_rt == rt && fldtab[f].f_typ != T_COMBINED) btaddfld(static_cast<int16_t>(f));
  btid fail = 0;
  if (only == 0) {
    EXPECT_EQ(dobtda(rt, &fail, BTDA_ADD), 0);
  } else {
    const void* vals[BTVALREFS] = {};
    std::vector<unsigned char> v(2 * reclen[rt]);
    gett(rt, 1, v.data(), reclen[rt]);
    int16_t f;
    int k = 0;
    // btda takes pointers to the values in the order of the index's own fields, which nextfld
    // supplies. f_off counts 16-bit words from 1, so a field at offset 3 starts at byte 2 * (3 -
    // 1) = 4 of v.
    btfields(only);
    while (nextfld(&f)) vals[k++] = v.data() + 2 * (fldtab[f].f_off - 1);
    EXPECT_EQ(btda(only, vals, loc(rt, nullptr), BTDA_ADD), 0);
  }
  btfreelst();
}

int32_t entries(btid id) {
  std::vector<std::string> problems;
  btstats st;
  EXPECT_EQ(btcheck(id, problems, &st), 0);
  return st.entries;
}

// The first word holds the record type number while a record is live and its negative once it is
// deleted. Reading it makes r the current record.
int16_t word1(int16_t rt, int32_t r) {
  rloc(rt, r);
  unsigned char w[2];
  gett(rt, 1, w, 1);
  return getw16(w);
}

TEST(Recdelete, DeletesRecordSlotAndIndexEntries) {
  deldb db;
  int32_t a = db.addemp(1, "ann"), b = db.addemp(2, "bob");
  index(db.emp, a);
  index(db.emp, b);
  btid byname = idxof(db.fld(db.emp, "ename"));
  ASSERT_EQ(entries(byname), 2);
  // recdelete takes the current record, and indexing b has moved that away from a.
  rloc(db.emp, a);
  EXPECT_EQ(recdelete(db.emp), DEL_DONE);
  EXPECT_EQ(word1(db.emp, a), -db.emp);
  EXPECT_EQ(word1(db.emp, b), db.emp);
  EXPECT_EQ(entries(byname), 1);
  EXPECT_EQ(entries(idxof(db.fld(db.emp, "edept"))), 1);
  EXPECT_EQ(access(db.emp, i16(1).data()), -2);
  EXPECT_EQ(access(db.emp, i16(2).data()), 0);
  hdrread(db.emp);
  // The deleted record heads the free chain, and the live count drops from 2 to 1.
  EXPECT_EQ(hdrcached(db.emp).freehead, a);
  EXPECT_EQ(hdrcached(db.emp).nlive, 1);
}

TEST(Recdelete, RefusalsAndRepeatsChangeNothing) {
  deldb db;
  int32_t d = addrec(db.dept, {{db.fld(db.dept, "did"), i16(5)}});
  int32_t e = db.addemp(9, "eve");
  // e becomes the only member of d's chain.
  int16_t l = fldtab[db.fld(db.emp, "edept")].f_link;
  rloc(db.dept, d);
  // hasmembers looks at the first LONG of the owner area only; e in it is what makes the delete of
  // d end in DEL_OWNER.
  put(db.dept, lnktab[l].l_ownoff, (i32(e) + i32(e) + i32(1)).data(), 6);
  rloc(db.emp, e);
  put(db.emp, lnktab[l].l_memoff, (i32(0) + i32(0) + i32(d)).data(), 6);
  int32_t n = addrec(db.note, {{db.fld(db.note, "txt"), str("x", 6)}});
  rloc(db.note, n);
  ASSERT_EQ(recdelete(db.note), DEL_DONE);

  // Static, because a lambda used as a plain function pointer cannot capture a local variable.
  static int refuse;
  lkrtget_hook = [](int16_t) { return refuse; };
  struct {
    const char* what;
    int16_t rt;
    int32_t r;
    int prot, refuse;
    int16_t want;
  } cases[] = {
      {"already deleted", db.note, n, 0, 0, DEL_DONE},
      {"owner with a member", db.dept, d, 0, 0, DEL_OWNER},
      {"protected", db.emp, e, 1, 0, DEL_PROT},
      {"record-type lock refused", db.emp, e, 0, 1, DEL_LOCKED},
  };
  // The deleted note has a negative first word, so recdelete passes over all its changes and still
  // returns DEL_DONE.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dbclosefd();
    dbreopen();
    std::string before = slurp(db.path("file.db"));
    rtprot[c.rt] = static_cast<int16_t>(c.prot);
    refuse = c.refuse;
    rloc(c.rt, c.r);
    EXPECT_EQ(recdelete(c.rt), c.want);
    // The protection must go before the next case: it uses emp too, and recdelete checks
    // protection before the lock, so DEL_PROT would hide DEL_LOCKED.
    rtprot[c.rt] = 0;
    EXPECT_EQ(slurp(db.path("file.db")), before);
    EXPECT_EQ(loc(c.rt, nullptr), c.r);
  }
  lkrtget_hook = nullptr;
}

TEST(Recdelete, TypeWithoutKeyLeavesTheHashTable) {
  deldb db;
  int32_t k = db.addemp(3, "kim");
  int32_t n = addrec(db.note, {{db.fld(db.note, "txt"), str("memo", 6)}});
  std::string file = slurp(db.path("file.db"));
  // HTLSTRT and HTLEND count 16-bit words, and HTLEND is the first word behind the table. The emp
  // record gives the table an entry that a wrong delete could disturb.
  std::string table = file.substr(2 * size_t(HTLSTRT), 2 * size_t(HTLEND - HTLSTRT));
  rloc(db.note, n);
  EXPECT_EQ(recdelete(db.note), DEL_DONE);
  file = slurp(db.path("file.db"));
  EXPECT_EQ(file.substr(2 * size_t(HTLSTRT), 2 * size_t(HTLEND - HTLSTRT)), table);
  EXPECT_EQ(word1(db.note, n), -db.note);
  EXPECT_EQ(access(db.emp, i16(3).data()), 0);
  EXPECT_EQ(curec[db.emp], k);
}

TEST(Recdelete, IndexFailureIsBackedOutAndFatal) {
  deldb db;
  int32_t a = db.addemp(1, "ann");
  btid bydept = idxof(db.fld(db.emp, "edept"));
  btid byname = idxof(db.fld(db.emp, "ename"));
  // The entry is in the first index of the list only: removing it from the
  // second fails, and the first gets it back.
  index(db.emp, a, bydept);
  ASSERT_EQ(entries(bydept), 1);
  ASSERT_EQ(entries(byname), 0);
  { std::ofstream(db.path("errlog")); }
  rloc(db.emp, a);
  char want[64];
  // recdelete names the index that failed, byname, and not bydept, whose entry was removed first
  // and then restored.
  std::snprintf(want, sizeof want, "Notes: delete: B-tree index %d must be rebuilt. \n", byname);
  EXPECT_EXIT(recdelete(db.emp), ::testing::ExitedWithCode(99), "internal system error");
  std::string log = slurp(db.path("errlog"));
  EXPECT_NE(log.find(want), std::string::npos) << log;
  EXPECT_NE(log.find("Status: -111\n"), std::string::npos) << log;
  // The delete ran in a child process, so the parent drops what it has loaded and reads the file
  // as the child left it.
  dbreset();
  dbopen("file.db", DB_RTNAMES);
  EXPECT_EQ(entries(bydept), 1);
  // Index entries go before the hash slot and the record, so both are still whole after the
  // failure.
  EXPECT_EQ(word1(db.emp, a), db.emp);
  EXPECT_EQ(access(db.emp, i16(1).data()), 0);
}
}  // namespace
