// The field-list file: names resolved among the record type's plain fields.
#include "include/types.h"
#include "tools/tbload/tbload.h"

#include <gtest/gtest.h>

namespace {
// Record type 1 with fields a, b and the combined field c over both;
// record type 2 with field d.
tbdict smalldict() {
  tbdict d;
  d.nrec = 2;
  d.nfld = 4;
  d.fldtab = {fldent{}, fldent{1, 3, 6, T_INTEGER, 0, 0}, fldent{1, 4, 6, T_INTEGER, 0, 0},
              fldent{1, 3, 4, T_COMBINED, 0, 0}, fldent{2, 3, 6, T_INTEGER, 0, 0}};
  d.fldname = {"", "a", "b", "c", "d"};
  d.rtname = {"", "one", "two"};
  return d;
}

TEST(Fldlist, Resolution) {
  struct fcase {
    const char* text;
    char sep;
    std::vector<int16_t> want;  // empty: refused
    const char* msg;
  };
  const fcase cases[] = {
      {"a|b|\n", '|', {1, 2}, ""},
      {"b;a;\n", ';', {2, 1}, ""},
      {"a|b|\r\n", '|', {1, 2}, ""},
      {"a|b", '|', {1, 2}, ""},
      {"a|zz|\n", '|', {}, "field list: no field \"zz\" in one"},
      {"a|d|\n", '|', {}, "field list: no field \"d\" in one"},    // another record type's
      {"c|\n", '|', {}, "field list: no field \"c\" in one"},      // combined fields are not loaded
      {"a|a|\n", '|', {}, "field list: field \"a\" is named twice"},
      {"|\n", '|', {}, "field list: no field \"\" in one"},
      {"\n", '|', {}, "field list names no field"},
  };
  tbdict d = smalldict();
  for (const fcase& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int16_t> got;
    std::string msg;
    int rc = fldlist(c.text, c.sep, d, 1, got, msg);
    EXPECT_EQ(rc, c.want.empty() ? -1 : 0);
    if (rc == 0) {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_EQ(msg, c.msg);
    }
  }
}
}  // namespace
