// The access paths of the record search observed in-process: statements
// parsed and run as the statement loop runs them, against a database made
// by kaldo create and loaded by TBLOAD, with record selection's counters
// (method, records examined, calls) and the record sets built read after
// each statement.
#include "include/types.h"  // before gtest: its headers define X_OK
#include "include/dict.h"
#include "include/loopstate.h"
#include "include/tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "btree/btree.h"
#include "exec/exec.h"
#include "language/parse.h"
#include "loop/loop.h"
#include "loop/workarea.h"
#include "store/dbopen.h"
#include "store/select.h"

namespace fs = std::filesystem;

namespace {

constexpr int NCUST = 40, NORD = 200;
constexpr int BIGCUST = 120;  // orders of customer 1: more than half of them
const char* kCities[] = {"Oslo", "Bergen", "Kiel", "Rome"};

struct order {
  long no, cust;
  int qty, otime;
};

order orderof(int i) {
  return order{1000L + i, i <= BIGCUST ? 1L : 2L + (i - BIGCUST - 1) % (NCUST - 1), i % 10,
               (i % 24) * 100 + (i * 7) % 60};
}

std::string bindir() {
  const char* b = std::getenv("KALDO_BIN");
  return b != nullptr ? b : KALDO_BIN_DIR;
}

class Paths : public testing::Test {
 protected:
  static inline std::string dir;

  static void SetUpTestSuite() {
    char t[] = "/tmp/kpXXXXXX";
    dir = mkdtemp(t);
    fs::create_directory(dir + "/db");
    fs::create_directory(dir + "/t");
    std::ofstream(dir + "/schema") << "record customer 100\n"
                                      "    cust_no LONG key\n"
                                      "    name STRING 10\n"
                                      "    city STRING 8\n"
                                      "record orders 400\n"
                                      "    ord_no LONG key\n"
                                      "    cust_no LONG link customer\n"
                                      "    qty INTEGER\n"
                                      "    otime TIME\n"
                                      "index orders qty, otime desc\n";
    std::ofstream c(dir + "/c.dat");
    for (int i = 1; i <= NCUST; ++i) c << i << "|C" << i << '|' << kCities[i % 4] << "|\n";
    c.close();
    std::ofstream o(dir + "/o.dat");
    for (int i = 1; i <= NORD; ++i) {
      order r = orderof(i);
      char t[32];
      std::snprintf(t, sizeof t, "%02d:%02d", r.otime / 100, r.otime % 100);
      o << r.no << '|' << r.cust << '|' << r.qty << '|' << t << "|\n";
    }
    o.close();
    std::ofstream(dir + "/c.fields") << "cust_no|name|city|";
    std::ofstream(dir + "/o.fields") << "ord_no|cust_no|qty|otime|";
    std::string env = "cd '" + dir + "/db' && env -i PATH='" + bindir() + ":/usr/bin:/bin' DBPATH='" + dir +
                      "/db' KALDOTMP='" + dir + "/t' ";
    std::string cmd = env + "kaldo create ../schema >../log 2>&1 && " + env +
                      "TBLOAD -n file.db customer ../c.dat ../c.fields t >>../log 2>&1 && " + env +
                      "TBLOAD -n file.db orders ../o.dat ../o.fields t >>../log 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      std::ifstream log(dir + "/log");
      std::stringstream text;
      text << log.rdbuf();
      FAIL() << cmd << "\n" << text.str();
    }
    setenv("DBPATH", (dir + "/db").c_str(), 1);
    setenv("KALDOTMP", (dir + "/t").c_str(), 1);
    unsetenv("DBNAME");
    ASSERT_EQ(chdir((dir + "/db").c_str()), 0);
    dbopen_index = btdbopen;
    dbopen("file.db", DB_RTNAMES);
    wrksize();
    privmask = 15;
    pagelines = 0;
    sepchar = '|';
    batch = 1;
    inscript = 1;
  }

  static void TearDownTestSuite() { fs::remove_all(dir); }

  // Runs one statement; its rows, one per line.
  std::string run(const std::string& text) {
    qreset();
    while (sqlpopback() != -1) {
    }
    std::string input = text + "/\n";
    FILE* in = fmemopen(input.data(), input.size(), "r");
    infp = in;
    testing::internal::CaptureStderr();
    int r = sqlparse();
    FILE* out = std::tmpfile();
    outfp = out;
    selexamined = 0;
    selcalls = 0;
    setsbuilt = 0;
    dispatch(r);
    err = testing::internal::GetCapturedStderr();
    while (sqlpopback() != -1) {
    }
    std::fclose(in);
    std::fflush(out);
    std::rewind(out);
    std::string rows;
    for (int ch; (ch = std::fgetc(out)) != EOF;) rows += static_cast<char>(ch);
    std::fclose(out);
    outfp = stdout;
    left.clear();
    for (const auto& e : fs::directory_iterator(dir + "/t")) left += e.path().filename().string() + " ";
    return rows;
  }
  std::string err, left;

