// Differential test of query selection: random data in three record types
// (every value type, keys, a link, ascending and descending indexes) and
// random where clauses (comparisons, and / or / not, between, string
// patterns, INTEGER arithmetic, tuples, field lists, joins of two and three
// record types, subqueries correlated and not).  SQL must select exactly
// the rows that sqlite3 selects for the same data with an equivalent
// query, written so that sqlite3 follows this system's evaluation rules:
// no nulls (a null is the zero value of its type), strings compared as
// blank-padded patterns, INTEGER arithmetic wrapping at 16 bits, and a
// comparison with an empty subquery that compares the value with itself.
//
// KALDO_DIFF_QUERIES (default 150) and KALDO_DIFF_SEED (default 1) set the
// amount and the seed; a failing query is printed with both forms, and with
// KALDO_DIFF_KEEP set the work directories stay for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/progs.h"
#include "tests/support/twin.h"

namespace {

constexpr int NA = 30, NB = 40, NC = 15;  // records per type
constexpr int BATCH = 150;                // queries per SQL run
constexpr long MARKID = 999999;           // the separator row's id

const char* kSchema =
    "record a 100\n"
    "    id LONG key\n"
    "    n INTEGER\n"
    "    l LONG\n"
    "    s STRING 6\n"
    "    m AMOUNT\n"
    "    f FLOAT\n"
    "    t TIME\n"
    "    d DATE\n"
    "record b 100\n"
    "    id LONG key\n"
    "    aid LONG link a\n"
    "    n INTEGER\n"
    "    s STRING 4\n"
    "    x DAMOUNT\n"
    "    d DATE\n"
    "record c 100\n"
    "    id LONG key\n"
    "    n INTEGER\n"
    "    s STRING 8\n"
    "    t TIME\n"
    "record m 4\n"
    "    id LONG key\n"
    "index a n\n"
    "index a s\n"
    "index a d desc\n"
    "index b n, s\n"
    "index c t desc\n";

using e2e::datetext;
using e2e::envor;

// ---- Values ---------------------------------------------------------------------
std::string timetext(int t) {
  char b[32];
  std::snprintf(b, sizeof b, "%02d:%02d", t / 100, t % 100);
  return b;
}

std::string amttext(long h) {  // hundredths
  char b[32];
  std::snprintf(b, sizeof b, "%s%ld.%02ld", h < 0 ? "-" : "", std::labs(h) / 100, std::labs(h) % 100);
  return b;
}

std::string dbltext(double d) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", d);
  return b;
}

const std::vector<std::string> kWords = {"", "ab", "abc", "b", "ba", "xyz", "a b", "abcd", "zz"};
const std::vector<std::string> kPatterns = {"ab", "", "a*", "*b", "?b", "[a-b]*", "*", "x?z", "abc*", "[xz]*"};

struct arec { long id; int n; long l; std::string s; long m; double f; int t; int d; };
struct brec { long id; long aid; int n; std::string s; double x; int d; };
struct crec { long id; int n; std::string s; int t; };

struct dataset {
  std::vector<arec> a;
  std::vector<brec> b;
  std::vector<crec> c;
};

// ---- Query generation -------------------------------------------------------------
// Each condition is built twice: in the system's dialect and for sqlite3.
struct cond {
  std::string k, q;  // this system, sqlite3
};

struct tabinfo {
  const char* name;
  int slen;  // declared length of s
};
const tabinfo kTabs[] = {{"a", 6}, {"b", 4}, {"c", 8}};

struct gen {
  std::mt19937 rng;
  explicit gen(unsigned seed) : rng(seed) {}
  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  bool coin(int pct) { return pick(100) < pct; }

  int timev() { return pick(24) * 100 + pick(4) * 15; }
  int datev() { return pick(15000); }

