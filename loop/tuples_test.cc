// Rows of an insert of literal tuples, as the bulk loader reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "include/loopstate.h"
#include "include/types.h"
#include "loop/loop.h"
#include "loop/workarea.h"

namespace {

// Writes the tuples to a temporary file and reads them back from its start, since tupwrite leaves
// the position after the last row.
std::string rows(ltuple* lt) {
  FILE* f = tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(tupwrite(lt, f), 0);
  rewind(f);
  std::string text;
  int c;
  while ((c = getc(f)) != EOF) text += static_cast<char>(c);
  fclose(f);
  return text;
}

TEST(Tupwrite, OneRowPerTupleSeparatedBySepchar) {
  // tupwrite stores separators straight into outline, so the line buffers must be allocated and
  // filled first.
  wrksize();
  qreset();
  int32_t n = 5;
  char ab[] = "ab";
  char empty[] = "";
  int16_t tm = 905;
  double d = 1.5;
  int16_t day0 = 0;  // 16 November 1989
  constant cs[] = {{T_LONG, &n},  {T_STRING, ab},    {T_TIME, &tm},
                   {T_FLOAT, &d}, {T_STRING, empty}, {T_DATE, &day0}};
  // Both ends of a range are inclusive. The third tuple has no items and still yields an empty
  // line.
  clist cls[] = {{&cs[0], &cs[2]}, {&cs[3], &cs[5]}, {nullptr, nullptr}};
  struct sepcase {
    char sep;
    int32_t lines;
  };
  // The page length changes along with the separator, to show that neither 24 nor 0 lines per page
  // adds anything to the rows.
  for (sepcase sc : {sepcase{'|', 24}, sepcase{';', 0}}) {
    SCOPED_TRACE(sc.sep);
    sepchar = sc.sep;
    pagelines = sc.lines;
    ltuple lt{&cls[0], &cls[2]};
    std::string s(1, sc.sep);
    EXPECT_EQ(rows(&lt), "        5" + s + "ab" + s + "09:05\n" +
                            "        1.50000" + s + s + "11/16/1989\n" +
                            "\n");
  }
  // These globals outlive the test, and the next one expects '|'.
  sepchar = '|';
  pagelines = 24;
}

TEST(Tupwrite, EmptyItemWritesAnEmptyField) {
  wrksize();
  qreset();
  int32_t n = 10;
  char oslo[] = "Oslo";
  // The third initializer sets c_empty, which outranks the type: a T_DATE without a value is
  // written as nothing.
  constant cs[] = {{T_LONG, &n}, {T_STRING, nullptr, 1}, {T_STRING, oslo}, {T_DATE, nullptr, 1},
                   {T_STRING, nullptr, 1}};
  clist cls[] = {{&cs[0], &cs[2]}, {&cs[3], &cs[4]}};
  ltuple lt{&cls[0], &cls[1]};
  // Two empty items leave just the separator between them.
  EXPECT_EQ(rows(&lt), "       10||Oslo\n|\n");
}

}  // namespace
