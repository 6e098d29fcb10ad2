// Test helpers for the support layer: a scratch directory per test with
// the environment restored afterwards, and a forked child whose exit
// status and error stream are captured.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "tests/support/files.h"

namespace testchild {

using e2e::exists;
using e2e::slurp;
using e2e::spit;

// A fresh directory, made the current one; the old directory and the
// environment variables touched through setenv() are restored at the end.
class scratch : public ::testing::Test {
 protected:
  std::string dir;
  std::string oldcwd;
  std::map<std::string, std::optional<std::string>> saved;

  void SetUp() override {
    dir = e2e::newtempdir("ks-");  // short enough to serve as KALDOTMP
    ASSERT_NE(dir, "");
    char* c = getcwd(nullptr, 0);
    oldcwd = c;
    free(c);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    for (auto& [k, v] : saved) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    if (chdir(oldcwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldcwd;
    std::string e = e2e::removetree(dir);
    if (!e.empty()) ADD_FAILURE() << e;
  }
  void setenv(const std::string& k, const char* v /*null unsets*/) {
    if (!saved.count(k)) {
      const char* old = getenv(k.c_str());
      saved[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (v) ::setenv(k.c_str(), v, 1);
    else ::unsetenv(k.c_str());
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

struct outcome {
  int status = -1;     // exit status, or -1 when the child did not exit
  std::string errout;  // everything written to descriptor 2
};

// Runs fn in a forked child with descriptor 2 sent to a file; a child
// that returns from fn exits with 0.
inline outcome runchild(const std::function<void()>& fn) {
  char name[] = "/tmp/kaldo-child-XXXXXX";
  int fd = mkstemp(name);
  outcome o;
  if (fd < 0) return o;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 2);
    close(fd);
    fn();
    std::fflush(nullptr);
    _exit(0);
  }
  close(fd);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) o.status = WEXITSTATUS(st);
  o.errout = slurp(name);
  unlink(name);
  return o;
}

}  // namespace testchild