  dataset data() {
    dataset ds;
    for (int i = 1; i <= NA; ++i)
      ds.a.push_back(arec{i, pick(11) - 5, (pick(7) - 3) * 1000L, kWords[pick(kWords.size())],
                          static_cast<long>(pick(9) - 4) * 125, (pick(21) - 10) * 0.25, timev(), datev()});
    for (int i = 1; i <= NB; ++i)
      ds.b.push_back(brec{100 + i, 1 + pick(NA), pick(11) - 5, kWords[pick(kWords.size())],
                          (pick(21) - 10) * 0.25, datev()});
    for (int i = 1; i <= NC; ++i)
      ds.c.push_back(crec{200 + i, pick(11) - 5, kWords[pick(kWords.size())], timev()});
    return ds;
  }

  static const char* opk(int op) {
    static const char* o[] = {"=", "^=", "<", ">", "<=", ">="};
    return o[op];
  }
  static const char* opq(int op) {
    static const char* o[] = {"=", "<>", "<", ">", "<=", ">="};
    return o[op];
  }
  // The comparison of a value with itself.
  static bool selfcmp(int op) { return op == 4 || op == 5; }

  // A constant of a field's type: system text, sqlite3 value.
  std::pair<std::string, std::string> constant(const std::string& field) {
    if (field == "n") {
      int v = pick(13) - 6;
      return {std::to_string(v), std::to_string(v)};
    }
    if (field == "l" || field == "id" || field == "aid") {
      long v = field == "l" ? (pick(9) - 4) * 1000L : pick(45) + (field == "id" ? 0 : 1);
      return {std::to_string(v), std::to_string(v)};
    }
    if (field == "m") {
      long h = static_cast<long>(pick(11) - 5) * 125;
      return {amttext(h), std::to_string(h)};
    }
    if (field == "f" || field == "x") {
      double v = (pick(25) - 12) * 0.25;
      return {dbltext(v), dbltext(v)};
    }
    if (field == "t") {
      int v = timev();
      return {timetext(v), std::to_string(v)};
    }
    int v = datev();  // d
    return {datetext(v), std::to_string(v)};
  }

  static std::vector<std::string> numfields(const std::string& t) {
    if (t == "a") return {"n", "l", "m", "f", "t", "d", "id"};
    if (t == "b") return {"n", "x", "d", "id", "aid"};
    return {"n", "t", "id"};
  }

  // A string field as data matched against a literal pattern.
  static std::string strmatchq(const std::string& col, const std::string& pat) {
    if (pat.empty()) return "(" + col + " = '')";
    return "(rtrim(" + col + ") GLOB '" + pat + "')";
  }
  // Data field d (declared length ld) against pattern field p (length lp),
  // whose values hold no pattern characters.
  static std::string strfieldq(const std::string& d, int ld, const std::string& p, int lp) {
    return "(CASE WHEN " + p + " = '' THEN " + d + " = '' ELSE (" + d + " <> '' AND rtrim(" + d +
           ") = rtrim(" + p + ")" + (lp <= ld ? "" : " AND 0") + ") END)";
  }

  static std::string wrap16(const std::string& e) {
    return "(((" + e + ") + 32768) % 65536 + 65536) % 65536 - 32768";
  }

