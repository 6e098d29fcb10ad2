// Sorted, unique and grouped queries of the SQL program checked against
// sqlite3 over the same few hundred random records: the order of the rows
// where the query defines it (order by with a unique last key, groups in
// key order), the set of rows where it does not (unique alone).  The real
// programs run on a fresh database: kaldo create, TBLOAD, SQL with a
// script at page length 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/progs.h"
#include "tests/support/twin.h"

namespace {

// Ids run from 1 to this count without gaps, which the self-join cases on x.id = y.id + 1 rely on.
// With 400 rows over seven words, having count(*) > 57 must keep at least one group (7 * 57 = 399)
// and reject at least one (7 * 58 = 406).
constexpr int NROWS = 400;
// The standard fixes the output of mt19937, so one seed gives the same rows on every run and a
// failing row can be reproduced.
constexpr unsigned SEED = 20261222;

// The field order here is that of the bar-separated list in diffdb::fields and of the values in
// each load line; change all three together.
const char* kSchema =
    "record t 500\n"
    "    id LONG key\n"
    "    k INTEGER\n"
    "    s STRING 6\n"
    "    d DATE\n"
    "    a AMOUNT\n"
    "    f FLOAT\n"
    "    tm TIME\n"
    "    g STRING 3\n";

// Splits the output of either program at the bars and trims the blanks around each field, so
// padded columns compare with sqlite's bare ones: "a  |   3" gives {"a", "3"}. A bar at the end of
// a line adds an empty last field.
std::vector<std::vector<std::string>> rowsof(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string ln;
  while (std::getline(in, ln)) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
      size_t bar = ln.find('|', start);
      std::string v = ln.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      size_t a = v.find_first_not_of(' '), b = v.find_last_not_of(' ');
      // An all-blank field becomes empty here; substr from npos would throw.
      f.push_back(a == std::string::npos ? "" : v.substr(a, b - a + 1));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    rows.push_back(f);
  }
  return rows;
}

// Fields agree as numbers (the program prints fixed decimals, sqlite its
// shortest form) or else as texts.
bool same(const std::string& x, const std::string& y) {
  // The end pointers show whether strtod consumed the whole field. A date such as 02/29/04 stops
  // at the first slash and is therefore compared as text.
  char* ex;
  char* ey;
  double a = std::strtod(x.c_str(), &ex), b = std::strtod(y.c_str(), &ey);
  // Empty fields are kept out because strtod reads them as 0 with nothing left over, which would
  // make an empty field equal to 0. The absolute 0.011 allows one unit in the second decimal, the
  // relative part rounding in large sums.
  if (!x.empty() && !y.empty() && *ex == '\0' && *ey == '\0')
    return std::fabs(a - b) <= 0.011 + 1e-9 * std::fabs(b);
  return x == y;
}

// The sizes are compared first, so w[i] stays in range and a missing column is a mismatch.
bool samerow(const std::vector<std::string>& r, const std::vector<std::string>& w) {
  if (r.size() != w.size()) return false;
  for (size_t i = 0; i < r.size(); ++i)
    if (!same(r[i], w[i])) return false;
  return true;
}

std::string show(const std::vector<std::string>& r) {
  std::string s;
  for (const std::string& f : r) s += f + "|";
  return s;
}

// A case directory holding the database, and sqlite3's copy of it in
// lite.db at the top.
struct diffdb : e2e::casedir {
  // rows is the text for load and lite the script for sqlite3; the constructor fills both from the
  // same draws.
  std::string fields = "id|k|s|d|a|f|tm|g|\n", rows, lite;

  diffdb() : casedir("kg") {  // KALDOTMP takes at most 17 characters
    std::mt19937 rng(SEED);
    // Both bounds are included: pick(0, 6) reaches all seven words. The order of the calls
    // determines the data, so an added or moved draw changes every later value.
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    const char* words[] = {"apple", "fig", "kiwi", "pear", "plum", "date", "figs"};
    const char* groups[] = {"a", "b", "c", "dd"};
    lite = "create table t(id integer, k integer, s text, d text, a integer, f real, tm integer, g text);\n"
           "begin;\n";
    for (int id = 1; id <= NROWS; ++id) {
      // Days stop at 28 so that each one exists in every month, and the years lie on both sides of
      // 2000.
      int k = pick(-20, 20), y = pick(1990, 2030), m = pick(1, 12), dd = pick(1, 28);
      int a = pick(-99999, 99999), h = pick(0, 23), mi = pick(0, 59);
      double f = pick(-400, 400) / 4.0;
      const char* s = words[pick(0, 6)];
      const char* g = groups[pick(0, 3)];
      char line[256];
      // The sign is written separately because integer division drops it for small amounts: -5 /
      // 100 is 0, yet the text must be -0.05.
      std::snprintf(line, sizeof line, "%d|%d|%s|%.2d/%.2d/%.4d|%s%d.%.2d|%.2f|%.2d:%.2d|%s|\n", id, k, s, m, dd, y,
                    a < 0 ? "-" : "", std::abs(a) / 100, std::abs(a) % 100, f, h, mi, g);
      rows += line;
      // sqlite gets forms that sort as the typed fields do: dates with the year first, amounts in
      // whole hundredths, times as hour * 100 + minute (09:05 is 905).
      std::snprintf(line, sizeof line, "insert into t values(%d,%d,'%s','%.4d-%.2d-%.2d',%d,%.2f,%d,'%s');\n", id, k,
                    s, y, m, dd, a, f, h * 100 + mi, g);
      lite += line;
    }
    lite += "commit;\n";
  }
  // The order matters: the table must exist before the load, and && stops at the first step that
  // fails.
  bool build() const {
    return create(kSchema).status == 0 && load("t", fields, rows).status == 0 &&
           sqlite("lite.db", lite, "lite").status == 0;
  }
  // The slash on its own line ends the query for the program, where sqlite3 takes a semicolon.
  std::string run(const std::string& query) const { return sql("lines 0\n" + query + "/\n", "q").out; }
  std::string reference(const std::string& query) const { return sqlite("lite.db", query + ";\n", "r").out; }
};

