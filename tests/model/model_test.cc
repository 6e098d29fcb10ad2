// Randomized test of changes against a model: mixed inserts (literal
// tuples with and without column lists, rows of a query), updates (keys,
// indexed fields, referencing fields, dates from 1990 to 2070) and deletes
// (through the key, indexes, scans and sets; owners with members refused)
// run through SQL, while sqlite3 holds the same rows and applies the same
// changes with this system's rules written out: a duplicate key or a
// missing owner refuses the row, an owner with members is not deleted.
// Each statement's report line (the delete counts, the loader's counts)
// must match the model's, the full contents of every record type must
// match after each batch, and `kaldo check` must find no problem.
//
// KALDO_MODEL_OPS (default 300) and KALDO_MODEL_SEED (default 1) set the
// amount and the seed; the long run is
//     KALDO_MODEL_OPS=5000 build/bin/model_test
// A failure prints the seed, the batch and the statements of the batch;
// with KALDO_MODEL_KEEP set the work directory stays for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/progs.h"
#include "tests/support/twin.h"

namespace {

constexpr int BATCH = 25;              // statements per SQL run
// No item key can equal this: keys start at 1 to 300 and a key update adds a multiple of 10000,
// while 999999 leaves 9999 over such a multiple.
constexpr long MARKID = 999999;        // the separator row's key
constexpr int NOWNER_IDS = 40;         // owner keys drawn from 1..NOWNER_IDS
constexpr int NITEM_IDS = 300;         // item keys drawn from 1..NITEM_IDS
// Must stay larger than NITEM_IDS, because `id < KEYSTEP` is how a key update recognises the items
// whose key has not been moved yet.
constexpr long KEYSTEP = 10000;        // a key update adds KEYSTEP * its number

// The records differ in what can be refused: own and item have keys, item also needs its owner,
// and bag has neither, so it can hold equal rows. mk exists only for the separator row.
const char* kSchema =
    "record own 100\n"
    "    id LONG key\n"
    "    name STRING 8\n"
    "    d DATE\n"
    "record item 3000\n"
    "    id LONG key\n"
    "    oid LONG link own\n"
    "    n INTEGER\n"
    "    s STRING 6\n"
    "    m AMOUNT\n"
    "    d DATE\n"
    "record bag 3000\n"
    "    n INTEGER\n"
    "    s STRING 6\n"
    "record mk 2\n"
    "    id LONG key\n"
    "index own name\n"
    "index item n\n"
    "index item s, d desc\n"
    "index bag n\n";

// The tables carry no constraints, since the refusal rules are written into each generated
// statement. A date is kept twice, dn as a number for comparisons and dt as the text the dumps
// print, so a change must set both. m is in hundredths. tc is a tally that each load or update
// report empties again.
const char* kModelSchema =
    "CREATE TABLE own(id INTEGER, name TEXT, dn INTEGER, dt TEXT);\n"
    "CREATE TABLE item(id INTEGER, oid INTEGER, n INTEGER, s TEXT, m INTEGER, dn INTEGER, dt TEXT);\n"
    "CREATE TABLE bag(n INTEGER, s TEXT);\n"
    "CREATE TABLE tc(v INTEGER);\n";

// Every word fits the shortest STRING field (6) and contains no quote, so it can be pasted into a
// literal as it is.
const std::vector<std::string> kWords = {"ab", "cd", "efg", "hij", "k", "lmnop"};

using e2e::datetext;
using e2e::envor;

// One statement in both forms: the system's text, and the model's SQL,
// which ends by selecting the report line that SQL must print.
struct op {
  // k has no closing slash, whereas q is complete, each of its statements ending in a semicolon.
  std::string k, q;
};

// Condition in both dialects.
struct cond {
  // q is joined to further tests with AND, so a form containing OR must bring its own parentheses.
  std::string k, q;
};

// Every random choice comes from the one rng, so a seed repeats a run only while the order and
// number of draws stay the same: one more pick changes all statements after it. The generator
// never looks at the database; whether a change is refused is worked out by the model's SQL.
struct gen {
  std::mt19937 rng;
  // Counts over the whole run, not per batch, so that no two key updates add the same amount.
  long keyupdates = 0;
  explicit gen(unsigned seed) : rng(seed) {}