  // One comparison over the tables in scope (tabs: their names).
  cond leaf(const std::vector<std::string>& tabs, int depth) {
    const std::string t = tabs[pick(tabs.size())];
    int tl = t == "a" ? 6 : t == "b" ? 4 : 8;
    int kind = pick(100);
    int op = pick(6);
    if (kind < 30) {  // field op constant, or constant op field
      auto fs = numfields(t);
      std::string f = fs[pick(fs.size())];
      auto [ck, cq] = constant(f);
      std::string col = t + "." + f;
      if (coin(25)) return {ck + " " + opk(op) + " " + col, cq + " " + opq(op) + " " + col};
      return {col + " " + opk(op) + " " + ck, col + " " + opq(op) + " " + cq};
    }
    if (kind < 38) {  // between
      auto fs = numfields(t);
      std::string f = fs[pick(fs.size())];
      auto [lk, lq] = constant(f);
      auto [hk, hq] = constant(f);
      std::string col = t + "." + f;
      return {col + " between " + lk + " and " + hk, "(" + col + " >= " + lq + " AND " + col + " <= " + hq + ")"};
    }
    if (kind < 50) {  // string pattern
      std::string pat = kPatterns[pick(kPatterns.size())];
      std::string col = t + ".s";
      bool ne = coin(25);
      std::string q = strmatchq(col, pat);
      return {col + (ne ? " ^= '" : " = '") + pat + "'", ne ? "NOT " + q : q};
    }
    if (kind < 54) {  // a literal on the left is the data
      std::string w = kWords[1 + pick(kWords.size() - 1)];
      std::string col = t + ".s";
      std::string q = "(CASE WHEN " + col + " = '' THEN 0 ELSE (rtrim(" + col + ") = '" + w + "' AND " +
                      std::to_string(tl) + " <= " + std::to_string(w.size()) + ") END)";
      return {"'" + w + "' = " + col, q};
    }
    if (kind < 60) {  // arithmetic: with a literal (a LONG) exact, of INTEGER fields wrapping at 16 bits
      auto [ck, cq] = constant("n");
      std::string col = t + ".n";
      if (coin(40)) {
        int k = pick(9) - 4;
        bool mul = coin(50);
        std::string e = col + (mul ? " * " : " + ") + std::to_string(k * 9000);
        return {e + " " + opk(op) + " " + ck, "(" + e + ") " + opq(op) + " " + cq};
      }
      std::string ek = col, eq = col;
      bool mul = coin(70);  // one operator: no precedence to mirror
      for (int i = 0, n = 2 + pick(7); i < n; ++i) {
        ek += mul ? " * " + col : " + " + col;
        eq = wrap16("(" + eq + ")" + (mul ? " * " : " + ") + col);
      }
      return {ek + " " + opk(op) + " " + ck, "(" + eq + ") " + opq(op) + " " + cq};
    }
    if (kind < 72 && tabs.size() > 1) {  // field op field across tables
      std::string u;
      do u = tabs[pick(tabs.size())]; while (u == t);
      int ul = u == "a" ? 6 : u == "b" ? 4 : 8;
      int c = pick(6);
      if (c == 0) return {t + ".s = " + u + ".s", strfieldq(t + ".s", tl, u + ".s", ul)};
      std::string f;
      std::vector<std::string> common;
      for (const std::string& x : numfields(t)) {
        auto fu = numfields(u);
        if (x != "id" && x != "aid" && std::find(fu.begin(), fu.end(), x) != fu.end()) common.push_back(x);
      }
      if ((t == "a" && u == "b") || (t == "b" && u == "a")) {
        if (coin(50)) {
          std::string k = t == "a" ? "a.id = b.aid" : "b.aid = a.id";
          return {k, k};
        }
      }
      f = common.empty() ? "n" : common[pick(common.size())];
      return {t + "." + f + " " + opk(op) + " " + u + "." + f, t + "." + f + " " + opq(op) + " " + u + "." + f};
    }
    if (kind < 78 && tuples < 6) {  // tuples: ten constant lists at most per statement
      int nt = 1 + pick(3);
      tuples += nt;
      std::string k = "<" + t + ".n, " + t + ".id> is in (", q = "(";
      for (int i = 0; i < nt; ++i) {
        int n = pick(11) - 5;
        long id = t == "a" ? 1 + pick(NA) : t == "b" ? 101 + pick(NB) : 201 + pick(NC);
        k += std::string(i ? ", " : "") + "<" + std::to_string(n) + ", " + std::to_string(id) + ">";
        q += std::string(i ? " OR " : "") + "(" + t + ".n = " + std::to_string(n) + " AND " + t +
             ".id = " + std::to_string(id) + ")";
      }
      return {k + ")", q + ")"};
    }
    if (depth > 1 || subno >= 3) return leaf(tabs, 2);  // no subquery below a subquery's own; four blocks at most
    return subquery(tabs, t, op);
  }

