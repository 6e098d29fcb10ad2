// Reading values back: the fields of a result file (readval) with its end
// of file, carried fields of an intermediate row (txtval), and the DATE
// forms of work files.
#include <gtest/gtest.h>

#include <cstring>

#include "exec/eval.h"
#include "exec/output.h"
#include "include/le.h"
#include "include/types.h"
#include "support/dates.h"

namespace {

FILE* memfile(const std::string& text) {
  FILE* fp = std::tmpfile();
  std::fputs(text.c_str(), fp);
  std::rewind(fp);
  return fp;
}

TEST(Readval, FieldsOfEveryType) {
  FILE* fp = memfile("     5\t   123456\t12/31/99\t         -0.05\tab  \t\t 1234.5\t09:05\t0.1\n");
  unsigned char v[8];
  char s[16];
  ASSERT_EQ(readval(fp, v, T_INTEGER), v);
  EXPECT_EQ(getw16(v), 5);
  EXPECT_EQ(rvterm, '\t');
  readval(fp, v, T_LONG);
  EXPECT_EQ(getl32(v), 123456);
  readval(fp, v, T_DATE);
  EXPECT_EQ(getw16(v), 3697);
  readval(fp, v, T_AMOUNT);
  EXPECT_EQ(getl32(v), -5);
  ASSERT_EQ(readval(fp, s, T_STRING, sizeof s), s);
  EXPECT_STREQ(s, "ab  ");
  readval(fp, s, T_STRING, sizeof s);  // an empty field
  EXPECT_STREQ(s, "");
  readval(fp, v, T_DAMOUNT);
  EXPECT_EQ(getf64(v), 1234.5);
  readval(fp, v, T_TIME);
  EXPECT_EQ(getw16(v), 905);
  readval(fp, v, T_FLOAT);
  EXPECT_EQ(getf64(v), 0.1);
  EXPECT_EQ(rvterm, '\n');
  // End of file: no value, and the stream can be read again after a rewind.
  EXPECT_TRUE(isnoval(readval(fp, v, T_INTEGER)));
  EXPECT_FALSE(std::feof(fp));
  std::rewind(fp);
  readval(fp, v, T_INTEGER);
  EXPECT_EQ(getw16(v), 5);
  std::fclose(fp);
}

TEST(Readval, LongStringIsCutToTheBuffer) {
  FILE* fp = memfile(std::string(40, 'x') + "\tnext\n");
  char s[8];
  readval(fp, s, T_STRING, sizeof s);
  EXPECT_STREQ(s, "xxxxxxx");
  readval(fp, s, T_STRING, sizeof s);
  EXPECT_STREQ(s, "next");
  std::fclose(fp);
}

TEST(Txtval, CarriedFieldsOfARow) {
  char row[] = "  -1\t   70000\t   12.345\tabc\t23:59\t";
  unsigned char v[8];
  EXPECT_EQ(getw16(txtval(row, T_INTEGER, v)), -1);
  EXPECT_EQ(getw16(txtval(row + 5, T_INTEGER, v)), 4464);  // low 16 bits of 70000
  EXPECT_EQ(getl32(txtval(row + 5, T_LONG, v)), 70000);
  EXPECT_EQ(getl32(txtval(row + 14, T_AMOUNT, v)), 1235);
  EXPECT_EQ(txtval(row + 24, T_STRING, v), row + 24);
  EXPECT_EQ(getw16(txtval(row + 28, T_TIME, v)), 2359);
}

// Dates in work files lose no year: the day number form, "*", and date
// texts with two- or four-digit years all read back.
TEST(Workdate, EveryForm) {
  struct dcase {
    const char* text;
    int16_t want;
  };
  int16_t y2005 = mdy2day(3, 4, 105);
  char four[DATE4TEXT + 1];
  fmtdate4(y2005, four);
  EXPECT_STREQ(four, "03/04/2005");
  const dcase cases[] = {
      {"   32187", 32187},
      {"  -32768", NULLDATE},
      {"**/**/**", NULLDATE},
      {"12/31/99\t", 3697},
      {"1.2.86", mdy2day(1, 2, 86)},
      {four, y2005},
  };
  for (const dcase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(workdate(c.text), c.want);
  }
}

TEST(Workdate, FourDigitYearsRoundTrip) {
  for (int dn : {-32400, -1415, 0, 3697, 3698, 32187, 32188, 32767}) {
    SCOPED_TRACE(dn);
    char text[DATE4TEXT + 1];
    fmtdate4(static_cast<int16_t>(dn), text);
    EXPECT_EQ(workdate(text), dn) << text;
  }
}

}  // namespace
