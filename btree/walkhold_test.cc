// Index nodes kept for a query's shared hold of the database lock: a
// session that walked an index in one statement sees, in its next one, what
// another process changed in that index between the two.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {
constexpr int WAITMS = 10000;  // longest wait for the session's output
constexpr int NCUST = 120;     // customers loaded first (several leaves)

std::string bindir() {
  const char* b = getenv("KALDO_BIN");
  return b ? b : "";
}

class walkhold : public ::testing::Test {
 protected:
  std::string top;
  void SetUp() override {
    ASSERT_FALSE(bindir().empty()) << "KALDO_BIN is not set";
    char t[] = "/tmp/kXXXXXX";  // short: KALDOTMP takes 17 characters
    ASSERT_NE(mkdtemp(t), nullptr);
    top = t;
    std::filesystem::create_directory(top + "/db");
    std::filesystem::create_directory(top + "/t");
    std::ofstream(top + "/s.sch") << "record customer 500\n    cust_no LONG key\n"
                                     "    name STRING 20\n    city STRING 12\n"
                                     "index customer city\n";
    ASSERT_EQ(system(("cd " + top + "/db && DBPATH=" + top + "/db " + bindir() +
                      "/kaldo create ../s.sch >/dev/null 2>&1").c_str()),
              0);
    std::ostringstream ins;
    for (int i = 1; i <= NCUST; ++i)
      ins << "insert into customer: <" << i << ", 'n" << i << "', '"
          << (i % 3 == 0 ? "Bergen" : i % 3 == 1 ? "Oslo" : "Molde") << "'>/\n";
    sql(ins.str());
  }
  void TearDown() override { std::filesystem::remove_all(top); }

  std::string env() {
    return "DBPATH=" + top + "/db KALDOTMP=" + top + "/t LANG=C LC_ALL=C ";
  }
  // One run of SQL on input; its standard output.
  std::string sql(const std::string& input) {
    std::ofstream(top + "/in.sql") << input;
    std::string cmd = "cd " + top + "/db && " + env() + bindir() + "/SQL < " + top +
                      "/in.sql > " + top + "/out 2>/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    std::ifstream in(top + "/out");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// Reads from fd into out until text occurs count times or the wait ends.
void readfor(int fd, std::string* out, const std::string& text, int count) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAITMS);
  for (;;) {
    int seen = 0;
    for (size_t at = out->find(text); at != std::string::npos; at = out->find(text, at + 1))
      ++seen;
    if (seen >= count) return;
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    out->append(buf, static_cast<size_t>(n));
  }
}

TEST_F(walkhold, next_statement_sees_the_index_another_process_changed) {
  const std::string q = "select cust_no, name from customer where city = 'Bergen'/\n";
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int nul = open("/dev/null", O_WRONLY);
    dup2(nul, 2);
    close(in[1]);
    close(out[0]);
    if (chdir((top + "/db").c_str()) != 0) _exit(127);
    setenv("DBPATH", (top + "/db").c_str(), 1);
    setenv("KALDOTMP", (top + "/t").c_str(), 1);
    std::string s = bindir() + "/SQL";
    execl(s.c_str(), "SQL", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string got;
  ASSERT_EQ(write(in[1], q.data(), q.size()), static_cast<ssize_t>(q.size()));
  readfor(out[0], &got, "sql> ", 2);  // the first walk done, the session waiting

  // Another process: Bergen's entries grow past a split, one goes.
  std::ostringstream chg;
  for (int i = 1; i <= 40; ++i)
    chg << "insert into customer: <" << 1000 + i << ", 'm" << i << "', 'Bergen'>/\n";
  chg << "delete customer where cust_no = 3/\n";
  sql(chg.str());

  ASSERT_EQ(write(in[1], q.data(), q.size()), static_cast<ssize_t>(q.size()));
  close(in[1]);
  readfor(out[0], &got, "\x01", 1);  // to the end of the output
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

  std::string fresh = sql(q);
  size_t p = fresh.find("sql> ");
  ASSERT_NE(p, std::string::npos);
  std::string want = fresh.substr(p + 5);
  ASSERT_NE(want.find("1040|m40"), std::string::npos);
  EXPECT_EQ(want.find("|n3 "), std::string::npos);
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(got.substr(got.size() - want.size()), want);
  EXPECT_NE(got.find("|n3 "), std::string::npos);  // the first statement saw it
}
}  // namespace
