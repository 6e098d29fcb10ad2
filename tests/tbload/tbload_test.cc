// TBLOAD end to end: databases made by kaldo's creator, loaded by the
// TBLOAD program, read back through the record store (gfield, bgfield,
// access, faccess, the chains' link areas and the record-type headers).
#include "tests/tbload/tbload_fixture.h"

namespace {
using namespace tbtest;

// The number after a record type's name is its capacity, which is divided over ten extents: dept's
// 20 gives two records per extent. The dno of emp links to dept, so loading an emp row needs its
// dept to be there already.
const char* const SCHEMA = R"(
record dept 20
    dno INTEGER key
    dname STRING 12
record emp 50
    eno LONG key
    ename STRING 10
    dno INTEGER link dept
    hired DATE
    pay AMOUNT
    bonus DAMOUNT
    shift TIME
    rate FLOAT
record note 5
    txt STRING 8
)";

// The fields in the order the emp rows give them. A row may stop early, as "1|Smith|10" does, and
// the fields left over become null.
const std::vector<std::string> EMPF{"eno", "ename", "dno", "hired", "pay", "bonus", "shift", "rate"};

TEST(Tbload, InsertedFieldsReadBack) {
  scratch db(SCHEMA);
  // Three line shapes in one load: a closing separator, a CR LF ending without one, and a key with
  // leading blanks before a name of blanks. The ';' also sends the -s option through load.
  tbrun r = db.load("-n", "dept", {"dno", "dname"}, "10;Sales;\n20;Research\r\n    30;   ;\n", ';');
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "TBLOAD: 3 record(s) inserted, 0 refused\n");
  EXPECT_EQ(r.err, "");
  // The forms SQL prints, writes for literal tuples and into update files.
  r = db.load("-n", "emp", EMPF,
              "        1|Smith     |    10|06/23/86|       1234.56|          12.34|09:05|        3.14159|\n"
              "2|Jones|20|01/01/1990|7|0.285|24:60|42\n"
              "3|  Brown|10|**/**/**|          -0.05||00:00|\n"
              "4|Null||\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "TBLOAD: 4 record(s) inserted, 0 refused\n");

  db.open();
  int16_t emp = rtnum("emp"), dept = rtnum("dept");
  int16_t eno = fldnum(emp, "eno"), ename = fldnum(emp, "ename"), dno = fldnum(emp, "dno"),
          hired = fldnum(emp, "hired"), pay = fldnum(emp, "pay"), bonus = fldnum(emp, "bonus"),
          shift = fldnum(emp, "shift"), rate = fldnum(emp, "rate");
  struct want {
    int32_t eno;
    std::string ename;
    int16_t dno, hired;
    int32_t pay;
    double bonus;
    int16_t shift;
    double rate;
  };
  // Dates are days from 16 November 1989, so 06/23/86 is -1242 and 01/01/1990 is 46. Pay is in
  // hundredths, 1234.56 giving 123456; bonus is rounded to hundredths, 0.285 giving 0.29; shift is
  // hours times 100 plus minutes, 09:05 giving 905. Starred or missing dates become NULLDATE,
  // other missing values zero.
  const want rows[] = {
      {1, "Smith     ", 10, -1242, 123456, 12.34, 905, 3.14159},
      {2, "Jones     ", 20, 46, 700, 0.29, 2460, 42.0},
      {3, "  Brown   ", 10, NULLDATE, -5, 0.0, 0, 0.0},
      {4, "Null      ", 0, NULLDATE, 0, 0.0, 0, 0.0},
  };
  for (const want& w : rows) {
    SCOPED_TRACE("eno " + std::to_string(w.eno));
    int32_t rec = findkey(emp, i32(w.eno));
    ASSERT_EQ(rec, w.eno);  // loaded in order into a fresh type
    EXPECT_EQ(fget(eno), i32(w.eno));
    EXPECT_EQ(fget(ename), w.ename);
    EXPECT_EQ(fget(dno), i16(w.dno));
    EXPECT_EQ(fget(hired), i16(w.hired));
    EXPECT_EQ(fget(pay), i32(w.pay));
    EXPECT_EQ(fget(bonus), f64(w.bonus));
    EXPECT_EQ(fget(shift), i16(w.shift));
    EXPECT_EQ(fget(rate), f64(w.rate));
    // The name is read a second time through bsetloc and bgfield, which must agree with what
    // gfield gave above.
    bsetloc(emp, rec);
    std::string b(10, '\0');
    bgfield(ename, b.data());
    EXPECT_EQ(b, w.ename);
    // The owner through the referencing field.
    rloc(emp, rec);
    if (w.dno == 0) {
      // A null reference leads to no owner, so faccess must fail here and not stop at some dept.
      EXPECT_EQ(faccess(dept, dno), -1);
    } else {
      ASSERT_EQ(faccess(dept, dno), 0);
      EXPECT_EQ(fget(fldnum(dept, "dno")), i16(w.dno));
    }
  }
  // Dept 30's name was blanks only: null, all zero bytes.
  ASSERT_NE(findkey(dept, i16(30)), 0);
  EXPECT_EQ(fget(fldnum(dept, "dname")), std::string(12, '\0'));

  // Chains: dept 10 (record 1) holds emp 1 then 3, dept 20 holds emp 2;
  // emp 4 has no owner and a zero member area.
  int16_t l = linkof(dno);
  // A 0 in an area means no record. Emp 1 and emp 3 are neighbours in dept 10's chain although emp
  // 2 was loaded between them, because a new member goes behind the last one of its own owner.
  EXPECT_EQ(ownarea(l, 1), (area{1, 3, 2}));
  EXPECT_EQ(ownarea(l, 2), (area{2, 2, 1}));
  EXPECT_EQ(ownarea(l, 3), (area{0, 0, 0}));
  EXPECT_EQ(memarea(l, 1), (area{3, 0, 1}));
  EXPECT_EQ(memarea(l, 3), (area{0, 1, 1}));
  EXPECT_EQ(memarea(l, 2), (area{0, 0, 2}));
  EXPECT_EQ(memarea(l, 4), (area{0, 0, 0}));

  // Headers: dept has perext 2, so its three records took two extents,
  // each block-aligned behind what was there before.
  hdrread(emp);
  // nextrec is the number the next new record would get, one past the highest in use, while nlive
  // counts the live records.
  EXPECT_EQ(hdrcached(emp).nextrec, 5);
  EXPECT_EQ(hdrcached(emp).nlive, 4);
  hdrread(dept);
  const rthdr& h = hdrcached(dept);
  EXPECT_EQ(h.nextrec, 4);
  EXPECT_EQ(h.nlive, 3);
  EXPECT_EQ(h.perext, 2);
  ASSERT_GT(h.extent[0], 0);
  // Extent positions count 512-byte blocks and reclen counts 16-bit words. Two records per extent
  // at two bytes a word give the 2 * 2 * reclen bytes that the second extent must leave free
  // behind the start of the first.
  EXPECT_GE(int64_t(h.extent[1]) * 512, int64_t(h.extent[0]) * 512 + 2 * 2 * reclen[dept]);
  EXPECT_EQ(h.extent[2], 0);
  // The file must reach the end of the second extent even though just one of its two records is in
  // use. A block is 256 words, and the final factor turns words into bytes.
  EXPECT_GE(fio_size(dbfd), (int64_t(h.extent[1]) * 256 + 2 * reclen[dept]) * 2);
}

