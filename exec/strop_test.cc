// STRING comparisons: patterns, empty strings, and membership in a
// subquery's values where a null string matches exactly a null string.
#include <gtest/gtest.h>

#include "exec/eval.h"
#include "exec/evaltest.h"
#include "include/le.h"

using namespace evaltest;

namespace {

int16_t cmp(const char* data, const char* pattern, int16_t op) {
  unsigned char res[2];
  putw16(res, 77);
  strop(const_cast<char*>(data), const_cast<char*>(pattern), op, ST_PLAIN, res);
  return getw16(res);
}

TEST(Strop, PatternsAndEmptyStrings) {
  struct scase {
    const char* data;
    const char* pattern;
    int16_t eq;
  };
  const scase cases[] = {
      {"Jones     ", "J*", 1},
      {"Smith     ", "J*", 0},
      {"Smith     ", "Smith", 1},
      {"Smithson  ", "Smith", 0},
      {"abc", "a?c", 1},
      {"ac", "a?c", 0},
      {"bx", "[a-c]x", 1},
      {"", "", 1},
      {"   ", "", 0},       // an empty pattern matches only an empty string
      {"", "a", 0},
      {"", "*", 1},
  };
  for (const scase& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.data << "\" against \"" << c.pattern << "\"");
    EXPECT_EQ(cmp(c.data, c.pattern, OP_EQ), c.eq);
    EXPECT_EQ(cmp(c.data, c.pattern, OP_NE), 1 - c.eq);
  }
  // Ordering comparisons leave the result as it was.
  EXPECT_EQ(cmp("a", "b", OP_LT), 77);
}

TEST(Strop, SubqueryValuesArePatterns) {
  struct scase {
    const char* rows;
    const char* data;
    int16_t want;
  };
  const scase cases[] = {
      {"ab\nJ*\n", "Jim  ", 1},
      {"ab\nJ*\n", "ab   ", 1},
      {"ab\nJ*\n", "abc", 0},
      {"\n", "", 1},          // a null string in the result matches a null string
      {"\n", "     ", 0},     // and nothing else
      {" \n", "", 0},         // a blank string does not match a null one
      {" \n", "     ", 1},
      {"", "", 0},            // an empty result
  };
  for (const scase& c : cases) {
    SCOPED_TRACE(testing::Message() << "rows \"" << c.rows << "\" data \"" << c.data << "\"");
    init();
    trees t;
    query* q = t.block();
    results[q] = c.rows;
    node* s = t.sub(q);
    unsigned char res[2];
    strop(const_cast<char*>(c.data), s->n_ref.t, OP_EQ, ST_TABLE, res);
    EXPECT_EQ(getw16(res), c.want);
    strop(const_cast<char*>(c.data), s->n_ref.t, OP_NE, ST_TABLE, res);
    EXPECT_EQ(getw16(res), 1 - c.want);
  }
}

}  // namespace
