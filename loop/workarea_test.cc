// Work-area sizing from the environment with its messages, and the reset
// before every statement.
#include "include/types.h"  // before <unistd.h> (gtest): X_OK

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "include/loopstate.h"
#include "include/tree.h"
#include "language/parse.h"
#include "language/testenv.h"
#include "loop/workarea.h"

namespace {

const char* const vars[] = {"SQLNODECNT", "SQLFLDCNT", "SQLTABCNT", "SQLCONCNT",
                            "SQLSELCNT",  "SQLORDCNT", "SQLPBUFSIZ"};

class Workarea : public ::testing::Test {
 protected:
  void SetUp() override {
    testinit();
    clear();
  }
  void TearDown() override {
    // Back to the defaults for the other tests.
    clear();
    wrksize();
    qreset();
  }
  // No variable set and every count at its default.
  static void clear() {
    for (const char* v : vars) unsetenv(v);
    sqlnodecnt = DEFNODECNT, sqlfldcnt = DEFFLDCNT, sqltabcnt = DEFTABCNT;
    sqlconcnt = DEFCONCNT, sqlselcnt = DEFSELCNT, sqlordcnt = DEFORDCNT;
    sqlpbufsiz = DEFPBUFSIZ;
  }
  // Runs wrksize; out: the error stream; the exit code, or -1 when it
  // returned.
  static int size(std::string* err) {
    testing::internal::CaptureStderr();
    int code = -1;
    try {
      wrksize();
    } catch (const testexit& e) {
      code = e.code;
    }
    *err = testing::internal::GetCapturedStderr();
    return code;
  }
};

TEST_F(Workarea, SizesFromTheEnvironment) {
  std::string err;
  EXPECT_EQ(size(&err), -1);
  EXPECT_EQ(err, "");
  EXPECT_EQ(sqltabcnt, DEFTABCNT);
  EXPECT_EQ(sqlpbufsiz, DEFPBUFSIZ);

  setenv("SQLTABCNT", "20", 1);
  setenv("SQLPBUFSIZ", "100", 1);
  setenv("SQLORDCNT", "3", 1);
  EXPECT_EQ(size(&err), -1);
  // In table order; the two line buffers share one line.
  EXPECT_EQ(err,
            "SQL: SQLTABCNT set to 20\nSQL: SQLORDCNT set to 3\nSQL: SQLPBUFSIZ set to 100\n");
  EXPECT_EQ(sqltabcnt, 20);
  EXPECT_EQ(sqlordcnt, 3);
  EXPECT_EQ(sqlpbufsiz, 100);
  qreset();
  // Twenty table entries fit now; the twenty-first does not.
  char name[] = "t";
  for (int i = 0; i < 20; ++i) mktable(name, nullptr);
  EXPECT_THROW(mktable(name, nullptr), testfatal);
  for (int i = 0; i < 3; ++i) mkorder(nullptr, 0);
  EXPECT_THROW(mkorder(nullptr, 0), testfatal);
}

// With small counts the first statement over a pool's capacity ends the
// program with that pool's note; one that fits goes through.
TEST_F(Workarea, SmallPoolsOverflowInStatements) {
  struct Case {
    const char* var;
    const char* value;
    const char* fits;
    const char* over;
    const char* note;
  } cases[] = {
      {"SQLNODECNT", "3", "select a + b from t /\n", "select a + b + c from t /\n", "Node table overflow"},
      {"SQLFLDCNT", "2", "select a, b from t /\n", "select a, b, c from t /\n", "Field table overflow"},
      {"SQLTABCNT", "1", "select a from t /\n", "select a from t, u /\n", "Table table overflow"},
      {"SQLCONCNT", "2", "select a from t where a = <1, 2> /\n",
       "select a from t where a = <1, 2, 3> /\n", "constant table overflow"},
      {"SQLSELCNT", "2", "select a, b from t /\n", "select a, b, c from t /\n", "Select table overflow"},
      {"SQLORDCNT", "1", "select a from t order by a /\n", "select a from t order by a, b /\n",
       "Order table overflow"},
  };
  batch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.var);
    clear();
    setenv(c.var, c.value, 1);
    std::string err;
    ASSERT_EQ(size(&err), -1);
    try {
      EXPECT_GE(parse1(c.fits, &err), 0);
    } catch (const testfatal& f) {
      ADD_FAILURE() << "fits: " << f.note;
    }
    try {
      parse1(c.over, &err);
      ADD_FAILURE() << "no overflow";
    } catch (const testfatal& f) {
      EXPECT_EQ(f.note, c.note);
    }
  }
}

TEST_F(Workarea, CountsThatCannotBeAllocated) {
  struct Case {
    const char* var;
    const char* value;
    const char* err;
  } cases[] = {
      {"SQLNODECNT", "0", "SQL: SQLNODECNT set to 0\nSQL: There is insufficient memory for SQLNODECNT\n"},
      {"SQLFLDCNT", "-3", "SQL: SQLFLDCNT set to -3\nSQL: There is insufficient memory for SQLFLDCNT\n"},
      {"SQLSELCNT", "abc", "SQL: SQLSELCNT set to 0\nSQL: There is insufficient memory for SQLSELCNT\n"},
      {"SQLPBUFSIZ", "40000",
       "SQL: SQLPBUFSIZ set to 40000\nSQL: There is insufficient memory for SQLPBUFSIZ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.var);
    clear();
    setenv(c.var, c.value, 1);
    std::string err;
    EXPECT_EQ(size(&err), X_STARTUP);
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(Workarea, ResetEmptiesEverything) {
  std::string err;
  setenv("SQLPBUFSIZ", "64", 1);
  ASSERT_EQ(size(&err), -1);
  fieldref* f = mkfield(vstr("a"), nullptr);
  f->fr_buf = static_cast<char*>(std::malloc(8));  // as resolution allocates it
  mknode(K_FIELD, f, nullptr, nullptr);
  mkquery(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::memset(outline, 'x', sqlpbufsiz);
  std::memset(headline, 'x', sqlpbufsiz);
  std::strcpy(seltext, "a,b");
  selptr = seltext + 3;
  selstate = -1;
  nestlevel = 3;

  qreset();
  EXPECT_EQ(f->fr_buf, nullptr);  // released (the sanitizer would report a leak)
  EXPECT_EQ(fldcnt, 0);
  EXPECT_EQ(nodecnt, 0);
  EXPECT_EQ(qrycnt, 0);
  EXPECT_EQ(vfill, 0);
  EXPECT_EQ(std::string(outline, sqlpbufsiz), std::string(64, '\t'));
  EXPECT_EQ(std::string(headline, sqlpbufsiz), std::string(64, ' '));
  EXPECT_EQ(selptr, seltext);
  EXPECT_EQ(seltext[0], 0);
  EXPECT_EQ(selstate, 0);
  EXPECT_EQ(nestlevel, 0);
}

}  // namespace
