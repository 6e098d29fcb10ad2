// Day numbers, date texts in the three orders, null tests and widths.
// include/types.h goes first: its X_OK would clash with the macro of
// <unistd.h>, which the test framework pulls in.
#include "include/types.h"
#include "support/dates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "include/le.h"

namespace {
// Sets the global date order for one scope. The destructor puts the old order back even when a
// failed ASSERT leaves the test early, so no order leaks into the next test.
struct order_guard {
  char saved[3];
  explicit order_guard(const char* o) {
    std::memcpy(saved, datetp, 3);
    // For a one-letter order such as "E", strncpy fills the second byte with zero. A two-letter
    // order fills both bytes, so the terminator has to be set separately.
    std::strncpy(datetp, o, 2);
    datetp[2] = '\0';
  }
  ~order_guard() { std::memcpy(datetp, saved, 3); }
};

std::string fmt(int16_t dn) {
  char out[8];
  fmtdate(dn, out);
  return std::string(out, 8);
}

TEST(Dates, KnownDayNumbers) {
  // A two-digit year 01 is 1901 (-32461), but 00 lies at the other end of the range: 32188, the
  // day after 12/31/2077 at 32187. Doubled separators and leading blanks in a field change
  // nothing.
  struct { const char* text; int16_t dn; } cases[] = {
      {"01/01/86", -1415},   {"06/23/86", -1242},  {"12/31/99", 3697},   {"01/01/80", -3607},
      {"02/29/84", -2087},   {"03/01/84", -2086},  {"01/01/01", -32461}, {"12/31/2077", 32187},
      {"01/01/00", 32188},   {"11/16/89", 0},      {"1.2.86", -1414},    {"1/2/86", -1414},
      {"01/01/1986", -1415}, {"1//2..86", -1414},  {" 6/ 23/ 86", -1242}, {"*", NULLDATE},
      {"**/**/**", NULLDATE},
  };
  order_guard g("AM");
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects 1, so a result that was never stored would show.
    int16_t dn = 1;
    ASSERT_EQ(prsdate(c.text, &dn), 0);
    EXPECT_EQ(dn, c.dn);
  }
}

TEST(Dates, Refused) {
  // The text 12/31/2078 is refused although year 00 continues after 2077. The eleven-digit fields
  // check that a number too large for an int is refused as well.
  const char* cases[] = {"02/30/86", "13/01/86", "2/29/85", "0/10/86",  "12/31/2078",
                         "-1/1/86",  "1/0/86",   "1/32/86", "1/2",      "1-2-86",
                         "",         "x/1/86",   "1 /2/86", "99999999999/1/86", "1/1/99999999999"};
  order_guard g("AM");
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    int16_t dn;
    EXPECT_EQ(prsdate(c, &dn), -1);
  }
}

TEST(Dates, MonthOutsideTableIsRefusedBeforeLookup) {
  for (int m : {-100000, -1, 0, 13, 14, 1000000}) {
    SCOPED_TRACE(m);
    EXPECT_EQ(mdy2day(m, 1, 86), NULLDATE);
  }
}

TEST(Dates, Year00FollowsYear2077) {
  EXPECT_EQ(mdy2day(1, 1, 0), mdy2day(12, 31, 177) + 1);
  int m, d, y;
  day2mdy(32188, &m, &d, &y);
  // Packs the three parts into one number: month 1, day 1, year 0 gives 10000 + 100 + 0.
  EXPECT_EQ(m * 10000 + d * 100 + y, 10100);
}

TEST(Dates, EveryDayRoundTrips) {
  // From 1 January 1901 (the year 1900 cannot be held) each day number
  // maps to a date that maps back to it, and consecutive day numbers are
  // consecutive calendar days.
  int pm = 0, pd = 0, py = 0;
  constexpr int32_t first = -32461;
  // The counter is wider than a day number, because an int16_t could never exceed 32767 and the
  // loop would not end.
  for (int32_t dn = first; dn <= 32767; ++dn) {
    int m, d, y;
    day2mdy(static_cast<int16_t>(dn), &m, &d, &y);
    ASSERT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31) << dn;
    ASSERT_EQ(mdy2day(m, d, y), dn) << m << "/" << d << "/" << y;
    if (dn > first && !(m == pm && d == pd + 1 && y == py)) {
      ASSERT_TRUE(d == 1 && (m == pm + 1 || (m == 1 && pm == 12))) << dn;
    }
    pm = m, pd = d, py = y;
  }
}

TEST(Dates, PrintedInEveryOrder) {
  // The unknown order XY behaves like AM. The year 2000 prints as 00, so a printed date need not
  // read back as the same day.
  struct { const char* order; const char* in; const char* out; } cases[] = {
      {"AM", "06/23/86", "06/23/86"}, {"E", "23/06/86", "23/06/86"},
      {"I", "86/06/23", "86/06/23"},  {"XY", "06/23/86", "06/23/86"},
      {"AM", "01/01/2000", "01/01/00"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.order) + " " + c.in);
    order_guard g(c.order);
    int16_t dn;
    ASSERT_EQ(prsdate(c.in, &dn), 0);
    EXPECT_EQ(fmt(dn), c.out);
  }
  // A fixed day number checks the order without prsdate, whose own mistake could otherwise cancel
  // one in fmtdate.
  order_guard g("I");
  EXPECT_EQ(fmt(-1242), "86/06/23");
  EXPECT_EQ(fmt(NULLDATE), "**/**/**");
}

TEST(Dates, NullValues) {
  unsigned char date[2];
  putw16(date, NULLDATE);
  EXPECT_EQ(isnull(date, T_DATE, 2), 1);
  // Day 0 is a real date, so zero bytes are null for the other types below but not for T_DATE.
  putw16(date, 0);
  EXPECT_EQ(isnull(date, T_DATE, 2), 0);
  unsigned char zeros[8] = {};
  unsigned char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (int16_t t : {T_INTEGER, T_LONG, T_AMOUNT, T_STRING, T_DAMOUNT, T_TIME, T_FLOAT}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(isnull(zeros, t, 8), 1);
    EXPECT_EQ(isnull(blanks, t, 8), 0);
  }
}

TEST(Dates, StorageWidths) {
  // Strings, combined values and the unknown types 9 and 0 take the given length, here 37; the
  // others have a fixed width.
  struct { int16_t typ; int16_t width; int16_t unknown; } cases[] = {
      {T_INTEGER, 2, 0}, {T_DATE, 2, 0},   {T_TIME, 2, 0},     {T_LONG, 4, 0},
      {T_AMOUNT, 4, 0},  {T_DAMOUNT, 8, 0}, {T_FLOAT, 8, 0},   {T_STRING, 37, 0},
      {T_COMBINED, 37, 0}, {9, 37, 1},     {0, 37, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.typ);
    // The start value -5 is neither flag value, so it shows that the flag is written for known
    // types too.
    int16_t unknown = -5;
    EXPECT_EQ(typwidth(c.typ, 37, &unknown), c.width);
    EXPECT_EQ(unknown, c.unknown);
  }
  EXPECT_EQ(typwidth(T_LONG, 0, nullptr), 4);
}
}  // namespace
