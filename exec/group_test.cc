// The grouping pass over prepared intermediate files: groups found by the
// text of their keys, every aggregate, having rejecting a group without its
// values reaching the next one, nested aggregates, aggregates over no rows.

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "exec/eval.h"
#include "exec/evaltest.h"
#include "exec/group.h"
#include "exec/output.h"
#include "include/dict.h"
#include "include/loopstate.h"
#include "include/types.h"
#include "support/dates.h"

// The having clause's subqueries get no table masks here, and no Ctrl-C
// comes.
__attribute__((weak)) int16_t tablemasks(node*) { return 0; }
__attribute__((weak)) void intrpoll(FILE*) {}

namespace {

// Dictionary fields of the rows: 1 dept STRING 4, 2 qty INTEGER, 3 amt
// AMOUNT, 4 day DATE, 5 team INTEGER.
constexpr int16_t F_DEPT = 1, F_QTY = 2, F_AMT = 3, F_DAY = 4, F_TEAM = 5;

void dictionary() {
  nfld = 5;
  fldtab.assign(6, fldent{});
  const int16_t types[] = {T_STRING, T_INTEGER, T_AMOUNT, T_DATE, T_INTEGER};
  for (int i = 0; i < 5; ++i) {
    fldtab[i + 1].f_rt = 1;
    fldtab[i + 1].f_typ = types[i];
    fldtab[i + 1].f_len = types[i] == T_STRING ? 4 : 0;
  }
}

// A query block with the layout of clause validation (the positions in
// each test follow from the texts of its rows), its rows in a prepared
// intermediate file and its result rows captured.
struct grouped {
  evaltest::trees t;
  std::deque<fieldref> refs;
  std::vector<selitem> sel;
  std::vector<fieldref> keys;  // the group-by list, consecutive
  flist gl{};
  query q{};
  FILE* out = nullptr;

  explicit grouped(int16_t agglev) {
    evaltest::init();
    dictionary();
    pagelines = 0;
    q.q_agglev = agglev;
    out = std::tmpfile();
    outfp = out;
    q.q_resfp = out;
    sel.reserve(16);
  }
  ~grouped() {
    if (q.q_intfp != nullptr) std::fclose(q.q_intfp);
    std::fclose(out);
    outfp = stdout;
  }
  fieldref* ref(int16_t fld) {
    refs.push_back(fieldref{});
    refs.back().fr_fld = fld;
    return &refs.back();
  }
  node* fieldnode(int16_t fld) { return t.field(ref(fld), fldtab[fld].f_typ); }
  // An item without aggregates, carried at pos.
  void plain(int16_t fld, int16_t pos) {
    sel.push_back(selitem{fieldnode(fld), nullptr, nullptr, 1, pos, 0});
  }
  // An innermost aggregate carried at pos (its operand's value in the row).
  node* agg(int16_t code, int16_t fld, int16_t pos) {
    node* operand = fld != 0 ? fieldnode(fld) : nullptr;
    int16_t ot = fld != 0 ? fldtab[fld].f_typ : T_LONG;
    int16_t type = code == OP_COUNT ? T_LONG
                   : ot == T_INTEGER || ot == T_LONG ? T_FLOAT
                   : ot == T_AMOUNT                  ? T_DAMOUNT
                                                     : ot;
    node* n = t.op(code, ST_PLAIN, 0, type, operand, nullptr);
    n->n_carried = 1;
    n->n_lineoff = pos;
    return n;
  }
  void item(node* e) { sel.push_back(selitem{e, nullptr, nullptr, 0, 0, 0}); }
  void group(std::vector<std::pair<int16_t, int16_t>> fields /*field, pos*/) {
    keys.clear();
    for (auto [f, pos] : fields) {
      keys.push_back(fieldref{});
      keys.back().fr_fld = f;
      keys.back().fr_rowpos = pos;
    }
    gl = flist{&keys.front(), &keys.back()};
    q.q_group = &gl;
  }
  // The rows, each given as its fields' texts: every text is followed by a
  // TAB, as the driver's rows are.
  void rows(const std::vector<std::vector<std::string>>& rs) {
    q.q_fsel = sel.empty() ? nullptr : &sel.front();
    q.q_lsel = sel.empty() ? nullptr : &sel.back();
    q.q_intfp = std::tmpfile();
    for (const auto& r : rs) {
      std::string ln;
      for (const std::string& f : r) ln += f + "\t";
      ln.back() = '\n';
      std::fputs(ln.c_str(), q.q_intfp);
    }
    std::rewind(q.q_intfp);
  }
  std::string run() {
    grouppass(&q);
    return evaltest::slurp(out);
  }
};

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}
std::string lng(long v) {
  char b[32];
  std::snprintf(b, sizeof b, "%9ld", v);
  return b;
}
std::string flt(double v) { return fmt("%15.5f", v); }
std::string amt(double v) { return fmt("%15.2f", v); }
std::string i6(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%6d", v);
  return b;
}

