// The fields command: one line per field with name, type name and length;
// combined fields are left out.
#include <gtest/gtest.h>

#include <string>

#include "include/types.h"
#include "language/resolve_testdb.h"
#include "loop/semcmds.h"

namespace {

// Covers both outcomes of describe: a listing on standard output for a known record type, and a
// message on standard error for a name that rtlookup rejects.
TEST(Fields, DescribesOneRecordType) {
  // The dept field stands among those of emp, and key is a combined field: neither may show up in
  // the listing. The last name fills the 44-character column exactly, so just the format's own
  // blank separates it from its type.
  tdbmake({"emp", "dept"}, {{"emp", "name", T_STRING, 20},
                            {"dept", "dno", T_INTEGER, 4},
                            {"emp", "salary", T_AMOUNT, 12},
                            {"emp", "hired", T_DATE, 8},
                            {"emp", "key", T_COMBINED, 22},
                            {"emp", "rate", T_DAMOUNT, 15},
                            {"emp", "at", T_TIME, 5},
                            {"emp", "ratio", T_FLOAT, 15},
                            {"emp", "empno", T_LONG, 9},
                            {"emp", "age", T_INTEGER, 3},
                            {"emp", "a_name_of_exactly_forty_four_characters_xxxx", T_STRING, 1}});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  describe("emp");
  // Differs from the stored name in case alone; the failed lookup returns before the heading is
  // printed, so standard output holds one heading.
  describe("Emp");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  tdbdone();
  // With tab stops every 8 columns, NAME and five tabs reach column 40 and five blanks make 45,
  // the width of a padded name plus one blank, so TYPE lines up. T_AMOUNT and T_DAMOUNT both print
  // as AMOUNT.
  EXPECT_EQ(out,
            "NAME\t\t\t\t\t     TYPE    LENGTH\n\n"
            "name                                         STRING  20\n"
            "salary                                       AMOUNT  12\n"
            "hired                                        DATE    8\n"
            "rate                                         AMOUNT  15\n"
            "at                                           TIME    5\n"
            "ratio                                        FLOAT   15\n"
            "empno                                        LONG    9\n"
            "age                                          INTEGER 3\n"
            "a_name_of_exactly_forty_four_characters_xxxx STRING  1\n");
  EXPECT_EQ(err, "Invalid record type: Emp\n");
}

}  // namespace