// Each row has one fault and otherwise fits the loaded data, so the reason given can come from
// that fault alone. Key 5 is unused and dept 10 exists.
TEST(Tbload, EveryRefusalLeavesTheFileUnchanged) {
  scratch db(SCHEMA);
  ASSERT_EQ(db.load("-n", "dept", {"dno", "dname"}, "10|Sales\n20|Research\n").status, 0);
  ASSERT_EQ(db.load("-n", "emp", EMPF, "1|Smith|10\n").status, 0);
  struct rcase {
    const char* row;
    const char* reason;
  };
  // The range cases sit just beyond what the field can store: 40000 does not fit 16 bits, and
  // 21474836.48 is 2147483648 hundredths, one more than 32 bits hold. The name has 11 characters
  // for a STRING 10. Although dept 40000 does not exist, the range error is the one reported.
  const rcase cases[] = {
      {"5|A|10||||||x", "too many values (9 for 8 fields)"},
      {"1|Again|20", "duplicate key"},
      {"5|A|99", "no owner for dno in dept"},
      {"x|A|10", "bad value for eno: \"x\""},
      {"5|A|10|02/30/86", "bad value for hired: \"02/30/86\""},
      {"5|A|10|||1.2.3", "bad value for bonus: \"1.2.3\""},
      {"5|A|40000", "value out of range for dno: \"40000\""},
      {"5|A|10|||||1e999", "value out of range for rate: \"1e999\""},
      {"5|A|10||||25:00", "value out of range for shift: \"25:00\""},
      {"5|A|10||21474836.48", "value out of range for pay: \"21474836.48\""},
      {"5|ABCDEFGHIJK|10", "value too long for ename: \"ABCDEFGHIJK\""},
  };
  for (const rcase& c : cases) {
    SCOPED_TRACE(c.row);
    // The whole file is compared, so a record number, hash slot or chain link taken before the
    // refusal and not given back would show.
    std::string before = db.dbbytes();
    tbrun r = db.load("-n", "emp", EMPF, std::string(c.row) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("TBLOAD: line 1: ") + c.reason + "\n");
    EXPECT_EQ(r.out, "TBLOAD: 0 record(s) inserted, 1 refused\n");
    EXPECT_TRUE(db.dbbytes() == before);
  }
}

