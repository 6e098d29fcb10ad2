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

TEST(Interrupt, CtrlCInAQueryLeavesNoWorkFile) {
  char t[] = "/tmp/kiXXXXXX";
  std::string dir = mkdtemp(t);
  std::string db = dir + "/db", tmp = dir + "/t";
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
  std::string env = "cd '" + db + "' && env -i PATH='" + bindir() + ":/usr/bin:/bin' DBPATH='" + db +
                    "' KALDOTMP='" + tmp + "' ";
  std::string cmd = env + "kaldo create ../schema >../log 2>&1 && " + env +
                    "TBLOAD -n file.db a ../x.dat ../x.fields t >>../log 2>&1 && " + env +
                    "TBLOAD -n file.db b ../y.dat ../x.fields t >>../log 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    std::ifstream log(dir + "/log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    FAIL() << cmd << "\n" << text;
  }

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
  fs::remove_all(dir);
}

}  // namespace