  // Comparisons with subqueries; the subquery ranges over an alias of a
  // record type and may refer to an outer table.
  int subno = 0;
  int tuples = 0;
  cond subquery(const std::vector<std::string>& tabs, const std::string& t, int op) {
    std::string al = "q" + std::to_string(++subno);
    static const char* rts[] = {"a", "b", "c"};
    std::string u = rts[pick(3)];
    // The subquery's own condition, and sometimes a correlation.
    std::vector<std::string> inner = {al};
    cond w = leafon(al, u);
    if (coin(40)) {
      std::string o = tabs[pick(tabs.size())];
      cond corr = {al + ".n " + std::string(opk(op % 2 == 0 ? 0 : 4)) + " " + o + ".n",
                   al + ".n " + std::string(opq(op % 2 == 0 ? 0 : 4)) + " " + o + ".n"};
      w = {w.k + " and " + corr.k, "(" + w.q + ") AND " + corr.q};
    }
    std::string fromk = " from " + u + " " + al + " where " + w.k + ";";
    std::string fromq = " FROM " + u + " " + al + " WHERE " + w.q;
    int form = pick(5);
    if (form == 0) {  // first value: the subquery names one record at most
      std::string f = "n";
      std::string key = u == "a" ? std::to_string(1 + pick(NA + 3)) : u == "b" ? std::to_string(101 + pick(NB + 3))
                                                                                : std::to_string(201 + pick(NC + 3));
      int cop = 2 + pick(4);  // < > <= >=
      std::string fk = " from " + u + " " + al + " where " + al + ".id = " + key + ";";
      std::string fq = " FROM " + u + " " + al + " WHERE " + al + ".id = " + key;
      return {"[" + t + ".n " + opk(cop) + " select " + al + ".n" + fk + "]",
              "(CASE WHEN EXISTS(SELECT 1" + fq + ") THEN " + t + ".n " + opq(cop) + " (SELECT " + al + ".n" +
                  fq + ") ELSE " + (selfcmp(cop) ? "1" : "0") + " END)"};
    }
    if (form == 1) {  // string membership: each value a pattern (no pattern characters in data)
      bool ne = coin(30);
      std::string q = "EXISTS(SELECT 1" + fromq + " AND ((" + al + ".s = '' AND " + t + ".s = '') OR (" + al +
                      ".s <> '' AND rtrim(" + al + ".s) = rtrim(" + t + ".s))))";
      return {"[" + t + ".s " + (ne ? "^=" : "=") + " select " + al + ".s" + fromk + "]", ne ? "NOT " + q : q};
    }
    if (form == 2) {  // a field list against the rows
      int tl = t == "a" ? 6 : t == "b" ? 4 : 8;
      std::string q = "EXISTS(SELECT 1" + fromq + " AND " + al + ".n = " + t + ".n AND rtrim(" + al +
                      ".s) = rtrim(" + t + ".s) AND length(rtrim(" + al + ".s)) <= " + std::to_string(tl) + ")";
      return {"[<" + t + ".n, " + t + ".s> is in select " + al + ".n, " + al + ".s" + fromk + "]", q};
    }
    // numeric membership
    bool ne = coin(30);
    std::string q = t + ".n " + (ne ? "NOT IN" : "IN") + " (SELECT " + al + ".n" + fromq + ")";
    return {"[" + t + ".n " + (ne ? "^=" : "=") + " select " + al + ".n" + fromk + "]", q};
  }

  cond leafon(const std::string& al, const std::string& u) {
    // A plain comparison on the alias (reuses leaf with the real name, then renames).
    cond c = leaf({u}, 2);
    auto rename = [&](std::string s) {
      std::string from = u + ".", to = al + ".";
      for (size_t p = 0; (p = s.find(from, p)) != std::string::npos;) {
        bool word = p == 0 || !(std::isalnum(static_cast<unsigned char>(s[p - 1])) || s[p - 1] == '_');
        if (word) {
          s.replace(p, from.size(), to);
          p += to.size();
        } else {
          p += from.size();
        }
      }
      return s;
    };
    return {rename(c.k), rename(c.q)};
  }

