// The records command: eight-character names, a line ending after the
// name that passes column 70.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/types.h"
#include "language/resolve_testdb.h"
#include "loop/semcmds.h"

namespace {

// Checks the text listrt prints, first by calling it directly on a test database built from a list
// of names, then by running the SQL program on a schema. The helper makes the database, captures
// standard output around the one call and takes the database down before it returns, so each call
// sees just its own names.
std::string records(const std::vector<const char*>& names) {
  tdbmake(names, {});
  testing::internal::CaptureStdout();
  listrt();
  std::string out = testing::internal::GetCapturedStdout();
  tdbdone();
  return out;
}

TEST(Records, Layout) {
  std::vector<std::string> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back("rt" + std::to_string(i));
  std::vector<const char*> names;
  // These pointers stay good because twenty is already full; a later push_back could move its
  // strings.
  for (const std::string& s : twenty) names.push_back(s.c_str());
  std::string want;
  for (int i = 1; i <= 20; ++i) {
    std::string n = "rt" + std::to_string(i);
    n.resize(9, ' ');
    want += n;
    // At nine columns a name the count is 63 after seven names, not yet past 70, and 72 after the
    // eighth, so the line ends there.
    if (i % 8 == 0) want += "\n";
  }
  // Twenty names leave four on the third line, which still needs its newline.
  want += "\n";
  EXPECT_EQ(records(names), want);

  struct tcase {
    std::vector<const char*> names;
    const char* out;
  };
  const tcase cases[] = {
      {{}, ""},
      {{"a"}, "a        \n"},
      // names are cut to eight characters; empty names are skipped
      {{"customers", "", "x"}, "customer x        \n"},
      {{"a", "b", "c", "d", "e", "f", "g", "h"}, "a        b        c        d        e        f        g        h        \n"},
  };
  // In the last case the eighth name ends the line and resets the count, so no second newline
  // follows.
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(records(c.names), c.out);
  }
}

}  // namespace

namespace {

// The command in the SQL program, on a database of 20 record types.
TEST(Records, TwentyRecordTypesFromTheProgram) {
  std::string schema, want;
  for (int i = 1; i <= 20; ++i) {
    std::string n = i == 3 ? "long_record_name" : "rec" + std::to_string(i);
    schema += "record " + n + " 10\n    f" + std::to_string(i) + " LONG\n";
    // The resize pads "rec1" with blanks and cuts "long_record_name" to "long_rec".
    n.resize(8, ' ');
    want += n.substr(0, 8) + " ";
    if (i % 8 == 0) want += "\n";
  }
  want += "\n";
  std::string dir = tsqldb(schema);
  ASSERT_NE(dir, "");
  std::string out, err;
  EXPECT_EQ(tsqlrun(dir, "records\nfields rec20\n", &out, &err), 0);
  EXPECT_EQ(out, want +
                     "NAME\t\t\t\t\t     TYPE    LENGTH\n\n"
                     "f20                                          LONG    9\n");
  EXPECT_EQ(err, "");
  tsqlclean(dir);
}

}  // namespace