  static int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }
};

int countif(bool (*pred)(const order&)) {
  int n = 0;
  for (int i = 1; i <= NORD; ++i) n += pred(orderof(i)) ? 1 : 0;
  return n;
}

TEST_F(Paths, EachSingleTablePathIsTakenWhereItApplies) {
  struct tcase {
    const char* stmt;
    int rows;
    int16_t method;   // of the last selection
    int64_t examined; // records handed to the test, -1: at most `rows`
  };
  int q3 = countif([](const order& o) { return o.qty == 3; });
  int q24 = countif([](const order& o) { return o.qty >= 2 && o.qty <= 4; });
  int q3late = countif([](const order& o) { return o.qty == 3 && o.otime > 1200; });
  int c2 = countif([](const order& o) { return o.cust == 2; });
  const tcase cases[] = {
      {"select name from customer where cust_no = 7", 1, SM_KEY, -1},
      {"select ord_no from orders where ord_no = 1100", 1, SM_KEY, -1},
      {"select ord_no from orders where qty = 3", q3, SM_INDEX, q3},
      {"select ord_no from orders where qty between 2 and 4", q24, SM_INDEX, q24},
      {"select ord_no from orders where 4 >= qty and qty >= 2", q24, SM_INDEX, q24},
      {"select ord_no from orders where qty = 3 and otime > 12:00", q3late, SM_INDEX, q3},
      {"select name from customer where city = 'Kiel'", NCUST / 4, SM_SCAN, NCUST},
      // The member chain of an owner with at most half of the records ...
      {"select ord_no from orders where cust_no = 2", c2, SM_LINK, c2},
      // ... and not of one with more: the scan is cheaper.
      {"select ord_no from orders where cust_no = 1", BIGCUST, SM_SCAN, NORD},
      {"select ord_no from orders where cust_no = 77", 0, SM_NONE, 0},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.stmt);
    std::string rows = run(c.stmt);
    EXPECT_EQ(lines(rows), c.rows) << err;
    EXPECT_EQ(selmethod, c.method);
    if (c.examined >= 0)
      EXPECT_EQ(selexamined, c.examined);
    else
      EXPECT_LE(selexamined, c.rows);
    EXPECT_EQ(left, "");
  }
}

TEST_F(Paths, RecordSetsForOrAndAndAndFilters) {
  int q14 = countif([](const order& o) { return o.qty == 1 || o.qty == 4; });
  int q3low = countif([](const order& o) { return o.qty == 3 && o.no < 1100; });
  int q3odd = countif([](const order& o) { return o.qty == 3 && o.no * 2 > 2150; });
  int q3 = countif([](const order& o) { return o.qty == 3; });

  // One set, the union of two index selections.
  EXPECT_EQ(lines(run("select ord_no from orders where qty = 1 or qty = 4")), q14);
  EXPECT_EQ(setsbuilt, 1);
  EXPECT_EQ(selcalls, 2);
  EXPECT_EQ(selexamined, q14);

  // Both comparisons go to one selection as search arguments.
  EXPECT_EQ(lines(run("select ord_no from orders where qty = 3 and ord_no < 1100")), q3low);
  EXPECT_EQ(selcalls, 1);
  EXPECT_EQ(setsbuilt, 0);

  // A comparison that no path serves filters the set of the other.
  EXPECT_EQ(lines(run("select ord_no from orders where qty = 3 and ord_no * 2 > 2150")), q3odd);
  EXPECT_EQ(selcalls, 1);
  EXPECT_EQ(selexamined, q3);
  EXPECT_GE(setsbuilt, 1);
  EXPECT_EQ(left, "");
}