  cond where(const std::vector<std::string>& tabs, int depth) {
    int r = pick(100);
    if (depth >= 3 || r < 40) return leaf(tabs, 1);
    cond l = where(tabs, depth + 1);
    if (r < 50) return {"not [" + l.k + "]", "NOT (" + l.q + ")"};
    cond rr = where(tabs, depth + 1);
    if (r < 78) return {"[" + l.k + "] and [" + rr.k + "]", "(" + l.q + ") AND (" + rr.q + ")"};
    return {"[" + l.k + "] or [" + rr.k + "]", "(" + l.q + ") OR (" + rr.q + ")"};
  }

  // One query: its tables (one to three, in a random order).
  std::pair<std::string, std::string> query() {
    subno = 0;
    tuples = 0;
    std::vector<std::string> tabs = {"a", "b", "c"};
    std::shuffle(tabs.begin(), tabs.end(), rng);
    int nt = 1 + pick(100) / 40;  // 1: 40 %, 2: 40 %, 3: 20 %
    tabs.resize(static_cast<size_t>(nt));
    if (nt == 3 && coin(50)) tabs.pop_back();
    std::string sel, from;
    for (size_t i = 0; i < tabs.size(); ++i) {
      sel += (i ? ", " : "") + tabs[i] + ".id";
      from += (i ? ", " : "") + tabs[i];
    }
    cond w = where(tabs, 0);
    if (tabs.size() > 1 && coin(60)) {  // usually a join condition too
      std::string t = tabs[0], u = tabs[1];
      cond j;
      if ((t == "a" && u == "b") || (t == "b" && u == "a"))
        j = {"a.id = b.aid", "a.id = b.aid"};
      else
        j = {t + ".n = " + u + ".n", t + ".n = " + u + ".n"};
      w = {"[" + j.k + "] and [" + w.k + "]", "(" + j.q + ") AND (" + w.q + ")"};
    }
    return {"select " + sel + " from " + from + " where " + w.k, "SELECT " + sel + " FROM " + from + " WHERE " + w.q};
  }
};

// ---- Running both -----------------------------------------------------------------
// The runs of a round: larger pools for SQL's parser and planner.
void settings(e2e::casedir& d) {
  d.settings = {"SQLNODECNT=2000", "SQLFLDCNT=1000", "SQLCONCNT=1000", "SQLTABCNT=16"};
}

