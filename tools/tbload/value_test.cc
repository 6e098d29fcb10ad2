// Text values into storage form, and rows split at the separator.
// The shared type header comes before gtest, whose system headers define
// an X_OK macro that would clash with its exit-status constant.
#include "include/le.h"
#include "include/types.h"
#include "support/dates.h"
#include "tools/tbload/tbload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <cstring>
#include <string>

namespace {
struct vcase {
  int16_t typ;
  int16_t width;
  const char* text;
  int rc;
  int64_t iv;  // integer types, DATE and TIME
  double dv;   // FLOAT and 8-byte AMOUNT
};

int64_t intof(int16_t typ, const unsigned char* b) {
  return (typ == T_LONG || typ == T_AMOUNT) ? getl32(b) : getw16(b);
}

TEST(Cvtval, NumbersDatesTimes) {
  const vcase cases[] = {
      // Every numeric text SQL writes: "%6d", "%9ld", amounts, "%15.5f".
      {T_INTEGER, 2, "     5", CV_OK, 5, 0},
      {T_INTEGER, 2, "  -32768 ", CV_OK, -32768, 0},
      {T_INTEGER, 2, "32767", CV_OK, 32767, 0},
      {T_INTEGER, 2, "32768", CV_RANGE, 0, 0},
      {T_INTEGER, 2, "-32769", CV_RANGE, 0, 0},
      {T_INTEGER, 2, "    12.99000", CV_OK, 12, 0},      // truncated toward zero
      {T_INTEGER, 2, "-12.99", CV_OK, -12, 0},
      {T_INTEGER, 2, "1e3", CV_OK, 1000, 0},
      {T_INTEGER, 2, "12a", CV_BAD, 0, 0},
      {T_INTEGER, 2, "- 1", CV_BAD, 0, 0},
      {T_INTEGER, 2, ".", CV_BAD, 0, 0},
      {T_LONG, 4, "  2147483647", CV_OK, 2147483647, 0},
      {T_LONG, 4, "-2147483648", CV_OK, INT32_MIN, 0},
      {T_LONG, 4, "2147483648", CV_RANGE, 0, 0},
      {T_LONG, 4, "99999999999999999999999", CV_RANGE, 0, 0},
      {T_LONG, 4, "+000000000000000000000042", CV_OK, 42, 0},
      {T_AMOUNT, 4, "       1234.56", CV_OK, 123456, 0},
      {T_AMOUNT, 4, "          -0.05", CV_OK, -5, 0},
      {T_AMOUNT, 4, "7", CV_OK, 700, 0},                 // an integer is whole units
      {T_AMOUNT, 4, "    0.28500", CV_OK, 29, 0},        // half away from zero, exactly
      {T_AMOUNT, 4, "   -0.28500", CV_OK, -29, 0},
      {T_AMOUNT, 4, "1.00499", CV_OK, 100, 0},
      {T_AMOUNT, 4, "21474836.47", CV_OK, INT32_MAX, 0},
      {T_AMOUNT, 4, "21474836.48", CV_RANGE, 0, 0},
      {T_AMOUNT, 4, ".5", CV_OK, 50, 0},
      {T_AMOUNT, 4, "5.", CV_OK, 500, 0},
      {T_TIME, 2, "09:05", CV_OK, 905, 0},
      {T_TIME, 2, " 24:60 ", CV_OK, 2460, 0},
      {T_TIME, 2, "25:00", CV_RANGE, 0, 0},
      {T_TIME, 2, "12:61", CV_RANGE, 0, 0},
      {T_TIME, 2, "1205", CV_BAD, 0, 0},
      {T_TIME, 2, "12:5x", CV_BAD, 0, 0},
      {T_DATE, 2, "06/23/86", CV_OK, -1242, 0},
      {T_DATE, 2, "06/23/1986", CV_OK, -1242, 0},
      {T_DATE, 2, "12/31/2077", CV_OK, 32187, 0},
      {T_DATE, 2, "**/**/**", CV_OK, NULLDATE, 0},
      {T_DATE, 2, "02/30/86", CV_BAD, 0, 0},
      {T_DATE, 2, "06/23/86x", CV_BAD, 0, 0},
      {T_DATE, 2, "  ", CV_OK, NULLDATE, 0},             // empty: the null date
      {T_INTEGER, 2, "", CV_OK, 0, 0},                   // empty: zero bytes
  };
  for (const vcase& c : cases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(c.typ) + " text \"" + c.text + "\"");
    unsigned char out[8];
    std::memset(out, 0x55, sizeof out);
    ASSERT_EQ(cvtval(c.text, std::strlen(c.text), c.typ, c.width, out), c.rc);
    if (c.rc == CV_OK) {
      EXPECT_EQ(intof(c.typ, out), c.iv);
    }
  }
}