// A date of sqlite's as the program shows it.
std::string shown(const std::string& col) {
  // The year's last two digits are cut from the text form: 2004-02-29 gives 02/29/ and then 04.
  return "strftime('%m/%d/'," + col + ")||substr(" + col + ",3,2)";
}
// Undoes the hour * 100 + minute form: 905 shows as 09:05.
std::string shtime(const std::string& col) { return "printf('%02d:%02d'," + col + "/100," + col + "%100)"; }

// ordered says whether the query defines its row order; when false, both results are sorted before
// they are compared.
struct diffcase {
  const char* what;
  std::string query, reference;
  bool ordered;
};

TEST(GroupDiff, AgreesWithSqlite) {
  if (!e2e::havesqlite()) GTEST_SKIP() << "sqlite3 not installed";
  diffdb db;
  ASSERT_TRUE(db.build());
  // The reference queries divide amounts by 100.0, not 100, since integer division in sqlite would
  // lose the decimals.
  const diffcase cases[] = {
      {"group by a string with every aggregate of an integer",
       "select g, count(*), sum(k), avg(k), min(k), max(k) from t group by g",
       "select g, count(*), sum(k), avg(k), min(k), max(k) from t group by g order by g", true},
      {"group by two fields, amounts and floats",
       "select g, s, count(*), sum(a), avg(a), max(f), avg(f) from t group by g, s",
       "select g, s, count(*), sum(a)/100.0, round(avg(a))/100.0, max(f), avg(f) from t group by g, s order by g, s", true},
      {"group by an integer, dates and times",
       "select k, min(d), max(d), min(tm), max(tm) from t where k > 10 group by k",
       "select k, " + shown("min(d)") + ", " + shown("max(d)") + ", " + shtime("min(tm)") + ", " + shtime("max(tm)") +
           " from t where k > 10 group by k order by k",
       true},
      {"having rejects groups", "select s, count(*), sum(k) from t group by s having count(*) > 57",
       "select s, count(*), sum(k) from t group by s having count(*) > 57 order by s", true},
      {"aggregates side by side in expressions and in having",
       "select g, max(k) - min(k), sum(f) / count(*) from t group by g having count(*) > 90 and sum(k) < 0",
       "select g, max(k) - min(k), sum(f) / count(*) from t group by g having count(*) > 90 and sum(k) < 0 order by g",
       true},
      {"nested aggregates", "select avg(sum(k)), max(count(*)), min(min(a)) from t group by s",
       "select avg(x), max(c), min(m)/100.0 from (select sum(k) x, count(*) c, min(a) m from t group by s)", true},
      {"unique alone", "select unique s, g from t", "select distinct s, g from t", false},
      {"unique with order by", "select unique k, g from t where k < -15 order by g desc, k",
       "select distinct k, g from t where k < -15 order by g desc, k", true},
      {"order by a date from 2000 on, descending", "select id, d from t where d > 01/01/1999 order by d desc, id",
       "select id, " + shown("d") + " from t where d > '1999-01-01' order by d desc, id", true},
      {"order by an amount, a float and a time",
       "select id, a, f, tm from t where k = 3 order by a, f desc, tm",
       "select id, printf('%.2f', a/100.0), f, " + shtime("tm") + " from t where k = 3 order by a, f desc, tm", true},
      {"order by strings, descending, with an integer",
       "select s, k, id from t where g = 'dd' order by s desc, k, id",
       "select s, k, id from t where g = 'dd' order by s desc, k, id", true},
      // Sort fields of a join come from the record of their own table,
      // that of the outer level included, in both roles of one type.
      {"group by fields of both tables of a self-join",
       "select x.g, y.g, count(*), sum(y.k) from t x, t y where x.id = y.id + 1 and x.k > 5 group by x.g, y.g",
       "select x.g, y.g, count(*), sum(y.k) from t x, t y where x.id = y.id + 1 and x.k > 5 group by x.g, y.g"
       " order by x.g, y.g", true},
      {"order by fields of the outer table of a self-join",
       "select x.id, y.id, y.s from t x, t y where x.id = y.id + 1 and x.k < -12 order by x.d desc, x.id",
       "select x.id, y.id, y.s from t x, t y where x.id = y.id + 1 and x.k < -12 order by x.d desc, x.id", true},
  };
  for (const diffcase& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = rowsof(db.run(c.query));
    auto want = rowsof(db.reference(c.reference));
    // An empty reference would let a case pass without comparing anything.
    ASSERT_FALSE(want.empty()) << c.reference;
    // Sorting works on the texts, so rows line up only if both programs print the fields alike;
    // the unordered case selects strings alone.
    if (!c.ordered) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    // A fatal check, because the loop below indexes want by got's size.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(samerow(got[i], want[i])) << "row " << i << ": " << show(got[i]) << " want " << show(want[i]);
  }
}

}  // namespace
