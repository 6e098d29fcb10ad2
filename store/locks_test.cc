// The database lock: startrans retries a refused lock and gives up after
// 600 tries; the hooks grant everything; patpos finds pattern characters.
#include "store/locks.h"

#include <gtest/gtest.h>

#include "store/storetest.h"
#include "support/patterns.h"

using namespace storetest;

namespace {
int refusals = 0;  // tries still to refuse
int tries = 0;
int waits = 0;
// The post-decrement counts the refusals down: with refusals at 3 the calls return 1, 1, 1, then
// 0, and every later call grants too.
int busyhook(int16_t) {
  ++tries;
  return refusals-- > 0 ? 1 : 0;
}
void nowait() { ++waits; }

// With lkdbget_hook null, upbegin reaches lkdbget itself through startrans, so each take is paired
// with its release before the next.
TEST(Locks, HooksGrantEverything) {
  EXPECT_EQ(lkquery(), 0);
  EXPECT_EQ(lkdbget(1), 0);
  EXPECT_EQ(lkdbrel(1), 0);
  EXPECT_EQ(lkrtget(1), 0);
  EXPECT_EQ(lkrtrel(1), 0);
  EXPECT_EQ(lkrtend(1), 0);
  EXPECT_EQ(upbegin(1), 0);
  EXPECT_EQ(upend(1), 0);
}

TEST(Locks, StartransRetriesOncePerSecond) {
  scratchdb db("record a 1\n x INTEGER\n");
  lkdbget_hook = busyhook;
  lkwait = nowait;
  // A lock refused k times costs k + 1 tries and k waits; 599 is the most refusals LKTRIES allows,
  // the 600th try succeeding.
  struct { int refuse; int tries; int waits; } cases[] = {{0, 1, 0}, {3, 4, 3}, {599, 600, 599}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refuse);
    refusals = c.refuse;
    tries = waits = 0;
    EXPECT_EQ(startrans(), 0);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(endtrans(), 0);
  }
  // One refusal more uses up every try. The exit happens in a child process, so only the log file
  // shows the parent what was reported.
  refusals = 600;
  EXPECT_EXIT(startrans(), ::testing::ExitedWithCode(99), "internal system error");
  std::string log = slurp(db.path("errlog"));
  EXPECT_NE(log.find("Status: -1\n"), std::string::npos);
  EXPECT_NE(log.find("Notes: startrans\n"), std::string::npos);
  lkdbget_hook = nullptr;
}

TEST(Patpos, FindsTheFirstPatternCharacterOfStrings) {
  scratchdb db("record a 1\n s STRING 5\n n INTEGER\n");
  // want is the 1-based position, 0 for none: "ab?" has its '?' at index 2, hence 3.
  struct { int16_t f; const char* v; int want; } cases[] = {
      {1, "abc", 0},  {1, "*bc", 1}, {1, "ab?", 3}, {1, "a[b]", 2},
      {1, "abcd*", 5}, {1, "abcde*", 0},  // beyond the field's length
      {2, "*", 0},                          // not a STRING
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(patpos(c.f, c.v), c.want);
  }
}
}  // namespace
