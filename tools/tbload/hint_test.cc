// TBLOAD's rows ahead: the values it converts for a row to come (its key,
// its reference, the field of a one-part index) are those the row itself
// is stored with, in every place a row can lie in the data file: inside a
// read, across the end of a read, after a carriage return, last without a
// line end, and when such a value is bad (the row is refused for it as
// without the rows ahead).
#include "tests/tbload/tbload_fixture.h"

#include "btree/btree.h"
#include "support/dates.h"

namespace {
using namespace tbtest;

const char* const SCHEMA = R"(
record cust 20
    cno LONG key
    city STRING 8
record ord 3000
    ono LONG key
    cno LONG link cust
    odate DATE
    qty INTEGER
index ord odate
)";
constexpr btid IXDATE = 1;
constexpr int NROWS = 1400;     // rows of ~850 bytes: more than one read of the data file
constexpr size_t PADDING = 820;  // blanks before each quantity (not a hinted value)

struct hintdb : scratch {
  hintdb() : scratch(SCHEMA) {}
  ~hintdb() { btclsall(); }
};

// A row's values, and whether it is stored.
struct orow {
  std::string ono, cno, date;
  int m = 0, d = 0, y = 0;  // the date's parts (y from 1900)
  int qty = 0;
  bool stored = true;
};

TEST(TbloadHints, RowsAheadStoreTheValuesOfTheRowItself) {
  hintdb db;
  tbrun c = db.load("-n", "cust", {"cno", "city"}, "1|Oslo\n2|Bergen\n3|Turku\n4|Riga\n5|Kiel\n");
  ASSERT_EQ(c.out, "TBLOAD: 5 record(s) inserted, 0 refused\n") << c.err;

  std::vector<orow> rows;
  std::string text, want;
  int bad = 0;
  for (int i = 1; i <= NROWS; ++i) {
    orow w;
    w.ono = std::to_string(i);
    w.cno = std::to_string(1 + (i * 7) % 5);
    w.m = 1 + i % 12;
    w.d = 1 + (i * 13) % 28;
    w.y = 90 + i % 10;
    char date[32];
    std::snprintf(date, sizeof date, "%02d/%02d/%d", w.m, w.d, 1900 + w.y);
    w.date = date;
    w.qty = i % 100;
    // Bad values in the fields converted ahead, each refusing its row.
    std::string reason;
    switch (i % 97) {
      case 11: w.ono = w.ono + "x"; reason = "bad value for ono: \"" + w.ono + "\""; break;
      case 23: w.date = "02/30/1995"; reason = "bad value for odate: \"02/30/1995\""; break;
      case 41: w.cno = "99"; reason = "no owner for cno in cust"; break;
      case 59: w.cno = "1x"; reason = "bad value for cno: \"1x\""; break;
      case 73: w.ono = "1"; reason = "duplicate key"; break;
      default: break;
    }
    if (!reason.empty()) {
      w.stored = false;
      ++bad;
      want += "TBLOAD: line " + std::to_string(i) + ": " + reason + "\n";
    }
    text += w.ono + "|" + w.cno + "|" + w.date + "|" + std::string(PADDING, ' ') + std::to_string(w.qty);
    if (i < NROWS) text += i % 5 == 0 ? "\r\n" : "\n";  // the last row ends without one
    rows.push_back(w);
  }
  ASSERT_GT(text.size(), size_t{1} << 20);
  ASSERT_GT(bad, 50);

  tbrun r = db.load("-n", "ord", {"ono", "cno", "odate", "qty"}, text);
  EXPECT_EQ(r.out, "TBLOAD: " + std::to_string(NROWS - bad) + " record(s) inserted, " +
                       std::to_string(bad) + " refused\n");
  EXPECT_EQ(r.err, want);

  btclsall();
  db.open();
  const int16_t ort = rtnum("ord");
  const int16_t fcno = fldnum(ort, "cno"), fdate = fldnum(ort, "odate"), fqty = fldnum(ort, "qty");
  int32_t rec = 0;  // records are taken in order by the rows stored
  for (const orow& w : rows) {
    if (!w.stored) continue;
    ++rec;
    SCOPED_TRACE("row " + w.ono);
    const int16_t day = mdy2day(w.m, w.d, w.y);
    ASSERT_EQ(findkey(ort, i32(std::stoi(w.ono))), rec);
    EXPECT_EQ(fget(fcno), i32(std::stoi(w.cno)));
    EXPECT_EQ(fget(fdate), i16(day));
    EXPECT_EQ(fget(fqty), i16(static_cast<int16_t>(w.qty)));
    std::string k = i16(day);
    const void* vals[] = {k.data(), nullptr};
    ASSERT_EQ(opnbi(IXDATE), 0);
    EXPECT_EQ(btlookup(vals, rec), BTE_PRESENT);
    btrelease();
  }
  btclsall();
  dbreset();
  // Hash table, member chains and the index whole.
  e2e::runopts o;
  o.env = e2e::hostenv();
  o.out = db.path("check.out");
  o.err = db.path("check.err");
  tbrun ck = e2e::runprog({"kaldo", "check"}, o);
  EXPECT_EQ(ck.out, "kaldo check: no problems found\n") << ck.err;
}
}  // namespace
