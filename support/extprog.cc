// Starting other programs directly (fork, execvp, waitpid) or through the
// command interpreter, with the current directory saved and restored, and
// finding this system's own programs.
#include "support/extprog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/patterns.h"

namespace {
constexpr const char* SHELLDEFAULT = "/bin/sh";
constexpr const char* SHELLSWITCH = "-c";
constexpr const char* BATCHPAT = "*.[Bb][Aa][Tt]";
// Used when PATH is not set at all. A PATH that is set but empty counts as one empty element, the
// current directory.
constexpr const char* PATHDEFAULT = "/bin:/usr/bin";
// Programs of this system: found beside the running executable when PATH
// does not have them.
constexpr const char* OWNPROGS[] = {"ksort", "TBLOAD", "SQL", "kaldo"};
// A caller of startwait does not get this value for a failed exec, which the pipe turns into -1. A
// 127 returned from there is the program's own status.
constexpr int EXECFAILED = 127;

// Holds one directory, so a second savecwd replaces the first.
std::string savedcwd;

bool ownprog(const char* name) {
  for (const char* p : OWNPROGS)
    if (std::strcmp(p, name) == 0) return true;
  return false;
}

bool runnable(const std::string& path) {
  struct stat st;
  // A directory can pass the X_OK test too, so the regular-file test is needed.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Forks, execs file with argv and waits.  -1 when the exec itself failed
// (reported by the child through a close-on-exec pipe) or no child could be
// made.
int startwait(const char* file, char* const argv[]) {
  int fds[2];
  // Both ends close on exec. A successful exec therefore closes the child's write end and the
  // parent reads nothing, while a failed one sends its errno.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  // Puts our buffered output ahead of whatever the child writes.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::execvp(file, argv);
    int err = errno;
    ssize_t w = ::write(fds[1], &err, sizeof err);
    (void)w;
    ::_exit(EXECFAILED);
  }
  ::close(fds[1]);
  // The parent's own write end is closed by now; otherwise the read below would wait forever after
  // a successful exec.
  int err = 0;
  ssize_t got;
  do got = ::read(fds[0], &err, sizeof err);
  while (got < 0 && errno == EINTR);
  ::close(fds[0]);
  // The child is waited for even after a failed exec, so that it does not remain as a zombie.
  int status = 0;
  pid_t w;
  do w = ::waitpid(pid, &status, 0);
  while (w < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof err)) {
    errno = err;
    return -1;
  }
  if (w < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
}  // namespace

void savecwd() {
  char* c = ::getcwd(nullptr, 0);
  // When the directory cannot be determined the text is empty, and restcwd then does nothing.
  savedcwd = c ? c : "";
  std::free(c);
}

void restcwd() {
  if (!savedcwd.empty() && ::chdir(savedcwd.c_str()) != 0) {
    // The directory is gone; stay where we are.
  }
}

const char* findprog(const char* name) {
  static std::string found;
  found = name;
  // A name with a slash is already a path and is returned as it is.
  if (!*name || std::strchr(name, '/')) return found.c_str();
  const char* path = std::getenv("PATH");
  std::string list = path ? path : PATHDEFAULT;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(':', start);
    std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty element means the current directory: ":/bin" tries "./name" and then "/bin/name".
    std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (runnable(cand)) {
      found = cand;
      return found.c_str();
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return found.c_str();
    // readlink cuts a long path without saying so and adds no terminator. A result that fills the
    // buffer may be cut, so the buffer is doubled and the link read again.
    if (static_cast<size_t>(n) < buf.size()) {
      std::string exe(buf.data(), static_cast<size_t>(n));
      size_t slash = exe.rfind('/');
      if (slash != std::string::npos) {
        std::string cand = exe.substr(0, slash + 1) + name;
        if (runnable(cand)) found = cand;
      }
      return found.c_str();
    }
    buf.resize(buf.size() * 2);
  }
}

bool besideself(const char* name) {
  if (!ownprog(name)) return false;
  static std::string dir;  // the running executable's directory, "/" ended
  static bool known = false;
  // The directory is kept after the first success; a failure is tried again at the next call.
  if (!known) {
    char* exe = ::realpath("/proc/self/exe", nullptr);
    if (exe == nullptr) return false;
    std::string e = exe;
    std::free(exe);
    size_t slash = e.rfind('/');
    if (slash == std::string::npos) return false;
    dir = e.substr(0, slash + 1);
    known = true;
  }
  struct stat run, own;
  // Comparing device and inode recognizes the same file under another path or through a link.
  return ::stat(findprog(name), &run) == 0 && ::stat((dir + name).c_str(), &own) == 0 &&
         run.st_dev == own.st_dev && run.st_ino == own.st_ino;
}

int spawnw(char* const argv[]) {
  if (!argv || !argv[0]) return -1;
  // Other names are left to the PATH search of execvp. argv[0] keeps the short name either way.
  std::string file = ownprog(argv[0]) ? findprog(argv[0]) : argv[0];
  savecwd();
  int r = startwait(file.c_str(), argv);
  restcwd();
  return r;
}

int shellcmd(const char* line) {
  const char* comspec = std::getenv("COMSPEC");
  std::string shell = (comspec && *comspec) ? comspec : SHELLDEFAULT;
  std::string sw = SHELLSWITCH;
  std::string text = line;
  char* argv[] = {shell.data(), sw.data(), text.data(), nullptr};
  savecwd();
  int r = startwait(shell.c_str(), argv);
  restcwd();
  return r;
}

int runcmd(char* line) {
  // Splitting overwrites the separators with terminators, so the interpreter needs this untouched
  // copy.
  std::string copy = line;
  // Split in place at blanks and tabs; any number of words.
  std::vector<char*> words;
  for (char* p = line;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    words.push_back(p);
    while (*p && *p != ' ' && *p != '\t') ++p;
    if (!*p) break;
    *p++ = '\0';
  }
  if (words.empty()) return -1;
  words.push_back(nullptr);
  if (patmat(words[0], BATCHPAT)) return shellcmd(copy.c_str());
  int r = spawnw(words.data());
  // A started program's status is never -1, so one that ran and failed is not run again. A
  // built-in such as "exit 4" has no file to start and gets its 4 here.
  if (r == -1) r = shellcmd(copy.c_str());
  return r;
}
