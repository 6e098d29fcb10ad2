// Record selection over real database files: each access path taken where
// it should be (observed through selmethod and the records examined), and
// every path selecting exactly what a sequential scan with the same
// arguments selects, over random data with a fixed seed.
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "btree/btaccess.h"
#include "btree/btree.h"
#include "include/loopstate.h"
#include "include/types.h"
#include "store/field.h"
#include "store/select.h"
#include "store/storetest.h"
#include "support/patterns.h"

// Runs inside the comma expressions that build each scratchdb, so it is called before the schema
// text reaches the scratchdb constructor.
void btbind();

namespace {
using namespace storetest;

// Records passed to the per-record function of the current test.
std::vector<int32_t> got;
// The per-record function takes no arguments, so the record type reaches collect through this
// global. run sets it before usel; a test that passes collect to usel directly gets whatever type
// was set last.
int16_t gotrt = 0;
void collect() { got.push_back(loc(gotrt, nullptr)); }

// Values of one argument list: the arguments point into these buffers.
struct arglist {
  std::vector<sarg> a;
  std::vector<std::string> bufs;
  // Both vectors are reserved up front because add and range hand out references into a, and the
  // arguments hold raw pointers into bufs. A reallocation would leave them dangling, and short
  // strings keep their bytes inside the string object, so those would move too. The sizes allow
  // NSARG arguments plus the end marker, with two values (value and high) per argument.
  arglist() { a.reserve(NSARG + 1); bufs.reserve(2 * NSARG); }
  // Gives a pointer that stays good as long as this arglist lives and bufs stays within its
  // reserve. The eight zero bytes behind the value end text that was given without padding and
  // keep a read slightly past a short value inside the buffer.
  void* keep(const std::string& v) {
    bufs.push_back(v + std::string(8, '\0'));
    return bufs.back().data();
  }
  sarg& add(int16_t f, int16_t op, const std::string& v) {
    sarg s;
    s.field = f;
    s.op = op;
    s.value = keep(v);
    a.push_back(s);
    return a.back();
  }
  // Builds one argument with both value and high set, which selects the closed range: 2 and 3 as
  // bounds on eno select employees 2 and 3. The reference stays valid across the second keep
  // because that call grows bufs, not a.
  sarg& range(int16_t f, const std::string& lo, const std::string& hi, int16_t op = SA_EQ) {
    sarg& s = add(f, op, lo);
    s.high = keep(hi);
    return s;
  }
  // Appends the zeroed argument that ends the list, so it is called once, after the last add,
  // range or merge. An arglist without arguments gives a list of just the end marker, which
  // restricts nothing.
  const sarg* list() {
    a.push_back(sarg{});
    return a.data();
  }
};

// A STRING value as query execution stores it: padded with blanks to the
// field's length unless it is empty, a pattern or longer than the field.
std::string strval(const std::string& v, size_t len) {
  // With a field length of 6, "" becomes six zero bytes, the null value of a STRING; "ab" becomes
  // "ab" and four blanks; "a*" stays two characters, since blanks added to a pattern would have to
  // match; "abcdefg" is too long to pad and stays as it is.
  if (v.empty()) return std::string(len, '\0');
  if (v.size() <= len && v.find_first_of("*?[") == std::string::npos) return str(v, len);
  return v;
}

// Enters record r into index id under the values of its key fields.
void index(btid id, int32_t r) {
  btpart p[MXKYPART + 1];
  int16_t dup;
  ASSERT_EQ(btdef(id, p, &dup), 0);
  // The record type is taken from the first key part and its record r is made current, because
  // gfield below copies the key values out of the current record. The record must therefore be
  // stored completely before it is indexed.
  int16_t rt = fldtab[p[0].fld].f_rt;
  rloc(rt, r);
  std::vector<std::vector<unsigned char>> v;
  // Zeroed and one entry longer than the largest key, so the pointers behind the last key part
  // stay null.
  const void* vals[MXKYPART + 1] = {};
  for (int k = 0; p[k].fld != -1; ++k) {
    v.emplace_back(fieldsize(p[k].fld) + 2);
    gfield(p[k].fld, v.back().data());
  }
  for (size_t k = 0; k < v.size(); ++k) vals[k] = v[k].data();
  // The index is opened and closed again for each record, so none is left open when a selection
  // starts. An index whose cursor is in use is passed over by usel, as the nested selection test
  // below shows, and the path checks would then fail.
  ASSERT_EQ(opnbi(id), 0);
  ASSERT_EQ(addbi(vals, r), 0);
  ASSERT_EQ(closbi(id), 0);
}

// Appends member m of type mrt to the chain of owner o of type ort through
// link l (owner area: first, last, count; member area: next, prev, owner).
void chain(int16_t l, int32_t o, int32_t m) {
  // Offsets and lengths for gett and put count 16-bit words, so 6 words are the 12 bytes of three
  // 32-bit numbers. Appending record 3 to a chain 1, 2 gives the owner first 1, last 3, count 3;
  // record 2 gets next 3; record 3 gets next 0, prev 2 and the owner's number.
  const lnkent& k = lnktab[l];
  int16_t ort = k.l_owner, mrt = fldtab[k.l_memfld].f_rt;
  unsigned char a[12], b[12];
  rloc(ort, o);
  gett(ort, k.l_ownoff, a, 6);
  int32_t last = getl32(a + 4);
  // A last of 0 means the chain is empty, and then the new member becomes first as well as last.
  // Otherwise first stays untouched.
  if (last == 0) putl32(a, m);
  putl32(a + 4, m);
  putl32(a + 8, getl32(a + 8) + 1);
  put(ort, k.l_ownoff, a, 6);
  // The old last member is read back before it is written, so that its prev and owner survive and
  // just next changes. The buffer is then filled completely anew for member m, which is left as
  // the current record of its type.
  if (last != 0) {
    rloc(mrt, last);
    gett(mrt, k.l_memoff, b, 6);
    putl32(b, m);
    put(mrt, k.l_memoff, b, 6);
  }
  rloc(mrt, m);
  putl32(b, 0);
  putl32(b + 4, last);
  putl32(b + 8, o);
  put(mrt, k.l_memoff, b, 6);
}

// Runs usel and gives the records passed, sorted.
std::vector<int32_t> run(int16_t rt, const sarg* args, int16_t* rc = nullptr) {
  got.clear();
  gotrt = rt;
  // Starts at -1 so that a usel that failed to set the count would show up in the comparison with
  // the records collected. The result is sorted because link and index paths deliver records in
  // their own order, while the expected lists are in record order.
  int32_t n = -1;
  int16_t r = usel(rt, args, &n, collect);
  if (rc) *rc = r;
  EXPECT_EQ(n, static_cast<int32_t>(got.size()));
  std::sort(got.begin(), got.end());
  return got;
}

// The records of rt that pass uqual, found by sequential access.
std::vector<int32_t> byscan(int16_t rt, const sarg* args) {
  // The yardstick for the other paths: it walks the records with seqacc and asks uqual about the
  // current one, using no key, link or index. The list is not sorted here; comparing it with run
  // relies on sequential access delivering ascending record numbers.
  std::vector<int32_t> out;
  for (int16_t r = seqacc(rt, SQ_FIRST); r == 0; r = seqacc(rt, SQ_NEXT)) {
    int32_t at = loc(rt, nullptr);
    if (uqual(rt, args, 1)) out.push_back(at);
  }
  return out;
}

// Tests append their index lines to this text. Index ids follow the order of those lines, so the
// second index line has id 2.
const char* schema_base =
    "record dept 20\n"
    "    dno INTEGER key\n"
    "    dname STRING 6\n"
    "record emp 400\n"
    "    eno LONG key\n"
    "    dno INTEGER link dept\n"
    "    name STRING 6\n"
    "    sal DAMOUNT\n"
    "    age INTEGER\n"
    "    hired TIME\n"
    "    rate FLOAT\n";

struct seldb : scratchdb {
  int16_t dept, emp;
  int16_t f_dno, f_dname, f_eno, f_edno, f_name, f_sal, f_age, f_hired, f_rate;
  explicit seldb(const std::string& indexes) : scratchdb((btbind(), schema_base + indexes)) {
    dept = static_cast<int16_t>(rtnum("dept"));
    emp = static_cast<int16_t>(rtnum("emp"));
    f_dno = fld(dept, "dno");
    f_dname = fld(dept, "dname");
    f_eno = fld(emp, "eno");
    f_edno = fld(emp, "dno");
    f_name = fld(emp, "name");
    f_sal = fld(emp, "sal");
    f_age = fld(emp, "age");
    f_hired = fld(emp, "hired");
    f_rate = fld(emp, "rate");
    // These switches are globals that some tests change. Setting them for each new database keeps
    // a test that ended early from changing the paths or interrupts of the next one.
    noseqscan = 0;
    setintrsel(0);
    intrflag = 0;
  }
  static int16_t fld(int16_t rt, const char* n) { return static_cast<int16_t>(fldnum(rt, n)); }
  int32_t adddept(int16_t dno) {
    return addrec(dept, {{f_dno, i16(dno)}, {f_dname, str("d" + std::to_string(dno), 6)}});
  }
  // An employee; linked to its department when that exists.
  int32_t addemp(int32_t eno, int16_t dno, const std::string& name, double sal, int16_t age,
                 int16_t hired, double rate) {
    // An empty name is stored as zero bytes, which is null, and not as six blanks. The two are
    // told apart by selection: an empty pattern finds the former and a blank pattern does not.
    int32_t r = addrec(emp, {{f_eno, i32(eno)}, {f_edno, i16(dno)},
                             {f_name, name.empty() ? std::string(6, '\0') : str(name, 6)},
                             {f_sal, f64(sal)}, {f_age, i16(age)}, {f_hired, i16(hired)},
                             {f_rate, f64(rate)}});
    std::string key = i16(dno);
    // A dno of 0 is never looked up, and a dno without a department leaves the employee outside
    // any chain. When access succeeds the department is the current record, so loc gives the
    // owner's number. Departments must therefore be added before their employees.
    if (dno != 0 && access(dept, key.data()) == 0) chain(fldtab[f_edno].f_link, loc(dept, nullptr), r);
    // Done last, since index reads the key fields back from the stored record. Ids for which btdef
    // finds no definition are skipped.
    for (btid id = 1; id <= fhdr.highbt; ++id) {
      btpart p[MXKYPART + 1];
      int16_t dup;
      if (btdef(id, p, &dup) == 0) index(id, r);
    }
    return r;
  }
};

// ---- Paths taken ------------------------------------------------------------

TEST(usel, full_key_takes_the_key_path_and_examines_one_record) {
  seldb db("");
  for (int i = 1; i <= 6; ++i) db.addemp(i, 0, "n", 0, 20, 900, 0);
  arglist a;
  a.add(db.f_eno, SA_EQ, i32(4));
  // selexamined is a running total over all selections, so the tests compare differences and not
  // the value itself.
  int64_t before = selexamined;
  EXPECT_EQ(run(db.emp, a.list()), std::vector<int32_t>{4});
  EXPECT_EQ(selmethod, SM_KEY);
  EXPECT_EQ(selexamined - before, 1);
  // A missing key selects nothing, still without a scan.
  arglist b;
  b.add(db.f_eno, SA_EQ, i32(99));
  EXPECT_TRUE(run(db.emp, b.list()).empty());
  EXPECT_EQ(selmethod, SM_KEY);
  // A deleted record is not found through the key, even while current.
  rloc(db.emp, 4);
  unsigned char w[2];
  // The first word of a record holds its type, and the negated type marks the record as deleted.
  // It is overwritten directly, and the positive type is put back afterwards to revive the record.
  putw16(w, static_cast<int16_t>(-db.emp));
  put(db.emp, 1, w, 1);
  arglist d;
  d.add(db.f_eno, SA_EQ, i32(4));
  EXPECT_TRUE(run(db.emp, d.list()).empty());
  rloc(db.emp, 4);
  putw16(w, db.emp);
  put(db.emp, 1, w, 1);
  // A key given as a range is no key: the scan decides.
  arglist c;
  c.range(db.f_eno, i32(2), i32(3));
  EXPECT_EQ(run(db.emp, c.list()), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(selmethod, SM_SCAN);
}

TEST(usel, link_path_follows_the_half_rule) {
  seldb db("");
  db.adddept(1);
  db.adddept(2);
  // Nine employees: four in dept 1, five in dept 2.
  for (int i = 1; i <= 9; ++i) db.addemp(i, i <= 4 ? 1 : 2, "n", 0, 20, 900, 0);
  // The link path is worth taking for less than half of the live records. Four of nine is below
  // half, so dept 1 follows the chain and examines 4; five of nine is above it, so dept 2 is
  // scanned and all 9 are examined.
  struct {
    int16_t dno;
    int16_t method;
    size_t count;
  } cases[] = {{1, SM_LINK, 4}, {2, SM_SCAN, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dno);
    arglist a;
    a.add(db.f_edno, SA_EQ, i16(c.dno));
    int64_t before = selexamined;
    EXPECT_EQ(run(db.emp, a.list()).size(), c.count);
    EXPECT_EQ(selmethod, c.method);
    EXPECT_EQ(selexamined - before, c.method == SM_LINK ? 4 : 9);
    if (c.method == SM_LINK) {
      EXPECT_EQ(usedarg, 0);
    }
  }
  // A department that does not exist: nothing can pass, nothing examined.
  arglist a;
  a.add(db.f_edno, SA_EQ, i16(7));
  int64_t before = selexamined;
  int16_t rc = 9;
  EXPECT_TRUE(run(db.emp, a.list(), &rc).empty());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(selexamined, before);
}

TEST(usel, the_smaller_link_estimate_wins_and_the_owner_record_is_restored) {
  seldb db("");
  db.adddept(1);
  db.adddept(2);
  for (int i = 1; i <= 12; ++i) db.addemp(i, i <= 2 ? 1 : 2, "n", 0, 20, 900, 0);
  // The owner current before the call is current again afterwards.
  rloc(db.dept, 2);
  arglist a;
  a.add(db.f_edno, SA_EQ, i16(1));
  EXPECT_EQ(run(db.emp, a.list()), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(selmethod, SM_LINK);
  EXPECT_EQ(loc(db.dept, nullptr), 2);
}

TEST(usel, combined_referencing_field_takes_the_link_path) {
  scratchdb db((btbind(), "record o 10\n  a INTEGER\n  b STRING 2\n  combined k a b key\n"
                          "record m 40\n  x INTEGER\n  y STRING 2\n  combined r x y link o\n"
                          "  v INTEGER\n"));
  int16_t o = static_cast<int16_t>(rtnum("o")), m = static_cast<int16_t>(rtnum("m"));
  int16_t fa = static_cast<int16_t>(fldnum(o, "a")), fb = static_cast<int16_t>(fldnum(o, "b"));
  int16_t fx = static_cast<int16_t>(fldnum(m, "x")), fy = static_cast<int16_t>(fldnum(m, "y"));
  int16_t fv = static_cast<int16_t>(fldnum(m, "v"));
  int16_t r = 0;
  // Finds the combined field of m by its type. Its l_memfld link is needed below, because addrec
  // stores the field values and the chains are built by hand.
  for (int16_t f = 1; f <= nfld; ++f)
    if (fldtab[f].f_rt == m && fldtab[f].f_typ == T_COMBINED) r = f;
  ASSERT_NE(r, 0);
  int32_t o1 = addrec(o, {{fa, i16(1)}, {fb, str("p", 2)}});
  int32_t o2 = addrec(o, {{fa, i16(2)}, {fb, str("q", 2)}});
  for (int i = 0; i < 10; ++i) {
    bool first = i < 2;
    int32_t mr = addrec(m, {{fx, i16(first ? 1 : 2)}, {fy, str(first ? "p" : "q", 2)},
                            {fv, i16(static_cast<int16_t>(i))}});
    chain(fldtab[r].f_link, first ? o1 : o2, mr);
  }
  arglist a;
  // The arguments name the two components and not the combined field. The owner key (1, "p") has
  // to be put together from both, which is why usedarg names no single argument afterwards.
  a.add(fx, SA_EQ, i16(1));
  a.add(fy, SA_EQ, strval("p", 2));
  int64_t before = selexamined;
  EXPECT_EQ(run(m, a.list()), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(selmethod, SM_LINK);
  EXPECT_EQ(usedarg, -1);  // no argument of its own
  EXPECT_EQ(selexamined - before, 2);
  // Owner (1, "q") does not exist: nothing can pass.
  arglist b;
  b.add(fx, SA_EQ, i16(1));
  b.add(fy, SA_EQ, strval("q", 2));
  EXPECT_TRUE(run(m, b.list()).empty());
  EXPECT_EQ(selmethod, SM_NONE);
}

// The scan keeps its place when the per-record function moves the shared
// read-ahead window to another record type and back.
TEST(usel, scan_with_a_nested_scan_of_another_type_selects_as_the_scan) {
  seldb db("");
  for (int16_t d = 1; d <= 5; ++d) db.adddept(d);
  for (int i = 1; i <= 300; ++i)
    db.addemp(i, static_cast<int16_t>(i % 5), "n", i * 0.5, static_cast<int16_t>(i % 40), 900, i * 1.5);
  arglist a;
  a.add(db.f_age, SA_GE, i16(30));
  sarg& s = a.add(db.f_sal, SA_GT, f64(20.0));
  void* hi = a.keep(f64(140.0));
  // Merges the upper bound into the same argument, giving 20 < sal <= 140. As sal is i * 0.5 this
  // leaves employees 41 to 280, and age i % 40 >= 30 keeps ten of every forty: 70 to 79, 110 to
  // 119 and so on up to 279, 60 records in all.
  ASSERT_EQ(sargmerge(&s, SA_LE, hi), 1);
  const sarg* l = a.list();
  std::vector<int32_t> want = byscan(db.emp, l);
  ASSERT_FALSE(want.empty());
  // Static because a lambda passed as a plain function pointer cannot capture locals. Statics
  // outlive the test body, so seen and inner are reset before use.
  static int16_t emp, dept;
  static std::vector<int32_t> seen;
  static int inner;
  emp = db.emp;
  dept = db.dept;
  seen.clear();
  inner = 0;
  int32_t n = 0;
  ASSERT_EQ(usel(db.emp, l, &n,
                 [] {
                   int32_t at = loc(emp, nullptr);
                   seen.push_back(at);
                   static const sarg none{};
                   int32_t m = 0;
                   usel(dept, &none, &m, nullptr);
                   inner += m;
                   // The per-record function must leave the employee it was called for as the
                   // current record, as the outer selection continues from there.
                   rloc(emp, at);
                 }),
            0);
  EXPECT_EQ(selmethod, SM_SCAN);
  EXPECT_EQ(seen, want);
  EXPECT_EQ(n, static_cast<int32_t>(want.size()));
  EXPECT_EQ(inner, 5 * n);
}

// Scans over several extents, again and again: each starts where the last
// one left its place in the extents, and a record is never taken from the
// bytes behind the end of its extent.
TEST(usel, repeated_scans_over_several_extents_select_as_the_scan) {
  seldb db("");
  for (int i = 1; i <= 190; ++i)  // 40 records per extent: five extents
    db.addemp(i, 0, "n", 0, static_cast<int16_t>(i % 7), 900, 0);
  // Records of later extents only: the first ones fail, one after the other.
  for (int32_t eno : {190, 41, 45, 190, 81}) {
    SCOPED_TRACE(eno);
    arglist a;
    a.range(db.f_eno, i32(eno), i32(eno));  // no key path for a range
    const sarg* l = a.list();
    EXPECT_EQ(run(db.emp, l), byscan(db.emp, l));
    EXPECT_EQ(selmethod, SM_SCAN);
  }
}

TEST(usel, no_live_records_and_noseqscan) {
  seldb db("");
  arglist a;
  int32_t n = 5;
  EXPECT_EQ(usel(db.emp, a.list(), &n, collect), -1);
  EXPECT_EQ(n, 0);
  db.addemp(1, 0, "x", 0, 1, 900, 0);
  arglist b;
  b.add(db.f_age, SA_EQ, i16(1));
  // No key, link or index serves age, so a scan is the remaining choice and noseqscan forbids it.
  // Nothing is selected although employee 1 would pass, and selmethod tells this apart from a
  // search without hits.
  noseqscan = 1;
  EXPECT_TRUE(run(db.emp, b.list()).empty());
  EXPECT_EQ(selmethod, SM_NOSCAN);
  EXPECT_EQ(noseqscan, 1);
  // The key path clears it.
  arglist c;
  c.add(db.f_eno, SA_EQ, i32(1));
  EXPECT_EQ(run(db.emp, c.list()).size(), 1u);
  EXPECT_EQ(noseqscan, 0);
}

TEST(usel, an_invalid_record_type_is_fatal) {
  seldb db("");
  arglist a;
  const sarg* l = a.list();
  // EXPECT_EXIT runs the statement in a child process, so the exit with code 99 does not end the
  // test program. The schema defines two record types, which makes 9 invalid.
  EXPECT_EXIT({ int32_t n; usel(9, l, &n, nullptr); }, ::testing::ExitedWithCode(99), "");
}

TEST(usel, index_paths_visit_only_their_part) {
  seldb db("index emp age\nindex emp name\nindex emp hired desc\n");
  // ages 0..19, names aa.. and b.., hired 800..1900 step 100
  for (int i = 0; i < 20; ++i)
    db.addemp(i + 1, 0, std::string(1, i % 2 ? 'a' : 'b') + static_cast<char>('a' + i), 0,
              static_cast<int16_t>(i), static_cast<int16_t>(800 + 100 * (i % 12)), 0);
  struct tcase {
    const char* what;
    // The list is built in place through a reference. A copied arglist would hold arguments that
    // still point into the buffers of the original.
    std::function<void(arglist&)> build;
    size_t count;
    int64_t examined;
  };
  std::vector<tcase> cases = {
      {"equality", [&](arglist& a) { a.add(db.f_age, SA_EQ, i16(7)); }, 1, 1},
      {"range", [&](arglist& a) { a.range(db.f_age, i16(10), i16(14)); }, 5, 5},
      {"prefix", [&](arglist& a) { a.add(db.f_name, SA_EQ, "a*"); }, 10, 10},
      {"two letters", [&](arglist& a) { a.add(db.f_name, SA_EQ, strval("ab", 6)); }, 1, 1},
      {"descending range", [&](arglist& a) { a.range(db.f_hired, i16(1000), i16(1200)); }, 6, 6},
  };
  // The expected counts follow from i: odd i gives the ten names starting with a, and hired 1000
  // to 1200 needs i % 12 of 2, 3 or 4, which i = 2, 3, 4, 14, 15 and 16 satisfy. Equal counts of
  // records examined and selected show that the index walk stops at the ends of its range.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    arglist a;
    c.build(a);
    const sarg* l = a.list();
    int64_t before = selexamined;
    std::vector<int32_t> r = run(db.emp, l);
    EXPECT_EQ(selmethod, SM_INDEX);
    EXPECT_EQ(r.size(), c.count);
    EXPECT_EQ(selexamined - before, c.examined);
    EXPECT_EQ(r, byscan(db.emp, l));
  }
  // A value beginning with a pattern character is not usable.
  arglist a;
  a.add(db.f_name, SA_EQ, "*a");
  const sarg* l = a.list();
  EXPECT_EQ(run(db.emp, l), std::vector<int32_t>{1});  // "ba" only
  EXPECT_EQ(selmethod, SM_SCAN);
}

TEST(usel, unique_two_part_index_tests_one_record) {
  seldb db("index emp dno, age unique\n");
  // Department 2 gets i = 1, 4, 7 and 10, so four of twelve employees and a usable link as well.
  // The unique index must still win, because both its parts are given and one record is enough.
  for (int16_t d = 1; d <= 3; ++d) db.adddept(d);
  for (int i = 0; i < 12; ++i)
    db.addemp(i + 1, static_cast<int16_t>(1 + i % 3), "n", 0, static_cast<int16_t>(i), 900, 0);
  arglist a;
  a.add(db.f_edno, SA_EQ, i16(2));
  a.add(db.f_age, SA_EQ, i16(4));
  const sarg* l = a.list();
  btcand* c = bestbt(l);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->bc_notuniq, 0);
  // bc_argpos maps each key part to the position of its argument in the list: part 0 is served by
  // the dno argument, part 1 by age.
  EXPECT_EQ(c->bc_argpos[0], 0);
  EXPECT_EQ(c->bc_argpos[1], 1);
  btrelcand(c);
  int64_t before = selexamined;
  EXPECT_EQ(run(db.emp, l), std::vector<int32_t>{5});
  EXPECT_EQ(selmethod, SM_INDEX);
  EXPECT_EQ(selexamined - before, 1);
  // Missing key: the records sharing the first part from the key on are
  // visited and fail: (2, 7) and (2, 10).
  arglist b;
  b.add(db.f_edno, SA_EQ, i16(2));
  b.add(db.f_age, SA_EQ, i16(5));
  before = selexamined;
  EXPECT_TRUE(run(db.emp, b.list()).empty());
  EXPECT_EQ(selexamined - before, 2);
  // The second part alone makes no candidate.
  arglist d;
  d.add(db.f_age, SA_EQ, i16(4));
  EXPECT_EQ(bestbt(d.list()), nullptr);
}

TEST(bestbt, more_parts_win_ties_keep_the_first) {
  seldb db("index emp age\nindex emp age, hired\nindex emp age, rate\n");
  arglist a;
  a.add(db.f_age, SA_EQ, i16(1));
  // rate is given ahead of hired, so the order of the arguments would favour index 3. Index 2 is
  // expected all the same, as ties go to the index defined first.
  a.add(db.f_rate, SA_EQ, f64(2));
  a.add(db.f_hired, SA_EQ, i16(3));
  btcand* c = bestbt(a.list());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->bc_id, 2);  // two parts, found before the other two-part index
  EXPECT_EQ(c->bc_notuniq, 1);
  btrelcand(c);
}

// ---- Faults of the paths, each made exact --------------------------------------

TEST(usel, empty_string_through_a_descending_index_finds_the_null_names) {
  seldb db("index emp name desc\n");
  const char* names[] = {"", "ab", "", "zz", "b"};
  for (int i = 0; i < 5; ++i) db.addemp(i + 1, 0, names[i], 0, 1, 900, 0);
  arglist a;
  a.add(db.f_name, SA_EQ, strval("", 6));
  EXPECT_EQ(run(db.emp, a.list()), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(selmethod, SM_INDEX);
}

TEST(usel, descending_prefix_reaches_high_continuations) {
  seldb db("index emp name desc\n");
  db.addemp(1, 0, "ab", 0, 1, 900, 0);
  // A descending index has to start at the highest possible continuation of "ab". A start value
  // ending at 0x7F or at blanks would begin behind this record and lose it.
  db.addemp(2, 0, "ab\xE9", 0, 1, 900, 0);
  db.addemp(3, 0, "ab\x7F", 0, 1, 900, 0);
  db.addemp(4, 0, "ac", 0, 1, 900, 0);
  arglist a;
  a.add(db.f_name, SA_EQ, "ab*");
  EXPECT_EQ(run(db.emp, a.list()), (std::vector<int32_t>{1, 2, 3}));
}

TEST(usel, a_first_byte_matched_by_its_low_bits_is_found_by_every_path) {
  // The matcher takes the first character of the data modulo 128: "\xE1" + "b"
  // matches the pattern "ab".
  const std::string twin = "\xE1" "b";
  // 0xE1 is 225, and 225 modulo 128 is 97, the letter a. The two names lie far apart in an index,
  // so one contiguous stretch of keys starting at "ab" does not cover both. The three rounds go
  // through the scan, an ascending and a descending index.
  for (const char* idx : {"", "index emp name\n", "index emp name desc\n"}) {
    SCOPED_TRACE(idx);
    seldb db(idx);
    db.addemp(1, 0, "ab", 0, 1, 900, 0);
    db.addemp(2, 0, twin, 0, 1, 900, 0);
    db.addemp(3, 0, "bb", 0, 1, 900, 0);
    for (std::string v : {strval("ab", 6), std::string("ab*")}) {
      arglist a;
      a.add(db.f_name, SA_EQ, v);
      const sarg* l = a.list();
      EXPECT_EQ(run(db.emp, l), (std::vector<int32_t>{1, 2}));
      EXPECT_EQ(byscan(db.emp, l), (std::vector<int32_t>{1, 2}));
    }
  }
}

TEST(usel, string_key_twin_found_by_the_key_path) {
  scratchdb db((btbind(), "record p 10\n  code STRING 4 key\n  n INTEGER\n"));
  int16_t p = static_cast<int16_t>(rtnum("p"));
  int16_t code = static_cast<int16_t>(fldnum(p, "code")), nf = static_cast<int16_t>(fldnum(p, "n"));
  addrec(p, {{code, str("ab", 4)}, {nf, i16(1)}});
  // The literal is split because "\xE1b" would be read as one longer hex escape. As stored bytes
  // the two keys differ, so both records can exist, yet a single lookup of "ab" leads to the first
  // one alone.
  addrec(p, {{code, str("\xE1" "b", 4)}, {nf, i16(2)}});
  arglist a;
  a.add(code, SA_EQ, strval("ab", 4));
  EXPECT_EQ(run(p, a.list()), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(selmethod, SM_KEY);
}

TEST(usel, strict_double_bounds_keep_values_next_to_them) {
  seldb db("index emp sal\n");
  double lo = 1.5, hi = 2.0;
  // The neighbours made by nextafter differ from the bounds in the last bit. Records 1 and 5 equal
  // the strict bounds and must fail; records 2 and 4 must pass, so neither the index limits nor
  // the comparison may round or use a tolerance.
  double vals[] = {lo, std::nextafter(lo, 9.0), 1.5000400, std::nextafter(hi, 0.0), hi, 1.75};
  for (int i = 0; i < 6; ++i) db.addemp(i + 1, 0, "n", vals[i], 1, 900, 0);
  arglist a;
  sarg& s = a.add(db.f_sal, SA_GT, f64(lo));
  std::string hb = f64(hi);
  void* hv = a.keep(hb);
  ASSERT_EQ(sargmerge(&s, SA_LT, hv), 1);
  const sarg* l = a.list();
  EXPECT_EQ(run(db.emp, l), (std::vector<int32_t>{2, 3, 4, 6}));
  EXPECT_EQ(selmethod, SM_INDEX);
  EXPECT_EQ(byscan(db.emp, l), (std::vector<int32_t>{2, 3, 4, 6}));
}

TEST(usel, amount_with_the_null_word_is_found_by_a_range) {
  // An 8-byte AMOUNT whose first word is 0x8000 is indexed under the null key.
  seldb db("index emp sal\n");
  unsigned char b[8];
  putf64(b, 3.25);
  // The first stored word is the low end of the mantissa, so odd is still just above 3.25 and
  // belongs in the range 3.0 to 4.0. Its index entry lies under the null key, outside that range,
  // and has to be visited in addition.
  putw16(b, static_cast<int16_t>(0x8000));
  double odd = getf64(b);
  db.addemp(1, 0, "n", odd, 1, 900, 0);
  db.addemp(2, 0, "n", 3.0, 1, 900, 0);
  db.addemp(3, 0, "n", 9.0, 1, 900, 0);
  arglist a;
  a.range(db.f_sal, f64(3.0), f64(4.0));
  EXPECT_EQ(run(db.emp, a.list()), (std::vector<int32_t>{1, 2}));
  arglist e;
  e.add(db.f_sal, SA_EQ, f64(odd));
  EXPECT_EQ(run(db.emp, e.list()), (std::vector<int32_t>{1}));
}

TEST(uqual, strings_compare_as_evaluation_does) {
  seldb db("");
  db.addemp(1, 0, "ab", 0, 1, 900, 0);   // "ab    "
  db.addemp(2, 0, "a*", 0, 1, 900, 0);   // a stored pattern
  db.addemp(3, 0, "", 0, 1, 900, 0);     // null
  struct {
    const char* what;
    std::string value;
    int16_t op;
    int16_t valdata;
    std::vector<int32_t> want;
  } cases[] = {
      {"padded literal", strval("ab", 6), SA_EQ, 0, {1}},
      {"pattern", "a*", SA_EQ, 0, {1, 2}},
      {"not the pattern", "a*", SA_NE, 0, {3}},
      {"empty pattern only empty data", strval("", 6), SA_EQ, 0, {3}},
      {"blank pattern", "      ", SA_EQ, 0, {}},
      {"ordering is never true", "ab", SA_LT, 0, {}},
      // 'ab' = name: the field is the pattern and 'ab' the data.
      // A stored pattern keeps its trailing blanks: "a*    " wants them.
      {"data on the left", "ab", SA_EQ, 1, {}},
      {"data of field length", "ab    ", SA_EQ, 1, {1, 2}},
      {"empty data", "", SA_EQ, 1, {3}},
      {"data on the left, not equal", "ab", SA_NE, 1, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    arglist a;
    // valdata 1 swaps the roles: the stored field is the pattern and the argument the data. Stored
    // "a*" with four blanks matches "ab" with four blanks, where the star takes the b, but not a
    // bare "ab", which has no blanks to offer.
    a.add(db.f_name, c.op, c.value).valdata = c.valdata;
    EXPECT_EQ(run(db.emp, a.list()), c.want);
  }
}

TEST(usel, data_on_the_left_uses_no_key_or_index) {
  scratchdb db((btbind(), "record p 10\n  code STRING 4 key\n  n INTEGER\nindex p code\n"));
  int16_t p = static_cast<int16_t>(rtnum("p"));
  int16_t code = static_cast<int16_t>(fldnum(p, "code"));
  addrec(p, {{code, str("ab", 4)}});
  int32_t r2 = addrec(p, {{code, str("a*", 4)}});
  for (int32_t r : {1, r2}) index(1, r);
  arglist a;
  // The data "ab" with two blanks matches both stored patterns, but a lookup of it by key or index
  // would lead to record 1 and miss "a*". Hence the scan, although both other paths exist for this
  // field.
  a.add(code, SA_EQ, "ab  ").valdata = 1;
  EXPECT_EQ(run(p, a.list()), (std::vector<int32_t>{1, r2}));
  EXPECT_EQ(selmethod, SM_SCAN);
}

// ---- Interruption and nesting --------------------------------------------------------

TEST(usel, interruptible_selection_ends_with_minus_seven) {
  seldb db("index emp age\n");
  for (int i = 0; i < 8; ++i) db.addemp(i + 1, 0, "n", 0, static_cast<int16_t>(i), 900, 0);
  // An argument other than 0 or 1 is refused here with -1 and the setting stays 0, as the next
  // line checks.
  EXPECT_EQ(setintrsel(2), -1);
  EXPECT_EQ(intrsel(), 0);
  arglist scan, idx;
  scan.add(db.f_hired, SA_EQ, i16(900));
  idx.range(db.f_age, i16(0), i16(7));
  // One list for each kind of loop: hired has no index and is scanned, age goes through the index.
  // Both loops must notice the flag.
  const sarg* lists[] = {scan.list(), idx.list()};
  for (const sarg* l : lists) {
    intrflag = 1;
    EXPECT_EQ(run(db.emp, l).size(), 8u) << "not interruptible: held back";
    ASSERT_EQ(setintrsel(1), 0);
    int16_t rc = 0;
    int32_t n = 3;
    rc = usel(db.emp, l, &n, nullptr);
    EXPECT_EQ(rc, -7);
    // The count is cleared from its preset 3, so an interrupted selection reports no records even
    // if some had been passed.
    EXPECT_EQ(n, 0);
    setintrsel(0);
    intrflag = 0;
    // No cursor was left open: the index serves the next selection.
    EXPECT_EQ(run(db.emp, l).size(), 8u);
  }
}

TEST(usel, nested_selection_on_the_same_index_takes_another_path) {
  seldb db("index emp age\n");
  for (int i = 0; i < 6; ++i) db.addemp(i + 1, 0, "n", 0, static_cast<int16_t>(i % 2), 900, 0);
  static arglist* inner;
  static int innercount;
  static int16_t emp;
  static int16_t innermethod;
  arglist in;
  in.add(db.f_age, SA_EQ, i16(1));
  inner = &in;
  const sarg* il = in.list();
  static const sarg* ilist;
  ilist = il;
  emp = db.emp;
  innercount = 0;
  arglist out;
  out.add(db.f_age, SA_EQ, i16(0));
  int32_t n = 0;
  ASSERT_EQ(usel(db.emp, out.list(), &n,
                 [] {
                   int32_t m = 0;
                   // The inner selection walks the same record type and moves its current record,
                   // so the position is noted first and restored before returning to the outer
                   // index walk.
                   int32_t at = loc(emp, nullptr);
                   usel(emp, ilist, &m, nullptr);
                   innermethod = selmethod;
                   innercount += m;
                   rloc(emp, at);
                 }),
            0);
  EXPECT_EQ(n, 3);
  // Ages alternate 0 and 1 over six employees: the outer selection passes three records, and for
  // each the inner one finds the three of age 1.
  EXPECT_EQ(innercount, 9);
  EXPECT_EQ(innermethod, SM_SCAN);  // the index's cursor was taken
  // selmethod is shared, and the inner calls set it to SM_SCAN. After the outer call it must name
  // the outer path again.
  EXPECT_EQ(selmethod, SM_INDEX);
  (void)inner;
}

// ---- Every path selects what the scan selects ---------------------------------------

struct variant {
  const char* indexes;
};

class differential : public ::testing::TestWithParam<variant> {};

TEST_P(differential, random_arguments_select_as_the_scan) {
  seldb db(GetParam().indexes);
  const unsigned seed = 4711;
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int16_t d = 1; d <= 6; ++d) db.adddept(d);
  // The names cover null, prefixes of each other, the high-byte twin of "ab", an upper-case
  // letter, a full-length value and a stored pattern character. The value sets are small so that
  // duplicates and exact hits on bounds are frequent.
  const char* names[] = {"", "a", "ab", "abc", "b", "ba", "\xE1" "b", "B", "abcdef", "a?"};
  double sals[] = {0.0, 1.5, std::nextafter(1.5, 9.0), 2.0, -1.0, 1e6, 0.25};
  int16_t ages[] = {INT16_MIN, -1, 0, 1, 2, 5, 17, 30, INT16_MAX};
  int16_t times[] = {0, 1159, 1160, 1200, 2359};
  const int nemp = 160;
  for (int i = 1; i <= nemp; ++i)
    db.addemp(i, static_cast<int16_t>(pick(7)), names[pick(10)], sals[pick(7)], ages[pick(9)],
              times[pick(5)], sals[pick(7)] * 3);
  const char* pats[] = {"", "a", "ab", "a*", "ab*", "?b", "b*", "abcdefg", "[ab]*", "a?", "*", "B"};
  int16_t ops[] = {SA_LT, SA_GT, SA_LE, SA_GE, SA_EQ, SA_NE};
  std::map<int16_t, int> methods;
  for (int q = 0; q < 300; ++q) {
    arglist a;
    int nargs = 1 + pick(3);
    std::string trace;
    for (int k = 0; k < nargs; ++k) {
      int which = pick(6);
      int16_t op = ops[pick(6)];
      switch (which) {
        case 0: {
          std::string p = pats[pick(12)];
          // Overrides the operator drawn above, since ordering comparisons of strings are never
          // true: three in four queries use SA_EQ and the rest SA_NE.
          op = pick(4) ? SA_EQ : SA_NE;
          a.add(db.f_name, op, strval(p, 6));
          trace += " name" + std::to_string(op) + "'" + p + "'";
          break;
        }
        case 1: case 2: {
          int16_t f = which == 1 ? db.f_age : db.f_hired;
          int16_t v = which == 1 ? ages[pick(9)] : times[pick(5)];
          // A second bound merged as query execution does.
          sarg& s = a.add(f, op, i16(v));
          trace += " f" + std::to_string(f) + "op" + std::to_string(op) + "=" + std::to_string(v);
          if (pick(2)) {
            // Draws from the first four operators, the orderings, so the second condition is a
            // bound and not an equality.
            int16_t op2 = ops[pick(4)];
            int16_t v2 = which == 1 ? ages[pick(9)] : times[pick(5)];
            void* b = a.keep(i16(v2));
            // When the two conditions cannot be merged, the second becomes an argument of its own,
            // and both must still hold. With at most three arguments and one extra bound each, a
            // query needs no more than six entries and the end marker.
            if (!sargmerge(&s, op2, b)) {
              sarg t;
              t.field = f;
              t.op = op2;
              t.value = b;
              a.a.push_back(t);
            }
            trace += " &op" + std::to_string(op2) + "=" + std::to_string(v2);
          }
          break;
        }
        case 3: case 4: {
          int16_t f = which == 3 ? db.f_sal : db.f_rate;
          // Stored rates are salaries times 3, so the argument is scaled the same way; otherwise
          // it would seldom equal a stored rate.
          double v = sals[pick(7)] * (which == 3 ? 1 : 3);
          sarg& s = a.add(f, op, f64(v));
          trace += " f" + std::to_string(f) + "op" + std::to_string(op) + "=" + std::to_string(v);
          if (pick(2)) {
            int16_t op2 = ops[pick(4)];
            double v2 = sals[pick(7)] * (which == 3 ? 1 : 3);
            void* b = a.keep(f64(v2));
            if (!sargmerge(&s, op2, b)) {
              sarg t;
              t.field = f;
              t.op = op2;
              t.value = b;
              a.a.push_back(t);
            }
            trace += " &op" + std::to_string(op2) + "=" + std::to_string(v2);
          }
          break;
        }
        default:
          // Values run from 0 to 7 while departments are 1 to 6. So 0 and 7 have no owner record
          // and exercise the case where nothing can pass, and the others can use the link.
          a.add(db.f_edno, pick(3) ? SA_EQ : op, i16(static_cast<int16_t>(pick(8))));
          trace += " dno";
          break;
      }
    }
    const sarg* l = a.list();
    SCOPED_TRACE("seed " + std::to_string(seed) + " query " + std::to_string(q) + trace);
    std::vector<int32_t> want = byscan(db.emp, l);
    EXPECT_EQ(run(db.emp, l), want);
    // Counts the path of the selection just run. Without the checks after the loop, a variant
    // whose index was never chosen would still agree with the scan and prove nothing.
    ++methods[selmethod];
  }
  // The paths of this variant were really taken.
  if (std::getenv("SELTEST_VERBOSE"))
    for (auto& m : methods) std::fprintf(stderr, "method %d: %d\n", m.first, m.second);
  if (std::strstr(GetParam().indexes, "index")) {
    EXPECT_GT(methods[SM_INDEX], 0);
  }
  EXPECT_GT(methods[SM_SCAN], 0);
  EXPECT_GT(methods[SM_LINK] + methods[SM_NONE], 0);
}

// The variants cover no index, both directions, string, integer and floating keys, and two-part
// keys with mixed directions. In the last one the first key part is also the link field, so index
// and link compete for the same argument.
INSTANTIATE_TEST_SUITE_P(
    indexes, differential,
    ::testing::Values(variant{""}, variant{"index emp name\n"}, variant{"index emp name desc\n"},
                      variant{"index emp age desc\n"}, variant{"index emp sal\n"},
                      variant{"index emp rate desc\n"}, variant{"index emp hired, age desc\n"},
                      variant{"index emp name desc, sal\n"}, variant{"index emp dno, age\n"}));

}  // namespace