// Row layout of the grouped queries below: dept 0, then the aggregates'
// operands, the group-by dept last.
//   dept | count | sum(qty) | avg(qty) | min(qty) | max(qty) | sum(amt) | key dept
void everyaggregate(grouped& g) {
  g.plain(F_DEPT, 0);
  g.item(g.agg(OP_COUNT, 0, 5));
  g.item(g.agg(OP_SUM, F_QTY, 15));
  g.item(g.agg(OP_AVG, F_QTY, 22));
  g.item(g.agg(OP_MIN, F_QTY, 29));
  g.item(g.agg(OP_MAX, F_QTY, 36));
  g.item(g.agg(OP_SUM, F_AMT, 43));
  g.group({{F_DEPT, 56}});
}

std::vector<std::string> row(const std::string& dept, int qty, const std::string& amount) {
  std::string z = lng(0);
  return {dept, z, i6(qty), i6(qty), i6(qty), i6(qty), amount, dept};
}

TEST(Grouppass, OneRowPerGroupWithEveryAggregate) {
  grouped g(1);
  everyaggregate(g);
  g.rows({row("ab  ", 4, "        1.10"), row("ab  ", -2, "        2.20"), row("b   ", 7, "       -0.05"),
          row("c d ", 3, "       10.00"), row("c d ", 9, "        0.01"), row("c d ", 6, "        0.00")});
  std::string want;
  auto line = [&](const char* d, long n, double sum, double avg, double mn, double mx, double a) {
    want += std::string(d) + "|" + lng(n) + "|" + flt(sum) + "|" + flt(avg) + "|" + flt(mn) + "|" +
            flt(mx) + "|" + amt(a) + "\n";
  };
  line("ab  ", 2, 2, 1, -2, 4, 3.30);
  line("b   ", 1, 7, 7, 7, 7, -0.05);
  line("c d ", 3, 18, 6, 3, 9, 10.01);
  EXPECT_EQ(g.run(), want);
}

// having count(*) > 1 over three groups: the middle one is rejected and
// none of its values reaches the third group's row.
struct havingcase {
  const char* what;
  std::vector<int> sizes;  // rows per group a, b, c (qty 1, 2, 3 ...)
  std::string want;
};

TEST(Grouppass, HavingRejectsGroupsWithoutLeakingTheirValues) {
  auto groupline = [](const char* d, long n, double s) { return std::string(d) + "|" + lng(n) + "|" + flt(s) + "\n"; };
  const havingcase cases[] = {
      {"the middle group", {2, 1, 2}, groupline("a   ", 2, 3) + groupline("c   ", 2, 9)},
      {"the last group (tested after the pass)", {2, 3, 1}, groupline("a   ", 2, 3) + groupline("b   ", 3, 12)},
      {"the first group", {1, 2, 2}, groupline("b   ", 2, 5) + groupline("c   ", 2, 9)},
      {"every group", {1, 1, 1}, ""},
  };
  for (const havingcase& c : cases) {
    SCOPED_TRACE(c.what);
    grouped g(1);
    g.plain(F_DEPT, 0);
    g.item(g.agg(OP_COUNT, 0, 5));
    g.item(g.agg(OP_SUM, F_QTY, 15));
    node* hc = g.agg(OP_COUNT, 0, 22);
    g.q.q_having = g.t.op(OP_GT, ST_PLAIN, T_LONG, T_INTEGER, hc, g.t.i32(1));
    g.group({{F_DEPT, 32}});
    std::vector<std::vector<std::string>> rs;
    const char* depts[] = {"a   ", "b   ", "c   "};
    int qty = 1;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < c.sizes[static_cast<size_t>(i)]; ++k, ++qty)
        rs.push_back({depts[i], lng(0), i6(qty), lng(0), depts[i]});
    g.rows(rs);
    EXPECT_EQ(g.run(), c.want);
  }
}

