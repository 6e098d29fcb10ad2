// SQL on a pseudo-terminal: banner and prompts, the continuation prompt,
// Ctrl-C at the prompt and inside a statement, restart of the previous
// statement's text (the query-file rotation), and no query file left
// behind at the end.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

constexpr int WAITMS = 10000;    // longest wait for an expected text
constexpr int SETTLEUS = 100000; // time for SQL to reach its read

std::string bindir() {
  const char* b = getenv("KALDO_BIN");
  return b ? b : KALDO_BIN_DIR;
}

int countfiles(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") n++;
  closedir(d);
  return n;
}

class TtyTest : public ::testing::Test {
 protected:
  std::string top, db, tmp, out;
  size_t seen = 0;  // output consumed by expect so far
  pid_t pid = -1;
  int fd = -1;

  void SetUp() override {
    ASSERT_FALSE(bindir().empty()) << "KALDO_BIN is not set";
    char tmpl[] = "/tmp/kXXXXXX";  // short: KALDOTMP takes 17 characters
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top = tmpl;
    db = top + "/db";
    tmp = top + "/t";
    ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    std::string schema = E2E_SCHEMA;
    std::string cmd = "cd " + db + " && DBPATH=" + db + " " + bindir() + "/kaldo create " +
                      schema + " >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }

  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
    if (wfd >= 0) close(wfd);
    std::string cmd = "rm -rf " + top;
    (void)!system(cmd.c_str());
  }

  void start(const char* script = nullptr) {
    pid = forkpty(&fd, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(db.c_str()) != 0) _exit(127);
      setenv("DBPATH", db.c_str(), 1);
      setenv("KALDOTMP", tmp.c_str(), 1);
      setenv("TERM", "dumb", 1);
      setenv("KALDOHIST", "", 1);  // history for the run only, never the user's file
      std::string sql = bindir() + "/SQL";
      execl(sql.c_str(), "SQL", script, static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // Reads until `text` appears after what earlier expects consumed.
  bool expect(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAITMS);
    for (;;) {
      size_t at = out.find(text, seen);
      if (at != std::string::npos) {
        seen = at + text.size();
        return true;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      until - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[512];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      out.append(buf, n);
    }
  }

  // Ctrl-C once SQL waits for input (a Ctrl-C while it is still busy is
  // seen at its next poll instead).
  void ctrlc() {
    usleep(SETTLEUS);
    send("\x03");
  }

  void send(const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size()); }

  // A FIFO in the database directory, to hold SQL in the middle of a
  // script; feed opens its writing end (which waits for SQL to open it).
  std::string fifo() {
    std::string f = db + "/f";
    EXPECT_EQ(mkfifo(f.c_str(), 0600), 0);
    return f;
  }
  int wfd = -1;
  void feed(const std::string& s) {
    if (wfd < 0) wfd = open((db + "/f").c_str(), O_WRONLY);
    ASSERT_GE(wfd, 0);
    ASSERT_EQ(write(wfd, s.data(), s.size()), (ssize_t)s.size());
  }

  // Waits for the end of SQL; its exit status, or 1000 + the signal.
  int finish() {
    int st = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAITMS);
    while (waitpid(pid, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -1;
      char buf[512];
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && read(fd, buf, sizeof buf) > 0) continue;
    }
    pid = -1;
    if (wfd >= 0) close(wfd);
    wfd = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 1000 + WTERMSIG(st) : -1;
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
  EXPECT_EQ(countfiles(tmp), 0) << "query files left behind";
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
  EXPECT_EQ(countfiles(tmp), 0) << "query files left behind";
}

// Whether any file in dir holds text.
bool anyholds(const std::string& dir, const std::string& text) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FILE* f = fopen((dir + "/" + name).c_str(), "r");
    if (!f) continue;
    std::string body;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) body.append(buf, n);
    fclose(f);
    if (body.find(text) != std::string::npos) found = true;
  }
  closedir(d);
  return found;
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
  EXPECT_FALSE(anyholds(tmp, "sesame")) << "a password stayed in a query file";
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
  EXPECT_EQ(countfiles(tmp), 0) << "query files left behind";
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