TEST(Cvtval, Doubles) {
  const vcase cases[] = {
      {T_FLOAT, 8, "        3.14159", CV_OK, 0, 3.14159},
      {T_FLOAT, 8, "-2.5e-3", CV_OK, 0, -0.0025},
      {T_FLOAT, 8, "42", CV_OK, 0, 42.0},
      {T_FLOAT, 8, "1e999", CV_RANGE, 0, 0},
      {T_FLOAT, 8, "nan", CV_BAD, 0, 0},
      {T_FLOAT, 8, "0x10", CV_BAD, 0, 0},
      {T_DAMOUNT, 8, "         12.34", CV_OK, 0, 12.34},
      {T_DAMOUNT, 8, "    1.23456", CV_OK, 0, 1.23},
      {T_DAMOUNT, 8, "0.285", CV_OK, 0, 0.29},
      {T_DAMOUNT, 8, "-0.001", CV_OK, 0, 0.0},
  };
  for (const vcase& c : cases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(c.typ) + " text \"" + c.text + "\"");
    unsigned char out[8];
    ASSERT_EQ(cvtval(c.text, std::strlen(c.text), c.typ, c.width, out), c.rc);
    if (c.rc == CV_OK) {
      EXPECT_EQ(getf64(out), c.dv);
    }
  }
  // A value rounding to zero is stored as +0.0, which reads as null.
  unsigned char out[8];
  ASSERT_EQ(cvtval("-0.001", 6, T_DAMOUNT, 8, out), CV_OK);
  EXPECT_TRUE(isnull(out, T_DAMOUNT, 8));
}

TEST(Cvtval, Strings) {
  struct scase {
    const char* text;
    int rc;
    const char* stored;  // width 5, or null for all zero bytes
  };
  const scase cases[] = {
      {"abc", CV_OK, "abc  "},
      {"  ab   ", CV_OK, "  ab "},  // leading blanks kept, trailing ignored
      {"abcde", CV_OK, "abcde"},
      {"abcde     ", CV_OK, "abcde"},
      {"abcdef", CV_LONG, nullptr},
      {"", CV_OK, nullptr},
      {"     ", CV_OK, nullptr},  // only blanks: null
  };
  for (const scase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    unsigned char out[5];
    ASSERT_EQ(cvtval(c.text, std::strlen(c.text), T_STRING, 5, out), c.rc);
    if (c.rc != CV_OK) continue;
    if (c.stored != nullptr)
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), c.stored);
    else
      EXPECT_TRUE(isnull(out, T_STRING, 5));
  }
}

TEST(Cvtval, DateOrderFollowsDatetp) {
  char saved[3];
  std::memcpy(saved, datetp, 3);
  std::memcpy(datetp, "EM", 3);
  unsigned char out[2];
  ASSERT_EQ(cvtval("23/06/86", 8, T_DATE, 2, out), CV_OK);
  EXPECT_EQ(getw16(out), -1242);
  std::memcpy(datetp, saved, 3);
}