TEST(Tbload, FullTypeAndFullHashTableAreRefused) {
  // Capacity 1: perext 1, ten extents; the hash table has 3 slots.
  scratch db("record tiny 1\n    k INTEGER key\nrecord nk 1\n    v INTEGER\n");
  // With three slots in the table, two keys go in and the third is refused: the table counts as
  // full while one slot is still empty.
  tbrun r = db.load("-n", "tiny", {"k"}, "1\n2\n3\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "TBLOAD: line 3: hash table full\n");
  EXPECT_EQ(r.out, "TBLOAD: 2 record(s) inserted, 1 refused\n");
  std::string rows;
  for (int i = 1; i <= 11; ++i) rows += std::to_string(100 + i) + "\n";
  // The type nk has no key and needs no hash slot, so it still loads after the table has filled
  // up. Its limit is ten extents of one record, reached at the eleventh row.
  r = db.load("-n", "nk", {"v"}, rows);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "TBLOAD: line 11: record type nk is full\n");
  EXPECT_EQ(r.out, "TBLOAD: 10 record(s) inserted, 1 refused\n");
  db.open();
  int16_t nk = rtnum("nk"), v = fldnum(nk, "v");
  // Without a key these records can be reached by number alone, and the row order gives the
  // number: record 1 holds 101, record 10 holds 110.
  for (int32_t rec = 1; rec <= 10; ++rec) {
    rloc(nk, rec);
    EXPECT_EQ(fget(v), i16(static_cast<int16_t>(100 + rec))) << "record " << rec;
  }
  int16_t tiny = rtnum("tiny");
  EXPECT_EQ(findkey(tiny, i16(2)), 2);
  // The refused key must not be left findable.
  EXPECT_EQ(findkey(tiny, i16(3)), 0);
}

