// SQL on a pseudo-terminal: banner and prompts, the continuation prompt,
// Ctrl-C at the prompt and inside a statement, restart of the previous
// statement's text (the query-file rotation), and no query file left
// behind at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"
#include "tests/support/progs.h"
#include "tests/support/pty.h"

namespace {

using e2e::leftover;

class TtyTest : public ::testing::Test {
 protected:
  e2e::casedir c{"k"};  // short: KALDOTMP takes 17 characters
  e2e::ptyrun tty;
  std::string& out = tty.out;
  int wfd = -1;

  void SetUp() override {
    ASSERT_FALSE(e2e::bindir().empty()) << "KALDO_BIN is not set";
    e2e::run r = c.prog({"kaldo", "create", E2E_SCHEMA}, "create");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  void TearDown() override {
    tty.stop();
    if (wfd >= 0) close(wfd);
  }

  void start(const char* script = nullptr) {
    e2e::envlist env = e2e::hostenv();
    for (const std::string& s : {"DBPATH=" + c.db, "KALDOTMP=" + c.tmp, std::string("TERM=dumb"),
                                 std::string("KALDOHIST=")})  // history for the run only, never the user's file
      e2e::setting(env, s);
    std::vector<std::string> args{"SQL"};
    if (script != nullptr) args.push_back(script);
    ASSERT_TRUE(tty.start(e2e::bindir() + "/SQL", args, c.db, env));
  }

  bool expect(const std::string& text) { return tty.expect(text); }
  void ctrlc() { tty.ctrlc(); }
  void send(const std::string& s) { tty.send(s); }

  // A FIFO in the database directory, to hold SQL in the middle of a
  // script; feed opens its writing end (which waits for SQL to open it).
  std::string fifo() {
    std::string f = c.db + "/f";
    EXPECT_EQ(mkfifo(f.c_str(), 0600), 0);
    return f;
  }
  void feed(const std::string& s) {
    if (wfd < 0) wfd = open((c.db + "/f").c_str(), O_WRONLY);
    ASSERT_GE(wfd, 0);
    ASSERT_EQ(write(wfd, s.data(), s.size()), (ssize_t)s.size());
  }

  // Waits for the end of SQL; its exit status, or 1000 + the signal.
  int finish() {
    int st = tty.wait();
    if (wfd >= 0) close(wfd);
    wfd = -1;
    return st;
  }
};

TEST_F(TtyTest, BannerPromptsAndInterrupt) {
  start();
  ASSERT_TRUE(expect("KALDO SQL -- VERSION 3.2\r\n")) << out;
  ASSERT_TRUE(expect("\r\n\r\n\r\nsql> ")) << out;

  // Ctrl-C at the prompt: the message, then the prompt again.
  ctrlc();
  ASSERT_TRUE(expect("Interrupt!\r\n")) << out;
  ASSERT_TRUE(expect("sql> ")) << out;

  // A statement left open: every newline prompts again; Ctrl-C abandons it.
  send("select name\n");
  ASSERT_TRUE(expect("sql> ")) << out;
  ctrlc();
  ASSERT_TRUE(expect("Interrupt!\r\n")) << out;
  ASSERT_TRUE(expect("sql> ")) << out;

  // The program still reads statements after the interrupts.
  send("hello\n");
  ASSERT_TRUE(expect("Unrecognized sql command\r\n")) << out;
  ASSERT_TRUE(expect("sql> ")) << out;
  send("end\n");
  EXPECT_EQ(finish(), 0) << out;
  EXPECT_EQ(leftover(c.tmp), "") << "query files left behind";
}

TEST_F(TtyTest, RestartRunsThePreviousStatement) {
  start();
  ASSERT_TRUE(expect("sql> ")) << out;
  // A rejected statement is kept as the previous one ...
  send("select from customer/\n");
  ASSERT_TRUE(expect("syntax error\r\n")) << out;
  ASSERT_TRUE(expect("sql> ")) << out;
  send("restart\n");
  ASSERT_TRUE(expect("syntax error\r\non or about line")) << out;
  ASSERT_TRUE(expect("sql> ")) << out;
  // ... and commands in between do not replace it.
  send("hello\n");
  ASSERT_TRUE(expect("Unrecognized sql command\r\n")) << out;
  send("help nosuch\n");
  ASSERT_TRUE(expect("No help is available on this subject.\r\n")) << out;
  send("restart\n");
  ASSERT_TRUE(expect("syntax error\r\non or about line")) << out;
  ASSERT_TRUE(expect("sql> ")) << out;
  send("end\n");
  EXPECT_EQ(finish(), 0) << out;
  EXPECT_EQ(leftover(c.tmp), "") << "query files left behind";
}

// Whether any file in dir holds text.
bool anyholds(const std::string& dir, const std::string& text) {
  for (const auto& [name, f] : e2e::readimage(dir, [](const std::string&) { return true; }))
    if (f.data.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(TtyTest, UnlockTextIsNeverKept) {
  start();
  ASSERT_TRUE(expect("sql> ")) << out;
  send("select from customer/\n");
  ASSERT_TRUE(expect("Invalid 'select' list syntax.\r\n")) << out;
  ASSERT_TRUE(expect("sql> ")) << out;
  send("unlock customer.name, sesame/\n");  // accepted
  ASSERT_TRUE(expect("sql> ")) << out;
  send("unlock customer.name sesame/\n");   // rejected
  ASSERT_TRUE(expect("syntax error\r\n")) << out;
  ASSERT_TRUE(expect("sql> ")) << out;
  EXPECT_FALSE(anyholds(c.tmp, "sesame")) << "a password stayed in a query file";
  // restart runs the statement before the unlocks.
  send("restart\n");
  ASSERT_TRUE(expect("Invalid 'select' list syntax.\r\n")) << out;
  ASSERT_TRUE(expect("sql> ")) << out;
  send("end\n");
  EXPECT_EQ(finish(), 0) << out;
}

TEST_F(TtyTest, InterruptInAStartedScript) {
  fifo();
  start();
  ASSERT_TRUE(expect("sql> ")) << out;
  send("start f\n");
  feed("hello\n");
  ASSERT_TRUE(expect("Unrecognized sql command\r\n")) << out;
  // SQL waits for the script's next line; Ctrl-C abandons the statement
  // and reading goes on in the script.
  ctrlc();
  ASSERT_TRUE(expect("Interrupt!\r\n")) << out;
  feed("hello\nend\n");
  ASSERT_TRUE(expect("Unrecognized sql command\r\n")) << out;
  ASSERT_TRUE(expect("sql> ")) << out;  // back at the keyboard
  send("end\n");
  EXPECT_EQ(finish(), 0) << out;
  EXPECT_EQ(leftover(c.tmp), "") << "query files left behind";
}

TEST_F(TtyTest, CtrlCEndsABatchRun) {
  fifo();
  start("f");
  feed("hello\n");
  ASSERT_TRUE(expect("Unrecognized sql command\r\n")) << out;
  // Once a statement has been read, Ctrl-C has its default action.
  feed("hello\n");
  ASSERT_TRUE(expect("Unrecognized sql command\r\n")) << out;
  ctrlc();
  EXPECT_EQ(finish(), 1000 + SIGINT) << out;
  EXPECT_EQ(out.find("sql> "), std::string::npos) << "no prompt in batch mode";
}

}  // namespace
