// All fields of a record in a row (putrec) with the columns widened to
// their titles, the carried values of a tree, and the copying of sorted
// intermediate rows to the output with their dates restored.
#include <gtest/gtest.h>

#include <cstring>

#include "exec/eval.h"
#include "exec/evaltest.h"
#include "exec/output.h"
#include "include/le.h"
#include "include/loopstate.h"
#include "language/checks.h"
#include "loop/workarea.h"
#include "store/storetest.h"
#include "support/dates.h"

using namespace storetest;

namespace {

const char* kSchema =
    "record r 10\n"
    "    n INTEGER key\n"
    "    s STRING 4\n"
    "    combined k n s\n"
    "    d DATE\n"
    "    a AMOUNT\n";

struct recdb : scratchdb {
  int16_t rt;
  int32_t r1;
  query top{}, sub{};
  tabent tab{};
  recdb() : scratchdb(kSchema) {
    rt = static_cast<int16_t>(rtnum("r"));
    int16_t fn = static_cast<int16_t>(fldnum(rt, "n")), fs = static_cast<int16_t>(fldnum(rt, "s"));
    int16_t fd = static_cast<int16_t>(fldnum(rt, "d")), fa = static_cast<int16_t>(fldnum(rt, "a"));
    r1 = addrec(rt, {{fn, i16(5)}, {fs, "abcd"}, {fd, i16(mdy2day(3, 4, 105))}, {fa, i32(-5)}});
    sub.q_nest = 1;
    tab.t_rt = rt;
    tab.t_cur = r1;
    tab.t_query = &top;
  }
};

// Column titles of n, s, d and a: only n's is wider than its value.
void titles() {
  colwid = {10, 3, 9, 16};
  ncols = 4;
}

TEST(Putrec, ColumnsWidenedToTheirTitles) {
  recdb db;
  evaltest::init();
  titles();
  EXPECT_EQ(putrec(&db.tab, 0), 40);
  EXPECT_EQ(evaltest::line(), "\t\t\t     5\tabcd\t03/04/05\t          -0.05\t");
}

TEST(Putrec, SubqueryRowsArePacked) {
  recdb db;
  evaltest::init();
  titles();
  db.tab.t_query = &db.sub;
  rowform = formof(&db.sub, false);
  EXPECT_EQ(rowform, RF_RESULT);
  putrec(&db.tab, 0);
  char day[16];
  std::snprintf(day, sizeof day, "%8d", mdy2day(3, 4, 105));
  EXPECT_EQ(evaltest::line(), std::string("     5\tabcd\t") + day + "\t          -0.05\t");
}

// A select * row through the intermediate file comes out as it would have
// without it, its date from the day number.
TEST(Copysorted, TopQueryRowsFromIntermediatePositions) {
  recdb db;
  evaltest::init();
  titles();
  std::string head(40, ' ');
  head[9] = head[14] = head[23] = '|';  // before the columns of s, d and a
  head[8] = 'n';
  head[10] = 's';
  head[22] = 'd';
  head[39] = 'a';
  std::memcpy(headline, head.data(), head.size());
  hdwidth = 40;
  db.top.q_star = 1;
  db.top.q_ftab = db.top.q_ltab = &db.tab;
  FILE* direct = std::tmpfile();
  FILE* saved = outfp;
  outfp = direct;
  putrec(&db.tab, 0);
  fline(direct);

  db.top.q_intfp = std::tmpfile();
  db.top.q_resfp = std::tmpfile();
  outfp = db.top.q_resfp;
  rowform = formof(&db.top, true);
  putrec(&db.tab, 0);
  fline(db.top.q_intfp);
  std::rewind(db.top.q_intfp);
  rowform = RF_SHOW;
  copysorted(&db.top);
  std::string want = "\n" + head + "\n" + std::string(40, '-') + "\n" + evaltest::slurp(direct);
  EXPECT_EQ(evaltest::slurp(db.top.q_resfp), want);
  EXPECT_EQ(want.substr(want.size() - 40), "        5|abcd|03/04/05|          -0.05\n");
  outfp = saved;
  std::fclose(direct);
  std::fclose(db.top.q_intfp);
  std::fclose(db.top.q_resfp);
}

TEST(Copysorted, SelectItemsMoveToTheirColumns) {
  struct ccase {
    int32_t lines;
    bool load;  // the rows of an insert from a query
    const char* want;
  };
  const ccase cases[] = {
      {24, false, "\n           |\n-------------------\n  12/31/99 |     5\n  01/01/86 |    -2\n  03/04/05 |     0\n"},
      // Page length 0: packed and joined by the separator, as direct rows.
      {0, false, "12/31/99|     5\n01/01/86|    -2\n03/04/05|     0\n"},
      {0, true, "12/31/1999|     5\n01/01/1986|    -2\n03/04/2005|     0\n"},
  };
  char y2005[16];
  std::snprintf(y2005, sizeof y2005, "%8d", mdy2day(3, 4, 105));
  for (const ccase& c : cases) {
    SCOPED_TRACE(testing::Message() << "lines " << c.lines << " load " << c.load);
    evaltest::init();
    evaltest::trees t;
    query q{};
    fieldref f{};
    selitem items[2]{};
    items[0].s_expr = t.field(&f, T_DATE);
    items[0].s_rowpos = 0;
    items[0].s_col = 2;
    items[1].s_expr = t.field(&f, T_INTEGER);
    items[1].s_rowpos = 9;
    items[1].s_col = 12;
    q.q_fsel = &items[0];
    q.q_lsel = &items[1];
    if (c.load) insd.in_query = &q;
    hdwidth = 19;
    headline[11] = '|';
    pagelines = c.lines;
    q.q_intfp = std::tmpfile();
    q.q_resfp = std::tmpfile();
    std::fprintf(q.q_intfp, "    3697\t     5\t\n   -1415\t    -2\t\n%s\t     0\t\n", y2005);
    std::rewind(q.q_intfp);
    copysorted(&q);
    EXPECT_EQ(evaltest::slurp(q.q_resfp), c.want);

    // A subquery's rows keep their fields and lose the padding after them.
    q.q_nest = 1;
    std::fclose(q.q_resfp);
    q.q_resfp = std::tmpfile();
    std::rewind(q.q_intfp);
    copysorted(&q);
    EXPECT_EQ(evaltest::slurp(q.q_resfp), std::string("    3697\t     5\t\n   -1415\t    -2\t\n") + y2005 + "\t     0\t\n");
    std::fclose(q.q_intfp);
    std::fclose(q.q_resfp);
  }
}

TEST(Copysorted, SubqueryFieldsLoseTheirPadding) {
  evaltest::init();
  query q{};
  q.q_nest = 1;
  q.q_intfp = std::tmpfile();
  q.q_resfp = std::tmpfile();
  std::fputs("ab   \t     \t     5\nxyz  \tq    \t    -1\n", q.q_intfp);
  std::rewind(q.q_intfp);
  copysorted(&q);
  EXPECT_EQ(evaltest::slurp(q.q_resfp), "ab\t \t     5\nxyz\tq\t    -1\n");
  std::fclose(q.q_intfp);
  std::fclose(q.q_resfp);
}

TEST(Putsortfld, DateAsDayNumberAtItsPosition) {
  recdb db;
  evaltest::init();
  char buf[3] = {};
  fieldref f{};
  f.fr_fld = static_cast<int16_t>(fldnum(db.rt, "d"));
  f.fr_tab = &db.tab;
  f.fr_buf = buf;
  f.fr_rowpos = 3;
  putsortfld(&f);
  char want[16];
  std::snprintf(want, sizeof want, "\t\t\t%6d\t", mdy2day(3, 4, 105));
  EXPECT_EQ(evaltest::line(), want);
}

TEST(Putcarried, ValuesOfATreeAtTheirOffsets) {
  evaltest::init();
  evaltest::trees t;
  char buf[3] = {};
  putw16(buf, 9);
  fieldref f{};
  f.fr_buf = buf;
  // sum(x) + count at offsets 0 and 16, x outside any aggregate at 26.
  node* x = t.field(&f, T_INTEGER);
  node* sum = t.op(OP_SUM, ST_PLAIN, T_INTEGER, T_FLOAT, x, nullptr);
  sum->n_carried = 1;
  node* count = t.op(OP_COUNT, ST_PLAIN, T_LONG, T_LONG, nullptr, nullptr);
  count->n_carried = 1;
  count->n_lineoff = 16;
  node* x2 = t.field(&f, T_INTEGER);
  x2->n_carried = 1;
  x2->n_lineoff = 26;
  node* plus = t.op(OP_PLUS, ST_PLAIN, T_FLOAT, T_FLOAT, t.op(OP_PLUS, ST_PLAIN, T_FLOAT, T_FLOAT, sum, count), x2);
  rowform = RF_INTER;
  putcarried(plus);
  EXPECT_EQ(evaltest::line(), "     9\t\t\t\t\t\t\t\t\t\t        0\t     9\t");
}

}  // namespace