// The plain forms of integers and amounts are converted without the
// decimal; with an exponent the same text takes the general way, which
// must agree byte for byte.
TEST(Cvtval, PlainFormsAgreeWithTheGeneralConversion) {
  std::mt19937 rng(99u);
  const char* const fixed[] = {"0", "-0", "+7", "5.", ".5", "-.5", "0.005", "-0.005", "0.0049",
                               "21474836.47", "21474836.475", "-21474836.48", "2147483647",
                               "-2147483649", "32767", "-32768", "32768", "12.7", "-12.7",
                               "999999999999999", "000000000000000012"};
  std::vector<std::string> texts(std::begin(fixed), std::end(fixed));
  for (int i = 0; i < 3000; ++i) {
    std::string t = rng() % 4 == 0 ? "-" : "";
    int nint = static_cast<int>(rng() % 12), nfrac = static_cast<int>(rng() % 5);
    for (int k = 0; k < nint; ++k) t += static_cast<char>('0' + rng() % 10);
    if (nfrac > 0 || nint == 0) t += '.';
    for (int k = 0; k < nfrac || (nint == 0 && k == 0); ++k) t += static_cast<char>('0' + rng() % 10);
    texts.push_back(t);
  }
  for (int16_t typ : {T_INTEGER, T_LONG, T_AMOUNT}) {
    int16_t w = typ == T_INTEGER ? 2 : 4;
    for (const std::string& t : texts) {
      SCOPED_TRACE(t + " type " + std::to_string(typ));
      unsigned char a[4] = {}, b[4] = {};
      std::string g = t + "e0";
      ASSERT_EQ(cvtval(t.data(), t.size(), typ, w, a), cvtval(g.data(), g.size(), typ, w, b));
      EXPECT_EQ(std::memcmp(a, b, 4), 0);
    }
  }
}

// Dates in the plain form are converted without the general scan: every
// day, month and year written that way, around the edges of the calendar
// and of the plain form, in every DATETP order, gives what the general
// conversion gives.
TEST(Cvtval, PlainDatesAgreeWithTheGeneralConversion) {
  char saved[3];
  std::memcpy(saved, datetp, 3);
  std::vector<std::string> years;
  for (int y = 0; y <= 99; ++y) years.push_back((y < 10 ? "0" : "") + std::to_string(y));
  for (int y : {1898, 1899, 1900, 1901, 1902, 1903, 1904, 1905, 1995, 1996, 1997, 1999, 2000, 2001, 2072,
                2073, 2074, 2075, 2076, 2077, 2078, 2079, 2080, 2081})
    years.push_back(std::to_string(y));
  for (const char* o : {"AM", "EM", "IM"}) {
    std::memcpy(datetp, o, 3);
    for (const std::string& y : years)
      for (int m = 0; m <= 13; ++m)
        for (int d = 0; d <= 32; ++d) {
          std::string ms = (m < 10 && d % 2 ? "0" : "") + std::to_string(m);
          std::string ds = (d < 10 && m % 2 ? "0" : "") + std::to_string(d);
          const char sep = (d + m) % 3 == 0 ? '.' : '/';
          std::string t = o[0] == 'I' ? y + sep + ms + sep + ds
                        : o[0] == 'E' ? ds + sep + ms + sep + y
                                      : ms + sep + ds + sep + y;
          int16_t want = 0;
          const int wrc = prsdate(t.c_str(), &want) == 0 ? CV_OK : CV_BAD;
          unsigned char got[2] = {};
          ASSERT_EQ(cvtval(t.data(), t.size(), T_DATE, 2, got), wrc) << t << " " << o;
          if (wrc == CV_OK) {
            ASSERT_EQ(getw16(got), want) << t << " " << o;
          }
        }
  }
  std::memcpy(datetp, saved, 3);
}

TEST(Splitrow, Pieces) {
  struct rcase {
    const char* line;
    char sep;
    std::vector<std::string> want;
  };
  const rcase cases[] = {
      {"a|b|c", '|', {"a", "b", "c"}},
      {"a|b|", '|', {"a", "b"}},       // one trailing separator ends the row
      {"a||", '|', {"a", ""}},
      {"|", '|', {""}},
      {"", '|', {}},
      {"  1;x y;", ';', {"  1", "x y"}},
  };
  for (const rcase& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<piece> ps;
    splitrow(c.line, std::strlen(c.line), c.sep, ps);
    std::vector<std::string> got;
    for (const piece& p : ps) got.emplace_back(c.line + p.p_at, p.p_len);
    EXPECT_EQ(got, c.want);
  }
}
}  // namespace