// Aggregates side by side in one expression all accumulate every row:
// max(qty) - min(qty), having count(*) > 1 and sum(qty) > 3.
TEST(Grouppass, EveryAggregateOfAnExpressionAccumulates) {
  grouped g(1);
  g.plain(F_DEPT, 0);
  g.item(g.t.op(OP_MINUS, ST_PLAIN, T_FLOAT, T_FLOAT, g.agg(OP_MAX, F_QTY, 5), g.agg(OP_MIN, F_QTY, 12)));
  node* many = g.t.op(OP_GT, ST_PLAIN, T_LONG, T_INTEGER, g.agg(OP_COUNT, 0, 19), g.t.i32(1));
  node* big = g.t.op(OP_GT, ST_PLAIN, T_FLOAT, T_INTEGER, g.agg(OP_SUM, F_QTY, 29), g.t.dbl(3, T_FLOAT));
  g.q.q_having = g.t.op(OP_AND, ST_PLAIN, T_INTEGER, T_INTEGER, many, big);
  g.group({{F_DEPT, 36}});
  std::vector<std::vector<std::string>> rs;
  const std::pair<const char*, int> data[] = {{"a   ", 4}, {"a   ", -2}, {"b   ", 7}, {"c   ", 3},
                                              {"c   ", 9}, {"c   ", 6},  {"d   ", 1}, {"d   ", 10}};
  for (auto [dept, qty] : data) rs.push_back({dept, i6(qty), i6(qty), lng(0), i6(qty), dept});
  g.rows(rs);
  EXPECT_EQ(g.run(), "c   |" + flt(6) + "\n" + "d   |" + flt(9) + "\n");
}

// Keys compare as the text of the row: two group-by fields, a change in
// either closes the group; the item showing a key shows the group's last
// row's value.
TEST(Grouppass, TwoKeysCompareAsText) {
  grouped g(1);
  g.plain(F_TEAM, 0);
  g.plain(F_DEPT, 7);
  g.item(g.agg(OP_COUNT, 0, 12));
  g.group({{F_DEPT, 22}, {F_TEAM, 27}});
  g.rows({{i6(1), "x   ", lng(0), "x   ", i6(1)},
          {i6(1), "x   ", lng(0), "x   ", i6(1)},
          {i6(2), "x   ", lng(0), "x   ", i6(2)},
          {i6(2), "y   ", lng(0), "y   ", i6(2)}});
  EXPECT_EQ(g.run(), i6(1) + "|x   |" + lng(2) + "\n" + i6(2) + "|x   |" + lng(1) + "\n" + i6(2) + "|y   |" +
                         lng(1) + "\n");
}

// avg(sum(qty)), max(count(*)), avg(sum(qty)) + max(count(*)) group by
// dept: the groups feed the outer aggregates and only the final row is
// written.
TEST(Grouppass, NestedAggregatesGiveOneRow) {
  grouped g(2);
  node* inner = g.agg(OP_SUM, F_QTY, 0);
  g.item(g.t.op(OP_AVG, ST_PLAIN, 0, T_FLOAT, inner, nullptr));
  node* cnt = g.agg(OP_COUNT, 0, 7);
  g.item(g.t.op(OP_MAX, ST_PLAIN, 0, T_LONG, cnt, nullptr));
  // avg(sum(qty)) + max(count(*)): both outer aggregates fed at every change
  node* avgsum = g.t.op(OP_AVG, ST_PLAIN, 0, T_FLOAT, g.agg(OP_SUM, F_QTY, 17), nullptr);
  node* maxcnt = g.t.op(OP_MAX, ST_PLAIN, 0, T_FLOAT, g.agg(OP_COUNT, 0, 24), nullptr);
  g.item(g.t.op(OP_PLUS, ST_PLAIN, T_FLOAT, T_FLOAT, avgsum, maxcnt));
  g.group({{F_DEPT, 34}});
  auto r = [&](int qty, const char* dept) {
    return std::vector<std::string>{i6(qty), lng(0), i6(qty), lng(0), dept};
  };
  g.rows({r(1, "a   "), r(2, "a   "), r(5, "b   "), r(4, "c   "), r(6, "c   "), r(0, "c   ")});
  // sums 3, 5, 10; counts 2, 1, 3
  EXPECT_EQ(g.run(), flt(6) + "|" + lng(3) + "|" + flt(9) + "\n");
}