TEST_F(Paths, JoinsReachTheInnerTableDirectly) {
  // Customers of Oslo drive (scanned); their orders come through the
  // member chain of each, every order examined once.
  std::set<long> oslo;
  for (int i = 1; i <= NCUST; ++i)
    if (i % 4 == 0) oslo.insert(i);
  int joined = 0;
  for (int i = 1; i <= NORD; ++i) joined += oslo.count(orderof(i).cust) ? 1 : 0;
  for (const char* stmt :
       {"select name, ord_no from customer, orders where customer.cust_no = orders.cust_no and city = 'Oslo'",
        "select name, ord_no from orders, customer where city = 'Oslo' and orders.cust_no = customer.cust_no"}) {
    SCOPED_TRACE(stmt);
    EXPECT_EQ(lines(run(stmt)), joined) << err;
    EXPECT_EQ(selexamined, NCUST + joined);
  }
  // An order reaches its customer through the link: one record each.
  EXPECT_EQ(lines(run("select ord_no, name from orders, customer where orders.cust_no = customer.cust_no and "
                      "qty = 3")),
            countif([](const order& o) { return o.qty == 3; }));
}

TEST_F(Paths, SubqueryValueListsAndEmptySubqueries) {
  std::set<long> custs;
  int q9 = 0;
  for (int i = 1; i <= NORD; ++i)
    if (orderof(i).qty == 9) {
      custs.insert(orderof(i).cust);
      ++q9;
    }
  // Duplicate values are looked up once: each customer is found once by key.
  EXPECT_EQ(lines(run("select name from customer where cust_no = select cust_no from orders where qty = 9;")),
            static_cast<int>(custs.size()))
      << err;
  EXPECT_EQ(selexamined, q9 + static_cast<int64_t>(custs.size()));
  EXPECT_GE(setsbuilt, 1);

  // Compared with no value: strict comparisons and equality hold for no
  // record and need no selection; the others hold for all.
  struct ecase {
    const char* op;
    int rows;
  };
  for (const ecase& e : {ecase{"<", 0}, ecase{">", 0}, ecase{"=", 0}, ecase{"<=", NORD}, ecase{">=", NORD},
                         ecase{"^=", NORD}}) {
    std::string stmt = std::string("select ord_no from orders where ord_no ") + e.op +
                       " select ord_no from orders where qty = 99;";
    SCOPED_TRACE(stmt);
    EXPECT_EQ(lines(run(stmt)), e.rows) << err;
    EXPECT_EQ(left, "");
  }
}

}  // namespace

namespace {

TEST_F(Paths, SearchArgumentValuesTakeTheFieldsForm) {
  // customer: cust_no 1, name 2 (STRING 10), city 3; orders: ord_no 4 ... qty 6.
  struct scase {
    const char* value;
    int16_t valdata;
    std::string stored;  // the value as the argument holds it, NUL included
  };
  const scase cases[] = {
      {"ab", 0, std::string("ab        ") + '\0'},   // padded to the field's length
      {"a*", 0, std::string("a*") + '\0'},          // a pattern stays as it is
      {"", 0, std::string(10, '\0')},               // the null string
      {"abcdefghijkl", 0, std::string("abcdefghijkl") + '\0'},
      {"ab", 1, std::string("ab") + '\0'},          // data, compared as evaluation does
  };
  for (const scase& c : cases) {
    SCOPED_TRACE(c.value);
    tabent t{};
    t.t_rt = 1;
    ASSERT_EQ(addsarg(2, c.value, OP_EQ, &t, c.valdata), 0);
    ASSERT_EQ(t.t_nsarg, 1);
    EXPECT_EQ(std::string(static_cast<const char*>(t.t_sargs[0].value), c.stored.size()), c.stored);
    EXPECT_EQ(t.t_sargs[0].valdata, c.valdata);
    sargfree(&t);
  }

  // Two bounds of one field become one range; an equality then replaces it.
  tabent t{};
  t.t_rt = 2;
  unsigned char lo[2] = {2, 0}, hi[2] = {5, 0}, eq[2] = {3, 0};
  ASSERT_EQ(addsarg(6, lo, OP_GT, &t), 0);
  ASSERT_EQ(addsarg(6, hi, OP_LT, &t), 0);
  ASSERT_EQ(t.t_nsarg, 1);
  EXPECT_NE(t.t_sargs[0].high, nullptr);
  ASSERT_EQ(addsarg(6, eq, OP_EQ, &t), 0);
  ASSERT_EQ(t.t_nsarg, 1);
  EXPECT_EQ(t.t_sargs[0].op, OP_EQ);
  EXPECT_EQ(t.t_sargs[0].high, nullptr);
  // Refusals leave the list as it is.
  EXPECT_EQ(addsarg(0, eq, OP_EQ, &t), -1);
  EXPECT_EQ(addsarg(6, nullptr, OP_EQ, &t), -2);
  EXPECT_EQ(addsarg(6, eq, OP_AND, &t), -3);
  EXPECT_EQ(t.t_nsarg, 1);
  sargfree(&t);
}

}  // namespace
