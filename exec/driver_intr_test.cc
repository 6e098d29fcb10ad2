// Ctrl-C during a running query: SQL on a pseudo-terminal runs a long join
// with a subquery and a record set; the interrupt ends the statement, and
// every work file the query had made is gone before the next prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/progs.h"
#include "tests/support/pty.h"

namespace {

using e2e::names;

// A database of two record types in a fresh case directory: a (3000
// records, n = id % 50) and b (500 records, n = id % 50, an index on n).
struct intrdb : e2e::casedir {
  intrdb() : casedir("ki") {}
  // kaldo create and both loads; the log of a failure in *why.
  bool build(std::string* why) const {
    std::string x, y;
    for (int i = 1; i <= 3000; ++i) x += std::to_string(i) + '|' + std::to_string(i % 50) + "|\n";
    for (int i = 1; i <= 500; ++i) y += std::to_string(i) + '|' + std::to_string(i % 50) + "|\n";
    for (const e2e::run& r : {create("record a 4000\n    id LONG key\n    n INTEGER\n"
                                     "record b 4000\n    id LONG key\n    n INTEGER\nindex b n\n"),
                              load("a", "id|n|", x), load("b", "id|n|", y)})
      if (r.status != 0) {
        *why = r.out + r.err;
        return false;
      }
    return true;
  }
  // SQL on a new terminal, in the database directory.
  bool start(e2e::ptyrun& r) const {
    e2e::envlist env = e2e::cleanenv(top, db, tmp);
    e2e::setting(env, "TERM=dumb");
    return r.start(e2e::bindir() + "/SQL", {"SQL"}, db, env);
  }
};

TEST(Interrupt, CtrlCInAQueryLeavesNoWorkFile) {
  intrdb d;
  std::string why;
  ASSERT_TRUE(d.build(&why)) << why;
  const std::string& tmp = d.tmp;

  {
    e2e::ptyrun r;
    ASSERT_TRUE(d.start(r));
    ASSERT_TRUE(r.expect("sql> ", 20000)) << r.out;
    std::set<std::string> before = names(tmp);
    // Every a with every b: long enough to be interrupted; the subquery's
    // result file and b's record set exist while it runs.
    r.send("select a.id from a, b where [b.n = 3 or b.n >= 4] and a.n + b.n > 0 and "
           "a.id ^= select id from b where n = 7;/\n");
    std::set<std::string> during;
    for (int i = 0; i < 200 && during.size() < before.size() + 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      during = names(tmp);
    }
    ASSERT_GE(during.size(), before.size() + 2) << "the query's work files never appeared";
    r.send("\x03");
    ASSERT_TRUE(r.expect("Interrupt!", 20000)) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
    ASSERT_TRUE(r.expect("sql> ", 20000));
    std::set<std::string> after = names(tmp);
    for (const std::string& f : during)
      if (!before.count(f)) {
        EXPECT_EQ(after.count(f), 0u) << f << " survived the interrupt";
      }
    r.send("end\n");
    EXPECT_EQ(r.wait(), 0) << r.out;
  }
  EXPECT_TRUE(names(tmp).empty());
}

// A Ctrl-C that stops a subquery's sort while an outer selection is
// running ends that statement and leaves Ctrl-C working as before for the
// next one: a long join is interrupted at once, printing no result.
TEST(Interrupt, CtrlCInANestedSortLeavesTheNextStatementInterruptible) {
  intrdb d;
  std::string why;
  ASSERT_TRUE(d.build(&why)) << why;
  e2e::ptyrun r;
  ASSERT_TRUE(d.start(r));
  ASSERT_TRUE(r.expect("sql> ", 20000)) << r.out;
  std::set<std::string> before = names(d.tmp);
  // The record selection of a runs a correlated subquery, and its sort
  // with duplicates removed, for every record of a.
  r.send("select count(*) from a, b where a.n >= 0 and [b.id in select c.id from b c where c.n = a.n]/\n");
  for (int i = 0; i < 400 && names(d.tmp).size() < before.size() + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(names(d.tmp).size(), before.size() + 2) << "the subquery's work files never appeared";
  r.send("\x03");
  ASSERT_TRUE(r.expect("Interrupt!", 60000)) << r.out;
  ASSERT_TRUE(r.expect("sql> ", 20000)) << r.out;
  const size_t mark = r.seen;  // behind the prompt after the interrupt

  // Every a with every a, many seconds unless interrupted: the one row,
  // 6000, comes from the last pair.
  r.send("select x.id + y.id from a x, a y where x.n + y.n = -1 or [x.id = 3000 and y.id = 3000]/\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  r.send("\x03");
  ASSERT_TRUE(r.expect("Interrupt!", 120000)) << r.out.substr(mark);
  ASSERT_TRUE(r.expect("sql> ", 20000)) << r.out.substr(mark);
  EXPECT_EQ(r.out.find("6000", mark), std::string::npos) << "the join ran to its end:\n" << r.out.substr(mark);
  r.send("end\n");
  EXPECT_EQ(r.wait(), 0) << r.out.substr(mark);
}

}  // namespace