// Aggregates over no rows: without a group-by list one row of zeros, with
// one nothing.
TEST(Grouppass, NoRows) {
  for (bool grouping : {false, true}) {
    SCOPED_TRACE(grouping ? "grouped" : "ungrouped");
    grouped g(1);
    g.item(g.agg(OP_COUNT, 0, 0));
    g.item(g.agg(OP_SUM, F_QTY, 10));
    g.item(g.agg(OP_AVG, F_AMT, 26));
    g.item(g.agg(OP_MAX, F_DAY, 42));
    if (grouping) g.group({{F_DEPT, 51}});
    g.rows({});
    char nodate[DATETEXT + 1];
    fmtdate(0, nodate);
    EXPECT_EQ(g.run(), grouping ? "" : lng(0) + "|" + flt(0) + "|" + amt(0) + "|" + std::string(nodate, DATETEXT) + "\n");
  }
}

// Dates travel through the rows as day numbers: the minimum of dates from
// 2000 on shows as its date text, the group key a day number.
TEST(Grouppass, DatesFromDayNumbers) {
  grouped g(1);
  g.plain(F_DAY, 0);
  g.item(g.agg(OP_MIN, F_DAY, 9));
  g.group({{F_DAY, 18}});
  int16_t d1 = mdy2day(2, 29, 100), d2 = mdy2day(12, 31, 99), d3 = mdy2day(1, 1, 101);
  auto dn = [](int16_t d) {
    char b[16];
    std::snprintf(b, sizeof b, "%8d", d);
    return std::string(b);
  };
  g.rows({{dn(d2), dn(d2), i6(d2)}, {dn(d1), dn(d1), i6(d1)}, {dn(d3), dn(d3), i6(d3)}});
  auto text = [](int16_t d) {
    char b[DATETEXT + 1];
    fmtdate(d, b);
    return std::string(b, DATETEXT);
  };
  EXPECT_EQ(g.run(), text(d2) + "|" + text(d2) + "\n" + text(d1) + "|" + text(d1) + "\n" + text(d3) + "|" +
                         text(d3) + "\n");
}

// Rows read a block at a time: rows split between two reads, a row longer
// than a read, and a last row without its line end all count.
TEST(Grouppass, RowsAcrossReadBlocks) {
  grouped g(1);
  g.plain(F_DEPT, 0);
  g.item(g.agg(OP_COUNT, 0, 5));
  g.item(g.agg(OP_SUM, F_QTY, 15));
  g.group({{F_DEPT, 22}});
  g.rows({});
  auto text = [](const char* dept, int qty) { return std::string(dept) + "\t" + lng(0) + "\t" + i6(qty) + "\t" + dept; };
  std::string file;
  for (int i = 0; i < 10000; ++i) file += text("a   ", 1) + "\n";
  file += text("b   ", 5) + std::string(70000, ' ') + "\n";
  for (int i = 0; i < 5000; ++i) file += text("c   ", 3) + "\n";
  file.pop_back();
  ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), g.q.q_intfp), file.size());
  std::rewind(g.q.q_intfp);
  auto groupline = [](const char* d, long n, double s) { return std::string(d) + "|" + lng(n) + "|" + flt(s) + "\n"; };
  EXPECT_EQ(g.run(), groupline("a   ", 10000, 10000) + groupline("b   ", 1, 5) + groupline("c   ", 5000, 15000));
}

TEST(Newgroup, ComparesTheKeyTextOnly) {
  dictionary();
  query q{};
  EXPECT_EQ(newgroup(&q, "a", "b"), 0) << "no group-by list: one group";
  fieldref k[2] = {};
  k[0].fr_fld = F_DEPT;  // 4 characters at 0
  k[0].fr_rowpos = 0;
  k[1].fr_fld = F_QTY;   // 6 characters at 5
  k[1].fr_rowpos = 5;
  flist gl{&k[0], &k[1]};
  q.q_group = &gl;
  EXPECT_EQ(newgroup(&q, "abcd\t     1\tX\n", "abcd\t     1\tY\n"), 0);
  EXPECT_EQ(newgroup(&q, "abcd\t     1\t\n", "abce\t     1\t\n"), 1);
  EXPECT_EQ(newgroup(&q, "abcd\t     1\t\n", "abcd\t    11\t\n"), 1);
}

}  // namespace
