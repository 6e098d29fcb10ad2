// Value texts of every type, packing with page length 0, and the row forms
// of work files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstring>

#include "exec/evaltest.h"
#include "exec/output.h"
#include "include/le.h"
#include "include/loopstate.h"
#include "loop/workarea.h"
#include "support/dates.h"

using namespace evaltest;

namespace {

struct val {
  unsigned char b[32] = {};
};
val v16(int16_t x) { val v; putw16(v.b, x); return v; }
val v32(int32_t x) { val v; putl32(v.b, x); return v; }
val vd(double x) { val v; putf64(v.b, x); return v; }
val vs(const char* s) { val v; std::memcpy(v.b, s, std::strlen(s)); return v; }

// A day number as work files write it.
std::string day8(int16_t dn) {
  char b[16];
  std::snprintf(b, sizeof b, "%8d", dn);
  return b;
}

struct pcase {
  val v;
  int16_t type, len;
  const char* text;  // the line after placing the value at position 0
};

TEST(Putval, TextOfEveryType) {
  const pcase cases[] = {
      {v16(5), T_INTEGER, 0, "     5\t"},
      {v16(-32768), T_INTEGER, 0, "-32768\t"},
      {v32(-123), T_LONG, 0, "     -123\t"},
      {v16(3697), T_DATE, 0, "12/31/99\t"},
      {v16(NULLDATE), T_DATE, 0, "**/**/**\t"},
      {v32(-5), T_AMOUNT, 0, "          -0.05\t"},
      {v32(123456), T_AMOUNT, 0, "        1234.56\t"},
      {v32(-123456), T_AMOUNT, 0, "       -1234.56\t"},
      {v32(-100), T_AMOUNT, 0, "          -1.00\t"},
      {v32(INT32_MIN), T_AMOUNT, 0, "   -21474836.48\t"},
      {vs("ab"), T_STRING, 5, "ab\0\0\0\t"},
      {vd(12.5), T_DAMOUNT, 0, "          12.50\t"},
      {v16(905), T_TIME, 0, "09:05\t"},
      {vd(1.5), T_FLOAT, 0, "        1.50000\t"},
  };
  for (const pcase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    init();
    size_t n = c.type == T_STRING ? 6 : std::strlen(c.text);
    EXPECT_EQ(putval(c.v.b, 0, c.type, c.len), static_cast<int16_t>(taken(c.type, c.len)));
    EXPECT_EQ(line(), std::string(c.text, n));
  }
}

TEST(Putval, PositionsAndUsedLength) {
  init();
  val a = v16(7), b = v32(8);
  EXPECT_EQ(putval(b.b, 10, T_LONG, 0), 20);
  EXPECT_EQ(putval(a.b, 0, T_INTEGER, 0), 7);  // an earlier position keeps the used length
  EXPECT_EQ(outlen, 20);
  EXPECT_EQ(line(), "     7\t\t\t\t        8\t");
}

TEST(Putval, PageLengthZeroPacks) {
  init();
  pagelines = 0;
  val a = v16(5), e = vs(""), s = vs("xy"), b = v16(-3);
  putval(a.b, 30, T_INTEGER, 0);
  putval(e.b, 50, T_STRING, 4);  // an empty string takes one position
  putval(s.b, 60, T_STRING, 4);
  putval(b.b, 90, T_INTEGER, 0);
  EXPECT_EQ(line(), std::string("     5\t\txy\0\0\t    -3\t", 20));
}

TEST(Putval, RowFormsOfWorkFiles) {
  int16_t y2005 = mdy2day(3, 4, 105);
  val d = v16(y2005), f = vd(0.1), pad = vs("ab   "), blank = vs("     "), null = vs(""), i = v16(5);

  init();
  pagelines = 0;
  rowform = RF_INTER;  // positions kept, dates as day numbers
  putval(i.b, 9, T_INTEGER, 0);
  putval(d.b, 0, T_DATE, 0);
  EXPECT_EQ(line(), day8(y2005) + "\t     5\t");

  init();
  rowform = RF_RESULT;  // packed, all digits, strings up to their end
  putval(d.b, 40, T_DATE, 0);
  putval(f.b, 40, T_FLOAT, 0);
  putval(pad.b, 40, T_STRING, 5);
  putval(blank.b, 40, T_STRING, 5);
  putval(null.b, 40, T_STRING, 5);
  putval(i.b, 40, T_INTEGER, 0);
  EXPECT_EQ(line(), day8(y2005) + "\t0.10000000000000001\tab\t \t\t     5\t");

  init();
  rowform = RF_LOAD;  // dates with four-digit years for the loader
  putval(d.b, 0, T_DATE, 0);
  putval(i.b, 0, T_INTEGER, 0);
  EXPECT_EQ(line(), "03/04/2005\t     5\t");
}

// The number texts are written without printf: they must be printf's,
// byte for byte, over the whole range of every type (packed, so that a
// text wider than its column shows whole).
TEST(Putval, NumberTextsAreThePrintfTexts) {
  const int32_t longs[] = {0, 1, -1, 9, -9, 10, -10, 99, -99, 100, -100, 101, -101, 999, 12345,
                           -123456, 99999999, 999999999, -99999999, -999999999, INT32_MAX, INT32_MIN,
                           INT32_MIN + 1, 1000000000, -1000000000};
  char want[64];
  for (int32_t x : longs) {
    SCOPED_TRACE(testing::Message() << "value " << x);
    val l = v32(x), a = v32(x), i = v16(static_cast<int16_t>(x)), t = v16(static_cast<int16_t>(x % 4000));
    init();
    rowform = RF_RESULT;
    putval(l.b, 0, T_LONG, 0);
    std::snprintf(want, sizeof want, "%9ld\t", static_cast<long>(x));
    EXPECT_EQ(line(), want);

    init();
    rowform = RF_RESULT;
    putval(a.b, 0, T_AMOUNT, 0);
    int64_t m = x < 0 ? -int64_t(x) : x;
    std::snprintf(want, sizeof want, "%12ld.%.2ld\t", static_cast<long>((x < 0 ? -1 : 1) * (m / 100)),
                  static_cast<long>(m % 100));
    if (x < 0 && m / 100 == 0) want[10] = '-';
    EXPECT_EQ(line(), want);

    for (int16_t f : {RF_RESULT, RF_INTER}) {
      init();
      rowform = f;
      pagelines = 0;
      putval(i.b, 0, T_INTEGER, 0);
      std::snprintf(want, sizeof want, "%6d\t", getw16(i.b));
      EXPECT_EQ(line(), want);
      init();
      rowform = f;
      pagelines = 0;
      putval(i.b, 0, T_DATE, 0);
      std::snprintf(want, sizeof want, "%8d\t", getw16(i.b));
      EXPECT_EQ(line(), want);
    }

    // Values at fixed positions (intermediate rows) are the same texts,
    // placed over the TABs of the line; the used length is the position
    // after the value's place.
    for (int16_t type : {T_INTEGER, T_LONG, T_AMOUNT}) {
      SCOPED_TRACE(testing::Message() << "type " << type);
      init();
      rowform = RF_RESULT;
      putval(type == T_INTEGER ? i.b : l.b, 0, type, 0);
      std::string text = line().substr(0, line().size() - 1);
      init();
      rowform = RF_INTER;
      constexpr int16_t POS = 3;
      EXPECT_EQ(putval(type == T_INTEGER ? i.b : l.b, POS, type, 0), POS + taken(type, 0));
      std::string placed = std::string(POS, '\t') + text + std::string(40, '\t');
      EXPECT_EQ(std::string(outline, placed.size()), placed);
      EXPECT_EQ(outlen, POS + taken(type, 0));
    }

    init();
    rowform = RF_RESULT;
    putval(t.b, 0, T_TIME, 0);
    int16_t tv = getw16(t.b);
    std::snprintf(want, sizeof want, "%.2d:%.2d\t", tv / 100, tv % 100);
    EXPECT_EQ(line(), want);
  }
}

TEST(Putval, FourDigitYearsInEveryDateOrder) {
  const int16_t days[] = {-32000, -3607, -1415, -1, 0, 1, 3697, 12000, 32187};
  char want[32];
  for (const char* order : {"AM", "EM", "IM"}) {
    for (int16_t dn : days) {
      SCOPED_TRACE(testing::Message() << order << " day " << dn);
      int m = 0, d = 0, y = 0;
      day2mdy(dn, &m, &d, &y);
      init();
      std::memcpy(datetp, order, 2);
      rowform = RF_LOAD;
      val v = v16(dn);
      putval(v.b, 0, T_DATE, 0);
      if (order[0] == 'E')
        std::snprintf(want, sizeof want, "%.2d/%.2d/%.4d\t", d, m, 1900 + y);
      else if (order[0] == 'I')
        std::snprintf(want, sizeof want, "%.4d/%.2d/%.2d\t", 1900 + y, m, d);
      else
        std::snprintf(want, sizeof want, "%.2d/%.2d/%.4d\t", m, d, 1900 + y);
      EXPECT_EQ(line(), want);
    }
  }
  std::memcpy(datetp, "AM", 2);
}

// Shown dates are fmtdate's texts for every day number, in every date
// order, also when the order changes between two rows of the same date,
// packed or not.
TEST(Putval, ShownDatesAreTheDateTexts) {
  // The last days first: the rows before a change of order ended there.
  std::vector<int16_t> days;
  for (int32_t d = INT16_MAX - 5000; d <= INT16_MAX; ++d) days.push_back(static_cast<int16_t>(d));
  for (int32_t d = INT16_MIN; d <= INT16_MAX; ++d) days.push_back(static_cast<int16_t>(d));
  init();
  int round = 0;
  for (const char* order : {"AM", "EM", "IM", "AM", "XM", "EM"}) {
    SCOPED_TRACE(order);
    std::memcpy(datetp, order, 2);
    pagelines = round++ % 2 ? 0 : 24;  // packed or at its position
    int bad = 0;
    for (int16_t dn : days) {
      char want[DATETEXT + 1];
      fmtdate(dn, want);
      val v = v16(dn);
      rowform = RF_SHOW;
      putval(v.b, 0, T_DATE, 0);
      if (std::memcmp(outline, want, DATETEXT) != 0 || outline[DATETEXT] != '\t') {
        if (++bad <= 3) ADD_FAILURE() << "day " << dn << ": " << std::string(outline, DATETEXT + 1);
      }
      lineclear();
    }
    EXPECT_EQ(bad, 0);
  }
  std::memcpy(datetp, "AM", 2);
}

TEST(Putval, NothingBeyondTheLineBuffer) {
  init(32);
  val s = vs("abcdefghij"), n = v16(1);
  putval(s.b, 25, T_STRING, 10);
  EXPECT_EQ(outlen, 31);
  putval(n.b, 400, T_INTEGER, 0);
  EXPECT_EQ(outlen, 31);
  EXPECT_EQ(std::string(outline + 25, 6), "abcdef");
}

}  // namespace
