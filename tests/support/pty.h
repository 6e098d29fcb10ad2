// A program on a new pseudo-terminal: what it writes gathered, awaited
// texts found in order, keys sent, Ctrl-C once it waits for input, its end
// awaited with a time limit, and the terminal's echo as it was left.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

constexpr int PTYWAITMS = 10000;    // longest wait for an expected text or the end
constexpr int PTYSETTLEUS = 100000; // time for the program to reach its read
constexpr size_t PTYREADSIZE = 512; // bytes taken from the terminal at a time

struct ptyrun {
  pid_t pid = -1;
  int fd = -1;        // the terminal's controlling side
  std::string out;    // everything read from the terminal
  size_t seen = 0;    // what expect has consumed of out

  ptyrun() = default;
  ptyrun(const ptyrun&) = delete;
  ptyrun& operator=(const ptyrun&) = delete;
  ~ptyrun() { stop(); }

  // Starts the program at path with args (args[0] its name) in cwd, with
  // the environment env ("NAME=value" each), on a new terminal (with
  // outfd >= 0 its standard output onto that descriptor instead); false
  // when there is no terminal to be had.
  bool start(const std::string& path, const std::vector<std::string>& args, const std::string& cwd,
             const std::vector<std::string>& env, int outfd = -1) {
    stop();
    out.clear();
    seen = 0;
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid = forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid < 0) return false;
    if (pid == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(127);
      if (outfd >= 0 && dup2(outfd, 1) < 0) _exit(127);
      execve(path.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    return true;
  }

  // Kills what still runs; closes the terminal.
  void stop() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    if (fd >= 0) close(fd);
    fd = -1;
  }

  // Reads until `text` appears after what earlier expects consumed, for
  // ms milliseconds at the most.
  bool expect(const std::string& text, int ms = PTYWAITMS) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t at = out.find(text, seen);
      if (at != std::string::npos) {
        seen = at + text.size();
        return true;
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[PTYREADSIZE];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      out.append(buf, static_cast<size_t>(n));
    }
  }

  void send(const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

  // Ctrl-C once the program waits for input (a Ctrl-C while it is still
  // busy is seen at its next poll instead).
  void ctrlc() {
    usleep(PTYSETTLEUS);
    send("\x03");
  }

  // Waits for the end, gathering what is written meanwhile and what is
  // left on the terminal after it: the exit status, 1000 + the signal that
  // ended it, or -1 when it is still running after PTYWAITMS.
  int wait() {
    int st = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(PTYWAITMS);
    char buf[PTYREADSIZE];
    while (waitpid(pid, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -1;
      pollfd p{fd, POLLIN, 0};
      ssize_t n = poll(&p, 1, 50) > 0 ? read(fd, buf, sizeof buf) : 0;
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    pid = -1;
    for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 0) > 0;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 1000 + WTERMSIG(st) : -1;
  }

  // Whether the terminal echoes what is typed, as the program left it.
  bool echoing() const {
    termios t;
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
};

}  // namespace e2e
