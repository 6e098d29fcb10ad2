// The query-file rotation: which statements become the previous one,
// what is emptied in place, the unlock text that never survives, and the
// files removed at the end.
#include "loop/qfile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/loopstate.h"
#include "language/parse.h"
#include "loop/commands.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class QfileTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/kqXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    setenv("KALDOTMP", dir.c_str(), 1);
    ttyin = 1;
    inscript = 0;
    qfscrub = 0;
    prevqf.clear();
    qfopen();
    ASSERT_NE(qfp, nullptr);
  }
  void TearDown() override {
    qfremove();
    prevqf.clear();
    qfname.clear();
    rmdir(dir.c_str());
    unsetenv("KALDOTMP");
  }
  // What the scanner does with a character typed at the terminal.
  void type(const char* text) {
    fputs(text, qfp);
    qfwritten = 1;
  }
};

TEST_F(QfileTest, CreatedPrivateInTheTemporaryDirectory) {
  EXPECT_EQ(qfname.rfind(dir + "/pl", 0), 0u) << qfname;
  struct stat st;
  ASSERT_EQ(stat(qfname.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(QfileTest, WhichStatementsAreKept) {
  struct rotcase {
    const char* text;
    int r;
    int script;
    bool kept;
  };
  static const rotcase cases[] = {
      {"select a from b/\n", 0, 0, true},    // query
      {"delete b/\n", 2, 0, true},           // change
      {"select from b/\n", -1, 0, true},     // rejected: kept for edit
      {"records\n", -2, 0, false},           // command
      {"start x\n", -3, 0, false},           // input switched
      {"select a from b/\n", 0, 1, false},   // inside a script
      {"unlock c.f, pw/\n", -2, 0, false},   // unlock never kept
      {"  \n unlock c.f,/\n", -1, 0, false}, // not even when rejected
      {"unlocked/\n", -1, 0, true},          // a name, not unlock
  };
  for (const rotcase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string before = prevqf, cur = qfname;
    inscript = c.script;
    type(c.text);
    qfrotate(c.r);
    ASSERT_NE(qfp, nullptr);
    if (c.kept) {
      EXPECT_EQ(prevqf, cur);
      EXPECT_EQ(slurp(prevqf), c.text);
      EXPECT_NE(qfname, cur);
      // The statement before it is gone: its file is removed, or emptied
      // to take the next one.
      if (!before.empty() && before != qfname) {
        EXPECT_FALSE(exists(before));
      }
      EXPECT_EQ(slurp(qfname), "");
    } else {
      EXPECT_EQ(prevqf, before);
      EXPECT_EQ(qfname, cur);  // emptied in place
      EXPECT_EQ(slurp(qfname), "");
    }
    EXPECT_EQ(qfscrub, 0);
  }
  inscript = 0;
}

TEST_F(QfileTest, InterruptKeepsTheTextButNotAnUnlock) {
  type("select a\n");
  std::string cur = qfname;
  qfinterrupt();
  EXPECT_EQ(prevqf, cur);
  EXPECT_EQ(slurp(prevqf), "select a\n");
  if (isatty(0)) {
    EXPECT_NE(qfp, nullptr);
  } else {
    EXPECT_EQ(qfp, nullptr);
    qfopen();
  }
  std::string kept = prevqf;
  type("unlock c.f, secret");
  cur = qfname;
  qfinterrupt();
  EXPECT_EQ(prevqf, kept);
  EXPECT_FALSE(exists(cur));
  if (!qfp) qfopen();
}

// Ctrl-C while restart reads the previous statement's file: that file is
// replaced, so its script ends and reading goes back to the keyboard.
TEST_F(QfileTest, InterruptDuringRestartEndsItsScript) {
  type("select a from b/\n");
  qfrotate(0);
  std::string old = prevqf;
  ASSERT_EQ(startfile(prevqf.c_str()), 0);
  ASSERT_EQ(savedin, stdin);
  type("select a\n");  // the text the restarted statement is copied as
  qfinterrupt();
  EXPECT_EQ(infp, stdin);
  EXPECT_EQ(savedin, nullptr);
  EXPECT_EQ(inscript, 0);
  EXPECT_FALSE(exists(old));
  if (!qfp) qfopen();
}

// Names in the temporary directory.
std::vector<std::string> listdir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// However many statements go by, the directory holds the previous
// statement's text and the current (empty) file, nothing else; statements
// read without a copy (standard input not a terminal) leave both empty.
TEST_F(QfileTest, TwoFilesServeInTurn) {
  static const char* texts[] = {"select a from b/\n", "", "delete b/\n", "x/\n", "", "select c from d/\n"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    if (*t) type(t);
    qfrotate(0);
    EXPECT_EQ(slurp(prevqf), t);
    EXPECT_EQ(slurp(qfname), "");
    std::vector<std::string> want = {prevqf, qfname};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listdir(dir), want);
    type("sel");  // typing goes to the current file, not the previous one
    EXPECT_EQ(slurp(prevqf), t);
    qfempty();
  }
}

// A command may have run a shell that replaced the previous file by its
// name: that file is then removed, and a new one takes the next statement.
TEST_F(QfileTest, AfterACommandThePreviousFileIsNotReused) {
  type("select a from b/\n");
  qfrotate(0);
  std::string prev = prevqf, cur = qfname;
  {
    std::ofstream other(prev + ".new");
    other << "replaced\n";
  }
  ASSERT_EQ(rename((prev + ".new").c_str(), prev.c_str()), 0);
  type("!mv x y\n");
  qfrotate(-2);
  EXPECT_EQ(prevqf, prev);
  EXPECT_EQ(slurp(prevqf), "replaced\n");
  type("select c from d/\n");
  qfrotate(0);
  EXPECT_FALSE(exists(prev));
  EXPECT_EQ(prevqf, cur);
  EXPECT_EQ(slurp(prevqf), "select c from d/\n");
  EXPECT_NE(qfname, prev);
  EXPECT_EQ(slurp(qfname), "");
  EXPECT_EQ(listdir(dir).size(), 2u);
}

TEST_F(QfileTest, RemovedAtTheEnd) {
  type("select a from b/\n");
  qfrotate(0);
  std::string a = prevqf, b = qfname;
  ASSERT_TRUE(exists(a));
  ASSERT_TRUE(exists(b));
  qfremove();
  EXPECT_FALSE(exists(a));
  EXPECT_FALSE(exists(b));
  EXPECT_EQ(qfp, nullptr);
}

}  // namespace