void writeload(const e2e::casedir& d, const std::string& rt, const std::string& fields, const std::string& rows) {
  e2e::run r = d.load(rt, fields, rows);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

void load(const e2e::casedir& d, const dataset& ds) {
  std::ostringstream a, b, c;
  for (const arec& r : ds.a)
    a << r.id << '|' << r.n << '|' << r.l << '|' << r.s << '|' << amttext(r.m) << '|' << dbltext(r.f) << '|'
      << timetext(r.t) << '|' << datetext(r.d) << "|\n";
  for (const brec& r : ds.b)
    b << r.id << '|' << r.aid << '|' << r.n << '|' << r.s << '|' << dbltext(r.x) << '|' << datetext(r.d) << "|\n";
  for (const crec& r : ds.c) c << r.id << '|' << r.n << '|' << r.s << '|' << timetext(r.t) << "|\n";
  writeload(d, "a", "id|n|l|s|m|f|t|d|", a.str());
  writeload(d, "b", "id|aid|n|s|x|d|", b.str());
  writeload(d, "c", "id|n|s|t|", c.str());
  writeload(d, "m", "id|", std::to_string(MARKID) + "|\n");
}

std::string sqlitedata(const dataset& ds) {
  std::ostringstream o;
  o << "CREATE TABLE a(id INTEGER, n INTEGER, l INTEGER, s TEXT, m INTEGER, f REAL, t INTEGER, d INTEGER);\n"
       "CREATE TABLE b(id INTEGER, aid INTEGER, n INTEGER, s TEXT, x REAL, d INTEGER);\n"
       "CREATE TABLE c(id INTEGER, n INTEGER, s TEXT, t INTEGER);\nBEGIN;\n";
  for (const arec& r : ds.a)
    o << "INSERT INTO a VALUES(" << r.id << ',' << r.n << ',' << r.l << ",'" << r.s << "'," << r.m << ','
      << dbltext(r.f) << ',' << r.t << ',' << r.d << ");\n";
  for (const brec& r : ds.b)
    o << "INSERT INTO b VALUES(" << r.id << ',' << r.aid << ',' << r.n << ",'" << r.s << "'," << dbltext(r.x)
      << ',' << r.d << ");\n";
  for (const crec& r : ds.c) o << "INSERT INTO c VALUES(" << r.id << ',' << r.n << ",'" << r.s << "'," << r.t << ");\n";
  o << "COMMIT;\n";
  return o.str();
}

// Rows of each query, sorted: the output split at the marker row.
std::vector<std::vector<std::string>> split(const std::string& out, const std::string& mark, bool sqlfmt) {
  auto res = e2e::splitatmark(out, mark, [&](const std::string& line) {
    if (!sqlfmt) return line;
    std::string norm;  // "%9ld" values joined by '|'
    std::istringstream ls(line);
    std::string v;
    while (std::getline(ls, v, '|')) norm += (norm.empty() ? "" : "|") + std::to_string(std::atol(v.c_str()));
    return norm;
  });
  for (auto& r : res) std::sort(r.begin(), r.end());
  return res;
}

void runround(unsigned seed, int nq, int& failures) {
  gen g(seed);
  dataset ds = g.data();
  e2e::casedir d("kd", "KALDO_DIFF_KEEP");
  settings(d);
  e2e::run cr = d.create(kSchema);
  ASSERT_EQ(cr.status, 0) << cr.out << cr.err;
  load(d, ds);
  std::vector<std::pair<std::string, std::string>> qs;
  for (int i = 0; i < nq; ++i) qs.push_back(g.query());

  e2e::twinbatch b("select id from m", MARKID, ".mode list\n.separator |\n");
  for (auto& [k, q] : qs) b.add(k, q + ";\n");
  e2e::run kr0 = d.sql(b.k, "diff");
  ASSERT_EQ(kr0.status, 0) << kr0.err;
  e2e::run dr = d.sqlite("s.db", sqlitedata(ds), "data");
  ASSERT_EQ(dr.status, 0) << dr.err;
  e2e::run qr0 = d.sqlite("s.db", b.q, "q");
  ASSERT_EQ(qr0.status, 0) << qr0.err;
  auto kr = split(kr0.out, std::to_string(MARKID), true);
  auto qr = split(qr0.out, std::to_string(MARKID), false);
  ASSERT_GE(kr.size(), qs.size()) << "SQL stopped early:\n" << kr0.err;
  ASSERT_GE(qr.size(), qs.size()) << "sqlite3 stopped early:\n" << qr0.err;
  for (size_t i = 0; i < qs.size(); ++i) {
    if (kr[i] == qr[i]) continue;
    if (++failures > 5) continue;
    std::ostringstream m;
    m << "seed " << seed << " query " << i << "\n  SQL:     " << qs[i].first << "\n  sqlite3: " << qs[i].second
      << "\n  SQL rows:";
    for (auto& r : kr[i]) m << ' ' << r;
    m << "\n  sqlite3 rows:";
    for (auto& r : qr[i]) m << ' ' << r;
    ADD_FAILURE() << m.str();
  }
  EXPECT_EQ(e2e::leftover(d.tmp), "") << "work files left behind";
}

TEST(Differential, SelectsWhatSqliteSelects) {
  if (!e2e::havesqlite()) GTEST_SKIP() << "sqlite3 is not installed";
  int total = std::atoi(envor("KALDO_DIFF_QUERIES", "150").c_str());
  unsigned seed = static_cast<unsigned>(std::atol(envor("KALDO_DIFF_SEED", "1").c_str()));
  int failures = 0;
  for (int done = 0, round = 0; done < total; done += BATCH, ++round) {
    runround(seed * 7919u + static_cast<unsigned>(round), std::min(BATCH, total - done), failures);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(failures, 0) << "queries whose rows differ";
}

}  // namespace