  // Both ends are included, and lo must not exceed hi.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  const std::string& word() { return kWords[pick(0, int(kWords.size()) - 1)]; }
  // Dates cluster around the turn of the century, the rest up to 2070.
  int date() {
    // One draw in three falls in the narrow range 3650 to 4400, which makes close and equal dates
    // likely; the others spread over 0 to 29200.
    return pick(0, 2) == 0 ? pick(3650, 4400) : pick(0, 29200);
  }

  // Picks one of ten forms, the default being the tenth. The constants come from the ranges the
  // inserts use, so a condition has a fair chance of selecting something.
  cond itemcond() {
    int a = pick(0, 40), b = pick(0, 40);
    int dn = date();
    std::string w = word();
    switch (pick(0, 9)) {
      case 0: {
        int id = pick(1, NITEM_IDS);
        return {"id = " + std::to_string(id), "id = " + std::to_string(id)};
      }
      case 1: return {"n = " + std::to_string(a), "n = " + std::to_string(a)};
      case 2: {
        // The bounds are put in order because BETWEEN with the larger one first selects nothing.
        int lo = std::min(a, b), hi = std::max(a, b);
        return {"n between " + std::to_string(lo) + " and " + std::to_string(hi),
                "n BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi)};
      }
      case 3: return {"s = '" + w + "'", "s = '" + w + "'"};
      case 4:
        // The two tests match the two parts of the index on s and d. The model compares the number
        // dn, not the date's text.
        return {"s = '" + w + "' and d > " + datetext(dn, false),
                "s = '" + w + "' AND dn > " + std::to_string(dn)};
      case 5: return {"d <= " + datetext(dn, false), "dn <= " + std::to_string(dn)};
      case 6: {
        int o = pick(1, NOWNER_IDS);
        return {"oid = " + std::to_string(o), "oid = " + std::to_string(o)};
      }
      case 7: {
        int id = pick(1, NITEM_IDS);
        // The parentheses on the model's side are needed because callers append AND: without them
        // `n = 5 OR id = 7 AND id < 10000` would apply the last test to id 7 alone.
        return {"[n = " + std::to_string(a) + "] or [id = " + std::to_string(id) + "]",
                "(n = " + std::to_string(a) + " OR id = " + std::to_string(id) + ")"};
      }
      case 8: {
        int h = pick(0, 5000);
        char t[32];
        // h is the amount in hundredths, as the model stores it: 1205 becomes 12.05, and 5 becomes
        // 0.05 thanks to the zero padding.
        std::snprintf(t, sizeof t, "%d.%02d", h / 100, h % 100);
        return {std::string("m > ") + t, "m > " + std::to_string(h)};
      }
      default:
        return {"not [n > " + std::to_string(a) + "]", "NOT (n > " + std::to_string(a) + ")"};
    }
  }

  // None of the three forms contains OR, so deleteowners can append its own test without
  // parentheses.
  cond owncond() {
    switch (pick(0, 2)) {
      case 0: {
        int id = pick(1, NOWNER_IDS);
        return {"id = " + std::to_string(id), "id = " + std::to_string(id)};
      }
      case 1: {
        std::string w = word();
        return {"name = '" + w + "'", "name = '" + w + "'"};
      }
      default: {
        int dn = date();
        return {"d > " + datetext(dn, false), "dn > " + std::to_string(dn)};
      }
    }
  }

  // The report line of the loader from the model's counts: tc holds one
  // row per candidate record, 1 when the change was made.
  static std::string loadreport(const char* kind) {
    // With tc holding 1, 1 and 0 the line reads 2 done and 1 refused. The sum of an empty table is
    // NULL, which coalesce turns into 0 when nothing was selected. Emptying tc comes last, so the
    // next statement starts counting from nothing.
    return std::string("SELECT printf('TBLOAD: %d record(s) ") + kind +
           ", %d refused', coalesce(sum(v), 0), count(*) - coalesce(sum(v), 0)) FROM tc;\nDELETE FROM tc;\n";
  }

  op insertitems() {
    int nt = pick(1, 4);
    bool cols = pick(0, 2) == 0;
    std::string k = cols ? "insert into item (oid, id, d, m): " : "insert into item: ";
    std::string q;
    for (int i = 0; i < nt; ++i) {
      // Owners 41 to 45 never exist, since owner keys are drawn up to 40 and no update changes
      // them. Such rows are certain to be refused.
      int id = pick(1, NITEM_IDS), o = pick(1, NOWNER_IDS + 5), n = pick(0, 40), h = pick(0, 9999);
      int dn = date();
      std::string w = word();
      char m[32];
      std::snprintf(m, sizeof m, "%d.%02d", h / 100, h % 100);
      if (i) k += ", ";
      if (cols) {
        k += "<" + std::to_string(o) + ", " + std::to_string(id) + ", " + datetext(dn, false) + ", " + m + ">";
        // The column list leaves out n and s, and the model expects 0 and an empty string in their
        // place.
        n = 0;
        w = "";
      } else {
        k += "<" + std::to_string(id) + ", " + std::to_string(o) + ", " + std::to_string(n) + ", '" + w + "', " + m +
             ", " + datetext(dn, false) + ">";
      }
      // Each tuple becomes its own INSERT that adds one row or none, and changes() must be read
      // straight after it. Running them in turn lets a later tuple see an earlier one: two tuples
      // with the same new key and an existing owner count 1 and then 0, so one is inserted and one
      // refused.
      q += "INSERT INTO item SELECT " + std::to_string(id) + ", " + std::to_string(o) + ", " + std::to_string(n) +
           ", '" + w + "', " + std::to_string(h) + ", " + std::to_string(dn) + ", '" + datetext(dn, true) +
           "' WHERE NOT EXISTS (SELECT 1 FROM item WHERE id = " + std::to_string(id) +
           ") AND EXISTS (SELECT 1 FROM own WHERE id = " + std::to_string(o) + ");\n"
           "INSERT INTO tc VALUES (changes());\n";
    }
    return {k, q + loadreport("inserted")};
  }

  // An owner refers to nothing, so a duplicate key is the one reason for refusal here, including a
  // key repeated within the statement.
  op insertowners() {
    int nt = pick(1, 3);
    std::string k = "insert into own: ", q;
    for (int i = 0; i < nt; ++i) {
      int id = pick(1, NOWNER_IDS), dn = date();
      std::string w = word();
      if (i) k += ", ";
      k += "<" + std::to_string(id) + ", '" + w + "', " + datetext(dn, false) + ">";
      q += "INSERT INTO own SELECT " + std::to_string(id) + ", '" + w + "', " + std::to_string(dn) + ", '" +
           datetext(dn, true) + "' WHERE NOT EXISTS (SELECT 1 FROM own WHERE id = " + std::to_string(id) +
           ");\nINSERT INTO tc VALUES (changes());\n";
    }
    return {k, q + loadreport("inserted")};
  }

  op insertbag() {
    if (pick(0, 1) == 0) {
      cond c = itemcond();
      // Each selected item gives a 1 in tc, because bag has no key or link that could refuse a
      // row.
      return {"insert into bag: select n, s from item where " + c.k,
              "INSERT INTO tc SELECT 1 FROM item WHERE " + c.q + ";\nINSERT INTO bag SELECT n, s FROM item WHERE " +
                  c.q + ";\n" + loadreport("inserted")};
    }
    int n = pick(0, 40);
    std::string w = word();
    // The column list names s before n, the reverse of the record's order, so values assigned by
    // position instead of by name would show up in the dump.
    return {"insert into bag (s, n): <'" + w + "', " + std::to_string(n) + ">",
            "INSERT INTO bag VALUES (" + std::to_string(n) + ", '" + w + "');\nINSERT INTO tc VALUES (1);\n" +
                loadreport("inserted")};
  }

  // Both arguments are counting queries run as subselects. The report has to precede the DELETE,
  // since afterwards the rows to count are gone.
  static std::string delreport(const std::string& sel, const std::string& del) {
    return "SELECT printf('%d record(s) selected, %d record(s) deleted', (" + sel + "), (" + del + "));\n";
  }

  op deleteitems() {
    cond c = itemcond();
    // Nothing links to item, so every selected record is deleted and one count serves for both
    // figures.
    std::string n = "SELECT count(*) FROM item WHERE " + c.q;
    return {"delete item where " + c.k, delreport(n, n) + "DELETE FROM item WHERE " + c.q + ";\n"};
  }

  op deleteowners() {
    cond c = owncond();
    // Inside the subquery a bare id would mean the item's own id, hence own.id. If five owners
    // match and two of them have items, the report says 5 selected and 3 deleted.
    std::string free = c.q + " AND NOT EXISTS (SELECT 1 FROM item WHERE oid = own.id)";
    return {"delete own where " + c.k, delreport("SELECT count(*) FROM own WHERE " + c.q,
                                                 "SELECT count(*) FROM own WHERE " + free) +
                                           "DELETE FROM own WHERE " + free + ";\n"};
  }

  op deletebag() {
    int n = pick(0, 40);
    std::string w = word();
    std::string kc = pick(0, 1) ? "n = " + std::to_string(n) : "s = '" + w + "'";
    std::string qc = kc;
    std::string c = "SELECT count(*) FROM bag WHERE " + qc;
    return {"delete bag where " + kc, delreport(c, c) + "DELETE FROM bag WHERE " + qc + ";\n"};
  }

  // An update selecting the records of c, changed where ok holds.
  static op update(const std::string& k, const std::string& table, const std::string& set, const std::string& c,
                   const std::string& ok) {
    // tc is filled before the UPDATE because the change may alter the fields that c tests: after n
    // = n + 1, a row chosen by n = 5 no longer matches. ok gives 1 or 0 for each selected row, so
    // refused rows are counted too; an empty ok means that none is refused.
    return {k, "INSERT INTO tc SELECT " + (ok.empty() ? std::string("1") : ok) + " FROM " + table + " WHERE " + c +
                   ";\nUPDATE " + table + " SET " + set + " WHERE " + c + (ok.empty() ? "" : " AND " + ok) + ";\n" +
                   loadreport("updated")};
  }

  op updateitems() {
    cond c = itemcond();
    switch (pick(0, 3)) {
      case 0: {
        int dn = pick(-2, 3);
        // A negative step is written as a subtraction, so -2 gives `n - 2` and 0 gives `n + 0`.
        // Repeated updates can carry n outside the 0 to 40 of the inserts. The 1.25 added to m is
        // 125 in the model's hundredths.
        std::string by = dn < 0 ? " - " + std::to_string(-dn) : " + " + std::to_string(dn);
        return update("update item set n = n" + by + ", m = m + 1.25 where " + c.k, "item",
                      "n = n" + by + ", m = m + 125", c.q, "");
      }
      case 1: {
        std::string w = word();
        int dn = date();
        return update("update item set s = '" + w + "', d = " + datetext(dn, false) + " where " + c.k, "item",
                      "s = '" + w + "', dn = " + std::to_string(dn) + ", dt = '" + datetext(dn, true) + "'", c.q,
                      "");
      }
      case 2: {
        int o = pick(1, NOWNER_IDS + 5);
        // The test for the owner does not depend on the row, so either all selected items change
        // or all are refused.
        return update("update item set oid = " + std::to_string(o) + " where " + c.k, "item",
                      "oid = " + std::to_string(o), c.q,
                      "EXISTS (SELECT 1 FROM own WHERE id = " + std::to_string(o) + ")");
      }
      default: {
        // New keys above every key in use, so that none collides.
        long add = KEYSTEP * ++keyupdates;
        // Each item moves at most once: the third key update turns 17 into 30017, which later ones
        // skip. Without the limit keys could meet, as 17 moved by 10000 and then 20000 also gives
        // 30017. The model has no duplicate test for updates and relies on this.
        return update("update item set id = id + " + std::to_string(add) + " where [" + c.k + "] and id < " +
                          std::to_string(KEYSTEP),
                      "item", "id = id + " + std::to_string(add),
                      "(" + c.q + ") AND id < " + std::to_string(KEYSTEP), "");
      }
    }
  }

  // The key is left alone, so the items' links stay valid and no row can be refused.
  op updateowners() {
    cond c = owncond();
    std::string w = word();
    int dn = date();
    return update("update own set name = '" + w + "', d = " + datetext(dn, false) + " where " + c.k, "own",
                  "name = '" + w + "', dn = " + std::to_string(dn) + ", dt = '" + datetext(dn, true) + "'", c.q, "");
  }

  // Changes the indexed field n while selecting by s, which has no index in bag.
  op updatebag() {
    std::string w = word();
    return update("update bag set n = n + 1 where s = '" + w + "'", "bag", "n = n + 1", "s = '" + w + "'", "");
  }

  op next() {
    // The limits are cumulative: inserts take 38 of 100, deletes 27 and updates 35.
    int r = pick(0, 99);
    if (r < 20) return insertitems();
    if (r < 30) return insertowners();
    if (r < 38) return insertbag();
    if (r < 53) return deleteitems();
    if (r < 60) return deleteowners();
    if (r < 65) return deletebag();
    if (r < 88) return updateitems();
    if (r < 95) return updateowners();
    return updatebag();
  }
};

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  // A string of blanks alone has no first character to keep and gives an empty one; b is used only
  // when a was found.
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Output split into chunks at the marker lines; each line's fields
// trimmed of blanks.
std::vector<std::vector<std::string>> chunks(const std::string& text) {
  return e2e::splitatmark(
      text, std::to_string(MARKID),
      [](const std::string& line) {
        std::string norm, f;
        std::istringstream fs(line);
        bool first = true;
        while (std::getline(fs, f, '|')) {
          if (!first) norm += '|';
          norm += trim(f);
          first = false;
        }
        // getline reports no field after a final bar, so the loop turns `7|ab|` into `7|ab`.
        // Putting the bar back keeps an empty last field distinct from a missing one.
        if (!line.empty() && line.back() == '|') norm += '|';
        return norm;
      },
      true);
}

// Each pair must list the same fields in the same order. Dividing by 100.0 rather than 100 keeps
// the cents, so 1205 prints as 12.05. Neither side asks for an order, which is why runbatch sorts
// the rows.
const char* kDumps[][2] = {
    {"select * from own", "SELECT id, name, dt FROM own"},
    {"select * from item", "SELECT id, oid, n, s, printf('%.2f', m / 100.0), dt FROM item"},
    {"select * from bag", "SELECT n, s FROM bag"},
};

// Runs the same batch through both programs and compares the results piece by piece. The ASSERTs
// leave only this function, so the caller has to check for a fatal failure itself.
void runbatch(const e2e::casedir& d, gen& g, unsigned seed, int batchno, int nops, int& failures) {
  std::vector<op> ops;
  for (int i = 0; i < nops; ++i) ops.push_back(g.next());
  e2e::twinbatch b("select id from mk", MARKID);
  for (const op& o : ops) b.add(o.k, o.q);
  // The dumps come after all the changes, so their chunks start at index ops.size().
  for (auto& dump : kDumps) b.add(dump[0], std::string(dump[1]) + ";\n");
  e2e::run k = d.sql(b.k, "batch");
  ASSERT_TRUE(k.status == 0) << "seed " << seed << " batch " << batchno << "\n" << k.err;
  e2e::run q = d.sqlite("model.db", b.q, "q");
  ASSERT_EQ(q.status, 0) << q.err;
  auto kr = chunks(k.out);
  auto qr = chunks(q.out);
  // A full batch gives 25 reports and 3 dumps, 28 chunks. Having fewer means a program stopped
  // midway, and indexing further would run past the end.
  size_t want = ops.size() + std::size(kDumps);
  ASSERT_GE(kr.size(), want) << "SQL stopped early:\n" << k.err;
  ASSERT_GE(qr.size(), want) << "sqlite3 stopped early:\n" << q.err;
  std::ostringstream why;
  for (size_t i = 0; i < want; ++i) {
    bool dump = i >= ops.size();
    if (dump) {
      // Sorting removes differences in row order but keeps repeated rows, so a bag row held twice
      // on one side and once on the other still fails. Reports are compared unsorted.
      std::sort(kr[i].begin(), kr[i].end());
      std::sort(qr[i].begin(), qr[i].end());
    }
    if (kr[i] == qr[i]) continue;
    why << (dump ? "contents after " : "report of ") << (dump ? kDumps[i - ops.size()][0] : ops[i].k) << "\n";
    auto show = [&](const char* who, const std::vector<std::string>& rows) {
      why << "  " << who << ":";
      size_t n = 0;
      for (const std::string& r : rows) {
        // At most 40 rows are shown for each side, then an ellipsis.
        if (++n > 40) {
          why << " ...";
          break;
        }
        why << "\n    " << r;
      }
      why << "\n";
    };
    show("SQL", kr[i]);
    show("model", qr[i]);
    break;  // later differences follow from the first
  }
  e2e::runopts co = d.opts("check");
  // Error output is joined in because the comparison below demands the exact success line and
  // nothing else.
  co.joinerr = true;
  e2e::run check = e2e::runprog({"kaldo", "check"}, co);
  if (check.status != 0 || check.out != "kaldo check: no problems found\n") why << "kaldo check:\n" << check.out;
  std::string left = e2e::leftover(d.tmp);
  if (!left.empty()) why << "work files left: " << left << "\n";
  if (!why.str().empty()) {
    // ADD_FAILURE does not stop the test, so this count is what ends the caller's loop.
    ++failures;
    std::ostringstream all;
    for (const op& o : ops) all << "  " << o.k << "/\n";
    ADD_FAILURE() << "seed " << seed << " batch " << batchno << ":\n" << why.str() << "statements of the batch:\n"
                  << all.str();
  }
}

TEST(Model, ChangesMatchTheModel) {
  if (!e2e::havesqlite()) GTEST_SKIP() << "sqlite3 is not installed";
  // Text that is not a number reads as 0, in which case no batch runs.
  int total = std::atoi(envor("KALDO_MODEL_OPS", "300").c_str());
  unsigned seed = static_cast<unsigned>(std::atol(envor("KALDO_MODEL_SEED", "1").c_str()));
  e2e::casedir d("km", "KALDO_MODEL_KEEP");
  e2e::run cr = d.create(kSchema);
  ASSERT_EQ(cr.status, 0) << cr.out << cr.err;
  // The marker row, and every second owner to begin with.
  gen g(seed);
  std::ostringstream ks, qs;
  ks << "insert into mk: <" << MARKID << ">/\ninsert into own: ";
  qs << kModelSchema;
  // Gives 20 owners with the even keys 2 to 40, leaving the odd ones for inserts that succeed.
  // Their dates and names use the same generator as the batches, so changing this loop changes
  // every later statement for a given seed.
  for (int id = 2; id <= NOWNER_IDS; id += 2) {
    int dn = g.date();
    const std::string& w = g.word();
    // Starts a new statement after every five owners, at 12, 22 and 32. Owner 2 adds no separator
    // because the opening text is already in ks.
    ks << (id % 10 == 2 ? id > 2 ? "/\ninsert into own: " : "" : ", ") << "<" << id << ", '" << w << "', " << datetext(dn, false) << ">";
    qs << "INSERT INTO own VALUES (" << id << ", '" << w << "', " << dn << ", '" << datetext(dn, true) << "');\n";
  }
  ks << "/\n";
  e2e::run mr = d.sqlite("model.db", qs.str(), "m");
  ASSERT_EQ(mr.status, 0) << mr.err;
  e2e::runopts so = d.opts("start");
  so.joinerr = true;
  e2e::spit(d.db + "/start.sql", ks.str());
  e2e::run sr = e2e::runprog({"SQL", "start.sql"}, so);
  ASSERT_EQ(sr.status, 0) << sr.out;
  int failures = 0;
  // 310 operations make twelve batches of 25 and one of 10. The loop ends at the first failure,
  // since the two databases may differ from then on and later batches would only repeat it.
  for (int done = 0, batch = 0; done < total && failures == 0; done += BATCH, ++batch) {
    runbatch(d, g, seed, batch, std::min(BATCH, total - done), failures);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
