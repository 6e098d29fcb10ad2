// Field lists against the rows of a subquery, compared on stored values,
// over records of a scratch database.
#include <gtest/gtest.h>

#include <cstdlib>

#include "exec/eval.h"
#include "exec/evaltest.h"
#include "include/le.h"
#include "store/storetest.h"
#include "support/dates.h"

using namespace storetest;

namespace {

const char* kSchema =
    "record r 10\n"
    "    id LONG key\n"
    "    s STRING 5\n"
    "    d DATE\n";

// The field list points into the object's own tab and refs, so a tabdb must stay in place and must
// not be copied. The list's end is inclusive: fl_last is the last of the three fields.
struct tabdb : scratchdb {
  int16_t rt, fid, fs, fd;
  tabent tab{};
  fieldref refs[3]{};
  flist fl{};
  tspec left{};
  tabdb() : scratchdb(kSchema) {
    rt = static_cast<int16_t>(rtnum("r"));
    fid = static_cast<int16_t>(fldnum(rt, "id"));
    fs = static_cast<int16_t>(fldnum(rt, "s"));
    fd = static_cast<int16_t>(fldnum(rt, "d"));
    tab.t_rt = rt;
    int16_t f[3] = {fid, fs, fd};
    for (int i = 0; i < 3; ++i) {
      refs[i].fr_fld = f[i];
      refs[i].fr_tab = &tab;
      // tabop fetches each stored value into fr_buf before it reads a row, so every field needs a
      // buffer of at least its stored size. The destructor frees them.
      refs[i].fr_buf = static_cast<char*>(std::calloc(static_cast<size_t>(fieldsize(f[i])) + 1, 1));
    }
    fl.fl_first = &refs[0];
    fl.fl_last = &refs[2];
    left.ts_kind = TS_FLIST;
    left.ts_ref.fl = &fl;
  }
  ~tabdb() {
    for (fieldref& r : refs) std::free(r.fr_buf);
  }
  int32_t rec(int32_t id, const std::string& s, int16_t d) {
    return addrec(rt, {{fid, i32(id)}, {fs, s}, {fd, i16(d)}});
  }
};

TEST(Tabop, RowsAgainstTheFieldList) {
  tabdb db;
  // The year argument counts from 1900, so 105 is 2005.
  int16_t y2005 = mdy2day(3, 4, 105);
  int32_t plain = db.rec(7, "ab   ", y2005);
  // Five zero bytes are the stored null string of the 5-byte field, distinct from five blanks.
  int32_t null = db.rec(8, std::string(5, '\0'), 3697);
  std::string d2005 = std::to_string(y2005);
  struct tcase {
    int32_t rec;
    std::string rows;
    int16_t want;
  };
  // In the short-row case 7 and ab match, but the line end after ab leaves no value for the date.
  // That row fails and the search goes on to the complete one.
  const tcase cases[] = {
      {plain, "        1\tab\t    " + d2005 + "\n        7\tab\t    " + d2005 + "\n", 1},
      {plain, "        7\tab\t    3697\n", 0},              // the year matters
      {plain, "        7\tab\t03/04/2005\n", 1},            // four-digit years read back
      {plain, "        7\tabc\t    " + d2005 + "\n", 0},
      {plain, "        7\tab\n        7\tab\t" + d2005 + "\n", 1},         // a short row is no match
      {plain, "        7\tab\t" + d2005 + "\t    99\n", 1},              // extra values are skipped
      {null, "        8\t\t    3697\n", 1},               // a null string matches a null string
      {null, "        8\t \t    3697\n", 0},              // not a blank one
      {plain, "        7\t\t    " + d2005 + "\n", 0},
      {plain, "", 0},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(testing::Message() << "record " << c.rec << " rows \"" << c.rows << "\"");
    evaltest::init();
    evaltest::trees t;
    query* q = t.block();
    evaltest::results[q] = c.rows;
    // tabop positions on the record through t_cur.
    db.tab.t_cur = c.rec;
    unsigned char res[2];
    // 77 is neither outcome, so a result never written would show.
    putw16(res, 77);
    tabop(&db.left, t.sub(q)->n_ref.t, OP_EQ, ST_TABLE, res);
    EXPECT_EQ(getw16(res), c.want);
  }
}

TEST(TabopDeath, OperandsOtherThanListAndSubquery) {
  evaltest::init();
  evaltest::trees t;
  query* q = t.block();
  tspec* sub = t.sub(q)->n_ref.t;
  unsigned char res[2];
  // The left operand is a subquery, so the kind check ends the process before any record is read;
  // no database is needed.
  EXPECT_EXIT(tabop(sub, sub, OP_EQ, ST_TABLE, res), testing::ExitedWithCode(99), "");
}

}  // namespace
