// The command line of TBLOAD.
#include <gtest/gtest.h>

#include <vector>

#include "tools/tbload/tbload.h"

namespace {
// Runs each row of one table through tbparse; accepted rows share the same four names, so those
// are compared with fixed strings.
TEST(Tbparse, Forms) {
  struct acase {
    std::vector<const char*> argv;
    // When this is -1, the mode, sep and log of the row are fillers that are not compared.
    int rc;
    tbmode mode;
    char sep;
    const char* log;
  };
  const acase cases[] = {
      {{"TBLOAD", "-n", "file.db", "emp", "d", "f", "SQL:", "insert", "into", "emp"}, 0, TB_INSERT,
       '|', "SQL: insert into emp"},
      {{"TBLOAD", "-U", "-s;", "file.db", "emp", "d", "f", "SQL: update emp"}, 0, TB_UPDATE, ';',
       "SQL: update emp"},
      {{"TBLOAD", "-n", "file.db", "emp", "d", "f"}, 0, TB_INSERT, '|', ""},
      {{"TBLOAD"}, -1, TB_INSERT, '|', ""},
      {{"TBLOAD", "-x", "file.db", "emp", "d", "f"}, -1, TB_INSERT, '|', ""},
      {{"TBLOAD", "-n", "file.db", "emp", "d"}, -1, TB_INSERT, '|', ""},
      {{"TBLOAD", "-n", "-s", "file.db", "emp", "d", "f"}, -1, TB_INSERT, '|', ""},
      {{"TBLOAD", "-n", "-s;;", "file.db", "emp", "d", "f"}, -1, TB_INSERT, '|', ""},
      {{"TBLOAD", "-n", "", "emp", "d", "f"}, -1, TB_INSERT, '|', ""},
  };
  for (const acase& c : cases) {
    // The row holding just the program name has no argv[1] to read.
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
    tbargs a;
    std::string msg;
    // The array has no null terminator, so tbparse must stop at argc.
    ASSERT_EQ(tbparse(static_cast<int>(c.argv.size()), c.argv.data(), a, msg), c.rc);
    if (c.rc != 0) {
      // Searching back from position 0 can match only at the start, making this a prefix test.
      EXPECT_EQ(msg.rfind("usage: ", 0), 0u);
      continue;
    }
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(a.sep, c.sep);
    EXPECT_EQ(a.db, "file.db");
    EXPECT_EQ(a.rtname, "emp");
    EXPECT_EQ(a.datafile, "d");
    EXPECT_EQ(a.fieldlist, "f");
    EXPECT_EQ(a.logtext, c.log);
  }
}
}  // namespace