// Status 2 means the run as a whole failed, in contrast to status 1 for refused rows. Nothing goes
// to standard output then, not even the count line.
TEST(Tbload, RunFailuresExitTwo) {
  scratch db(SCHEMA + std::string("record ix 5\n    k INTEGER key\nindex ix k\n"));
  spit(db.path("fl"), "dno|dname|\n");
  spit(db.path("bad.fl"), "dno|nosuch|\n");
  spit(db.path("d"), "1|x\n");
  struct fcase {
    std::vector<std::string> args;
    const char* err;  // start of the error stream
  };
  // A bare -s is a usage error because the separator has to be attached to it, as load does. The
  // last case fails on dno since the field list fl was written for dept, not for ix.
  const fcase cases[] = {
      {{}, "usage: TBLOAD"},
      {{"-x", "file.db", "dept", "d", "fl"}, "usage: TBLOAD"},
      {{"-n", "-s", "file.db", "dept", "d", "fl"}, "usage: TBLOAD"},
      {{"-n", "none.db", "dept", "d", "fl"}, "TBLOAD: cannot open database none.db"},
      {{"-n", "file.db", "nosuch", "d", "fl"}, "TBLOAD: no record type nosuch"},
      {{"-n", "file.db", "dept", "d", "bad.fl"}, "TBLOAD: bad.fl: field list: no field \"nosuch\""},
      {{"-n", "file.db", "dept", "d", "missing.fl"}, "TBLOAD: cannot read field list missing.fl"},
      {{"-n", "file.db", "dept", "missing.d", "fl"}, "TBLOAD: cannot open data file missing.d"},
      {{"-n", "file.db", "ix", "d", "fl"}, "TBLOAD: fl: field list: no field \"dno\""},
  };
  std::string before = db.dbbytes();
  for (const fcase& c : cases) {
    SCOPED_TRACE(c.err);
    tbrun r = db.run(c.args);
    EXPECT_EQ(r.status, 2);
    // rfind from position 0 matches at the start of the text only, so the message must be the
    // first thing written; the newline count then proves that it is a single line.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(db.dbbytes() == before);
}

TEST(Tbload, DamagedDictionaryIsADatabaseError) {
  scratch db(SCHEMA);
  spit(db.path("fl"), "dno|\n");
  spit(db.path("d"), "1\n");
  struct dcase {
    const char* what;
    int64_t off;
    std::string bytes;
  };
  // The offsets depend on SCHEMA. Record-type headers of 66 bytes start at 376 with dept's first,
  // so 376 + 8 is its perext; the three headers push reclen[dept] to 584. Adding a record type
  // would move it.
  const dcase cases[] = {
      {"record types", 2, i16(0)},
      {"hash table end", 12, i32(0x7fffffff)},
      {"record length", 376 + 66 * 3 + 2 * 4 + 2, i16(-3)},  // reclen[dept]
      {"perext", 376 + 8, i32(0)},
  };
  std::string good = db.dbbytes();
  for (const dcase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from the undamaged bytes, so one damage cannot hide the effect of the
    // next.
    std::string bad = good;
    bad.replace(static_cast<size_t>(c.off), c.bytes.size(), c.bytes);
    spit(db.path("file.db"), bad);
    tbrun r = db.run({"-n", "file.db", "dept", "d", "fl"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("database file is damaged"), std::string::npos) << r.err;
  }
  // Cut short inside the dictionary.
  spit(db.path("file.db"), good.substr(0, 400));
  // 400 bytes keep the start of the dictionary but end within dept's header, which runs from byte
  // 376 to 441.
  tbrun r = db.run({"-n", "file.db", "dept", "d", "fl"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("database file is damaged"), std::string::npos) << r.err;
}

TEST(Tbload, DeletedRecordsAreReused) {
  scratch db(SCHEMA);
  ASSERT_EQ(db.load("-n", "dept", {"dno", "dname"}, "10|A\n20|B\n30|C\n").status, 0);
  // Delete dept 20 the way SQL does: free its slot, put it on the free chain.
  db.open();
  int16_t dept = rtnum("dept");
  ASSERT_EQ(findkey(dept, i16(20)), 2);
  hdelete(dept, 2);
  // recfree is given no record number: it works on the current record, which findkey set to 2. The
  // assertion before it therefore guards against freeing another one.
  recfree(dept);
  tbrun r = db.load("-n", "dept", {"dno", "dname"}, "20|B again\n40|D\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The load closed the database in this process and changed the file from outside, so it has to
  // be opened again before reading.
  db.open();
  EXPECT_EQ(findkey(dept, i16(20)), 2);  // the freed record, the key back
  // ... in its home slot, which its deletion had freed.
  unsigned char slot[6];
  // A slot is three words: a byte with the record type, a check byte, and the record number as a
  // long at byte 2.
  dread(dbfd, hashkey(dept, i16(20).data()), slot, 3);
  EXPECT_EQ(getl32(slot + 2), 2);
  EXPECT_EQ(slot[0], dept);
  EXPECT_EQ(fget(fldnum(dept, "dname")), "B again     ");
  // The free chain is used up before a new number is taken: the first row got record 2, so this
  // one extends the type to record 4.
  EXPECT_EQ(findkey(dept, i16(40)), 4);
  hdrread(dept);
  EXPECT_EQ(hdrcached(dept).freehead, 0);
  EXPECT_EQ(hdrcached(dept).nextrec, 5);
  EXPECT_EQ(hdrcached(dept).nlive, 4);
}

TEST(Tbload, UpdateRewritesRehashesAndMoves) {
  scratch db(SCHEMA);
  ASSERT_EQ(db.load("-n", "dept", {"dno", "dname"}, "10|A\n20|B\n").status, 0);
  ASSERT_EQ(db.load("-n", "emp", EMPF, "1|One|10\n2|Two|10\n3|Three|20\n").status, 0);
  // The update file: "%9ld", the separator, each value and the separator.
  tbrun r = db.load("-U", "emp", {"ename", "dno", "hired"},
                    "        2|Moved|    20|12/31/1999|\n        1|    Kept|    10|\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "TBLOAD: 2 record(s) updated, 0 refused\n");
  // Here the key itself changes. The record keeps its number and place, but its hash slot must
  // move from key 1 to key 11.
  r = db.load("-U", "emp", {"eno"}, "        1|    11|\n");
  EXPECT_EQ(r.status, 0) << r.err;

  db.open();
  int16_t emp = rtnum("emp"), dno = fldnum(emp, "dno"), l = linkof(dno);
  EXPECT_EQ(findkey(emp, i32(1)), 0);
  ASSERT_EQ(findkey(emp, i32(11)), 1);
  // Leading blanks belong to a string value and are kept; padding is added on the right up to ten
  // characters.
  EXPECT_EQ(fget(fldnum(emp, "ename")), "    Kept  ");
  ASSERT_EQ(findkey(emp, i32(2)), 2);
  EXPECT_EQ(fget(fldnum(emp, "ename")), "Moved     ");
  // 12/31/1999 is 3652 days to the same date ten years on, 16 November 1999, plus 45 more.
  EXPECT_EQ(fget(fldnum(emp, "hired")), i16(3697));
  // Emp 2 left dept 10's chain and is the last member of dept 20's.
  EXPECT_EQ(ownarea(l, 1), (area{1, 1, 1}));
  EXPECT_EQ(memarea(l, 1), (area{0, 0, 1}));
  EXPECT_EQ(ownarea(l, 2), (area{3, 2, 2}));
  EXPECT_EQ(memarea(l, 3), (area{2, 0, 2}));
  EXPECT_EQ(memarea(l, 2), (area{0, 3, 2}));
  hdrread(emp);
  EXPECT_EQ(hdrcached(emp).nlive, 3);

  // A null reference takes the record out of every chain.
  ASSERT_EQ(db.load("-U", "emp", {"dno"}, "        3|      |\n").status, 0);
  db.open();
  // Emp 3 was first in the chain, so the owner's first member and emp 2's link back to it both
  // have to change.
  EXPECT_EQ(ownarea(l, 2), (area{2, 2, 1}));
  EXPECT_EQ(memarea(l, 2), (area{0, 0, 2}));
  EXPECT_EQ(memarea(l, 3), (area{0, 0, 0}));
}

TEST(Tbload, UpdateRefusalsLeaveTheFileUnchanged) {
  scratch db(SCHEMA);
  ASSERT_EQ(db.load("-n", "dept", {"dno", "dname"}, "10|A\n20|B\n").status, 0);
  ASSERT_EQ(db.load("-n", "emp", EMPF, "1|One|10\n2|Two|10\n3|Gone|20\n").status, 0);
  db.open();
  int16_t emp = rtnum("emp");
  ASSERT_EQ(findkey(emp, i32(3)), 3);
  // Unlink emp 3 from dept 20 by hand and delete it.
  hdelete(emp, 3);
  recfree(emp);
  // Twelve zero bytes are an empty owner area: no first, no last, count 0. Emp 3 was dept 20's
  // sole member, so clearing this area unlinks it completely. Neither hdelete nor recfree is
  // relied on for that.
  unsigned char z[12] = {};
  int16_t l = linkof(fldnum(emp, "dno"));
  // put writes to the current record, so dept 20, which is record 2, must be located first.
  rloc(rtnum("dept"), 2);
  put(rtnum("dept"), lnktab[l].l_ownoff, z, 6);
  struct ucase {
    const char* rt;
    std::vector<std::string> fields;
    const char* row;
    const char* reason;
  };
  // Record 9 was never used, while record 3 was used and deleted, and the two get different
  // messages. The record number is not counted as a value, hence 2 for 1 fields in the row with x
  // and y. Dept 1 still owns emps 1 and 2, whose references would lose their owner if its key
  // changed.
  const ucase cases[] = {
      {"emp", {"ename"}, "        9|x|", "no record 9 in emp"},
      {"emp", {"ename"}, "        3|x|", "record 3 is not live"},
      {"emp", {"ename"}, "       1x|x|", "bad record number \"       1x\""},
      {"emp", {"ename"}, "", "no record number"},
      {"emp", {"ename"}, "        1|x|y|", "too many values (2 for 1 fields)"},
      {"emp", {"eno"}, "        1|     2|", "duplicate key"},
      {"emp", {"dno"}, "        1|    99|", "no owner for dno in dept"},
      {"emp", {"dno"}, "        1| 1.5.1|", "bad value for dno: \" 1.5.1\""},
      {"dept", {"dno"}, "        1|    15|", "record 1 owns members: its key cannot change"},
  };
  for (const ucase& c : cases) {
    SCOPED_TRACE(c.row);
    std::string before = db.dbbytes();
    tbrun r = db.load("-U", c.rt, c.fields, std::string(c.row) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("TBLOAD: line 1: ") + c.reason + "\n");
    EXPECT_EQ(r.out, "TBLOAD: 0 record(s) updated, 1 refused\n");
    EXPECT_TRUE(db.dbbytes() == before);
  }
  // Dept 20 has no members left: its key may change.
  tbrun r = db.load("-U", "dept", {"dno"}, "        2|    25|\n");
  EXPECT_EQ(r.status, 0) << r.err;
  db.open();
  // The new key must lead to the same record and the old one to none.
  EXPECT_EQ(findkey(rtnum("dept"), i16(25)), 2);
  EXPECT_EQ(findkey(rtnum("dept"), i16(20)), 0);
}

TEST(Tbload, CombinedKeysReferencesAndSelfLinks) {
  scratch db(R"(
record part 20
    pno INTEGER
    pver INTEGER
    combined pid pno pver key
    pname STRING 5
record use 20
    uno INTEGER key
    upno INTEGER
    upver INTEGER
    combined uref upno upver link part
record node 10
    id INTEGER key
    parent INTEGER link node
)");
  ASSERT_EQ(db.load("-n", "part", {"pno", "pver", "pname"}, "1|1|bolt\n1|2|nut\n").status, 0);
  // Row 2 leaves both parts null and so has no owner. Row 3 has one part zero, which is not a null
  // reference: it is looked up as part (1, 0) and refused. The load goes on after that, and row 4
  // is stored.
  tbrun r = db.load("-n", "use", {"uno", "upno", "upver"}, "1|1|2\n2\n3|1|0\n4|1|1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "TBLOAD: line 3: no owner for uref in part\n");
  // Node 1 names itself as parent, so the key of the row being loaded must already count when its
  // owner is looked up.
  r = db.load("-n", "node", {"id", "parent"}, "1|1\n2|1\n3|\n");
  EXPECT_EQ(r.status, 0) << r.err;

  db.open();
  int16_t part = rtnum("part"), use = rtnum("use"), node = rtnum("node");
  int16_t uref = fldnum(use, "uref"), lu = linkof(uref);
  // A combined key is its parts' storage forms joined in the order declared, here pno 1 and then
  // pver 2.
  std::string key = i16(1) + i16(2);
  EXPECT_EQ(findkey(part, key), 2);
  ASSERT_EQ(findkey(use, i16(1)), 1);
  ASSERT_EQ(faccess(part, uref), 0);
  EXPECT_EQ(fget(fldnum(part, "pname")), "nut  ");
  ASSERT_EQ(findkey(use, i16(2)), 2);  // null in every part: no owner
  EXPECT_EQ(faccess(part, uref), -1);
  EXPECT_EQ(memarea(lu, 2), (area{0, 0, 0}));
  EXPECT_EQ(ownarea(lu, 2), (area{1, 1, 1}));
  EXPECT_EQ(ownarea(lu, 1), (area{3, 3, 1}));  // use 4 became record 3

  // Node 1 owns itself and node 2; node 3 has no parent.
  int16_t ln = linkof(fldnum(node, "parent"));
  EXPECT_EQ(ownarea(ln, 1), (area{1, 2, 2}));
  EXPECT_EQ(memarea(ln, 1), (area{2, 0, 1}));
  EXPECT_EQ(memarea(ln, 2), (area{0, 1, 1}));
  EXPECT_EQ(memarea(ln, 3), (area{0, 0, 0}));
}
}  // namespace

namespace {
using namespace tbtest;

TEST(Tbload, DatesFollowDatetp) {
  scratch db("record d 5\n    k INTEGER key\n    when DATE\n");
  // This must follow the making of scratch, whose constructor unsets DATETP. The loader gets this
  // process's environment, so the variable is removed again after the load to keep it out of later
  // tests.
  setenv("DATETP", "IM", 1);
  tbrun r = db.load("-n", "d", {"k", "when"}, "1|86/06/23\n2|1986.06.23\n3|06/23/86\n");
  unsetenv("DATETP");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "TBLOAD: line 3: bad value for when: \"06/23/86\"\n");
  db.open();
  int16_t d = rtnum("d"), when = fldnum(d, "when");
  // Both separators and both year lengths must give the day number that 06/23/86 gives in the
  // default order.
  for (int16_t k : {1, 2}) {
    ASSERT_NE(findkey(d, i16(k)), 0);
    EXPECT_EQ(fget(when), i16(-1242)) << "key " << k;
  }
}

// Failures of the file underneath, injected through the descriptor
// interface in a run of the loader inside this process.
TEST(Tbload, FailedIoIsReportedNotHidden) {
  struct icase {
    fio_kind kind;
    const char* err;
  };
  // A read failure names the database file as unreadable; a failed write and a failed sync share
  // the same message, since either leaves the data not safely stored.
  const icase cases[] = {
      {FIO_READ, "/file.db: cannot read the database file\n"},
      {FIO_WRITE, "TBLOAD: cannot write /"},
      {FIO_SYNC, "TBLOAD: cannot write /"},
  };
  for (const icase& c : cases) {
    SCOPED_TRACE(c.err);
    scratch db(SCHEMA);
    spit(db.path("fl"), "dno|dname|\n");
    spit(db.path("d"), "1|x\n");
    const char* argv[] = {"TBLOAD", "-n", "file.db", "dept", "d", "fl"};
    dbreset();
    // The fault is set after the input files are written and the store is reset, so that it
    // strikes the loader's own work.
    fio_failafter(c.kind, 1, true);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The loader is called as a function because the injected faults exist in this process alone.
    // Its relative file names work since scratch made its directory the current one.
    int st = tbmain(6, argv);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    // The faults are cleared before the checks and before the next case writes its files, which
    // they could otherwise disturb.
    fio_resetfaults();
    EXPECT_EQ(st, 2);
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    EXPECT_EQ(out, "");  // nothing is claimed as loaded
  }
}
}  // namespace
