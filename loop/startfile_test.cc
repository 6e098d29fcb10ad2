// start: switching the input to a script, the refusals that leave the
// input as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "include/loopstate.h"
#include "loop/commands.h"
#include "support/openlayer.h"

namespace {

// Checks that startfile moves reading to a script, and that a refusal leaves the input state
// alone. The fixture writes a short script and starts from stdin with nothing suspended. Since
// startfile returns 0 either way, the tests tell the outcomes apart by infp, savedin, inscript and
// the message.
class StartTest : public ::testing::Test {
 protected:
  std::string script;
  void SetUp() override {
    char tmpl[] = "/tmp/ksXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "end\n", 4), 4);
    close(fd);
    script = tmpl;
    infp = stdin;
    savedin = nullptr;
    inscript = 0;
    // Not zero, so that the reset made by startfile shows.
    lineno = 7;
  }
  void TearDown() override {
    // Only when savedin is set is infp a script's stream to close; otherwise it is stdin.
    if (savedin) {
      clsstr(infp);
      infp = savedin;
      savedin = nullptr;
    }
    unlink(script.c_str());
  }
};

TEST_F(StartTest, SwitchesToTheScript) {
  EXPECT_EQ(startfile(script.c_str()), 0);
  EXPECT_EQ(savedin, stdin);
  ASSERT_NE(infp, stdin);
  EXPECT_EQ(inscript, 1);
  EXPECT_EQ(lineno, 0);
  EXPECT_EQ(getc(infp), 'e');
}

TEST_F(StartTest, RefusalsLeaveTheInput) {
  struct refusal {
    const char* what;
    bool nested;
    // Null means the fixture's script, which can be opened, so only the nesting can cause that
    // refusal.
    const char* name;
    const char* message;
  };
  const refusal cases[] = {
      {"empty name", false, "", ""},
      {"missing file", false, "/nonexistent/kaldo-script", "Unable to open /nonexistent/kaldo-script\n"},
      {"nested start", true, nullptr, "Nested 'Start' statements are not allowed\n"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* before = infp;
    FILE* suspended = nullptr;
    if (c.nested) {
      ASSERT_EQ(startfile(script.c_str()), 0);
      before = infp;
      suspended = savedin;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(startfile(c.name ? c.name : script.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(infp, before);
    EXPECT_EQ(savedin, suspended);
    EXPECT_EQ(inscript, c.nested ? 1 : 0);
    // The nested case leaves a script open, so the fixture is rebuilt after each case.
    TearDown();
    SetUp();
  }
}

}  // namespace
