// Ctrl-C during a running query: SQL on a pseudo-terminal runs a long join
// with a subquery and a record set; the interrupt ends the statement, and
// every work file the query had made is gone before the next prompt.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string bindir() {
  const char* b = std::getenv("KALDO_BIN");
  return b != nullptr ? b : KALDO_BIN_DIR;
}

std::set<std::string> files(const std::string& d) {
  std::set<std::string> s;
  for (const auto& e : fs::directory_iterator(d)) s.insert(e.path().filename().string());
  return s;
}

struct ptyrun {
  pid_t pid = -1;
  int fd = -1;
  std::string out;

  void start(const std::string& db, const std::string& tmp) {
    pid = forkpty(&fd, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string path = "PATH=" + bindir() + ":/usr/bin:/bin";
      std::string dbp = "DBPATH=" + db, kt = "KALDOTMP=" + tmp;
      std::vector<std::string> env = {path, dbp, kt, "TERM=dumb", "LANG=C"};
      if (const char* a = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + a);
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      if (chdir(db.c_str()) != 0) _exit(127);
      std::string prog = bindir() + "/SQL";
      char* argv[] = {const_cast<char*>("SQL"), nullptr};
      execve(prog.c_str(), argv, envp.data());
      _exit(127);
    }
  }
  // Reads until text appears at or after from, or the time runs out.
  bool expect(const std::string& text, int ms, size_t from = 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.find(text, from) == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      out.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void send(const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  ~ptyrun() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
  }
};

// A database of two record types in a fresh directory: a (3000 records,
// n = id % 50) and b (500 records, n = id % 50, an index on n).
struct intrdb {
  std::string dir, db, tmp;
  intrdb() {
    char t[] = "/tmp/kiXXXXXX";
    dir = mkdtemp(t);
    db = dir + "/db";
    tmp = dir + "/t";
    fs::create_directory(db);
    fs::create_directory(tmp);
    std::ofstream(dir + "/schema") << "record a 4000\n    id LONG key\n    n INTEGER\n"
                                      "record b 4000\n    id LONG key\n    n INTEGER\nindex b n\n";
    {
      std::ofstream d(dir + "/x.dat");
      for (int i = 1; i <= 3000; ++i) d << i << '|' << i % 50 << "|\n";
      std::ofstream e(dir + "/y.dat");
      for (int i = 1; i <= 500; ++i) e << i << '|' << i % 50 << "|\n";
    }
    std::ofstream(dir + "/x.fields") << "id|n|";
  }
  ~intrdb() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // kaldo create and both loads; the log of a failure in *why.
  bool build(std::string* why) const {
    std::string env = "cd '" + db + "' && env -i PATH='" + bindir() + ":/usr/bin:/bin' DBPATH='" + db +
                      "' KALDOTMP='" + tmp + "' ";
    std::string cmd = env + "kaldo create ../schema >../log 2>&1 && " + env +
                      "TBLOAD -n file.db a ../x.dat ../x.fields t >>../log 2>&1 && " + env +
                      "TBLOAD -n file.db b ../y.dat ../x.fields t >>../log 2>&1";
    if (std::system(cmd.c_str()) == 0) return true;
    std::ifstream log(dir + "/log");
    *why = cmd + "\n" + std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return false;
  }
};

TEST(Interrupt, CtrlCInAQueryLeavesNoWorkFile) {
  intrdb d;
  std::string why;
  ASSERT_TRUE(d.build(&why)) << why;
  const std::string &db = d.db, &tmp = d.tmp;

  {
    ptyrun r;
    r.start(db, tmp);
    ASSERT_TRUE(r.expect("sql> ", 20000)) << r.out;
    std::set<std::string> before = files(tmp);
    // Every a with every b: long enough to be interrupted; the subquery's
    // result file and b's record set exist while it runs.
    r.send("select a.id from a, b where [b.n = 3 or b.n >= 4] and a.n + b.n > 0 and "
           "a.id ^= select id from b where n = 7;/\n");
    std::set<std::string> during;
    for (int i = 0; i < 200 && during.size() < before.size() + 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      during = files(tmp);
    }
    ASSERT_GE(during.size(), before.size() + 2) << "the query's work files never appeared";
    r.send("\x03");
    ASSERT_TRUE(r.expect("Interrupt!", 20000)) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
    ASSERT_TRUE(r.expect("sql> ", 20000, r.out.find("Interrupt!")));
    std::set<std::string> after = files(tmp);
    for (const std::string& f : during)
      if (!before.count(f)) {
        EXPECT_EQ(after.count(f), 0u) << f << " survived the interrupt";
      }
    r.send("end\n");
    int status = 0;
    waitpid(r.pid, &status, 0);
    r.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_TRUE(files(tmp).empty());
}

// A Ctrl-C that stops a subquery's sort while an outer selection is
// running ends that statement and leaves Ctrl-C working as before for the
// next one: a long join is interrupted at once, printing no result.
TEST(Interrupt, CtrlCInANestedSortLeavesTheNextStatementInterruptible) {
  intrdb d;
  std::string why;
  ASSERT_TRUE(d.build(&why)) << why;
  ptyrun r;
  r.start(d.db, d.tmp);
  ASSERT_TRUE(r.expect("sql> ", 20000)) << r.out;
  std::set<std::string> before = files(d.tmp);
  // The record selection of a runs a correlated subquery, and its sort
  // with duplicates removed, for every record of a.
  r.send("select count(*) from a, b where a.n >= 0 and [b.id in select c.id from b c where c.n = a.n]/\n");
  for (int i = 0; i < 400 && files(d.tmp).size() < before.size() + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(files(d.tmp).size(), before.size() + 2) << "the subquery's work files never appeared";
  r.send("\x03");
  ASSERT_TRUE(r.expect("Interrupt!", 60000)) << r.out;
  size_t mark = r.out.find("Interrupt!");
  ASSERT_TRUE(r.expect("sql> ", 20000, mark)) << r.out;
  mark = r.out.find("sql> ", mark);

  // Every a with every a, many seconds unless interrupted: the one row,
  // 6000, comes from the last pair.
  r.send("select x.id + y.id from a x, a y where x.n + y.n = -1 or [x.id = 3000 and y.id = 3000]/\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  r.send("\x03");
  ASSERT_TRUE(r.expect("Interrupt!", 120000, mark)) << r.out.substr(mark);
  ASSERT_TRUE(r.expect("sql> ", 20000, r.out.find("Interrupt!", mark))) << r.out.substr(mark);
  EXPECT_EQ(r.out.find("6000", mark), std::string::npos) << "the join ran to its end:\n" << r.out.substr(mark);
  r.send("end\n");
  int status = 0;
  waitpid(r.pid, &status, 0);
  r.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
