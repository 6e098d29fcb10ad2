// Temporary file names and their safe creation: names that exist are
// skipped, and every name handed out here is created exclusively and
// opened without following a symbolic link (see opnfil).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/openlayer.h"
#include "support/tmpstate.h"

namespace {
constexpr const char* TMPDEFAULT = "/tmp";
// Names tried before giving up on a directory full of our names.
constexpr int TMPTRIES = 100000;

// Names handed out, and whether this process created the file and has not
// removed it since.  Never destroyed: the exit path may still use it.
std::map<std::string, bool>& handed() {
  static auto* m = new std::map<std::string, bool>;
  return *m;
}

int counter = 0;
pid_t pidnum = 0;

// The process number, taken once per process (a forked child takes its own).
pid_t procnum() {
  pid_t p = getpid();
  if (pidnum != p) pidnum = p;
  return pidnum;
}

std::string formatname(int n) {
  char pid[32];
  std::snprintf(pid, sizeof pid, "%.5d", static_cast<int>(procnum()));
  std::string s = tmpdir();
  s += '/';
  s += "pl";
  s += pid;
  s += '.';
  s += std::to_string(n);
  return s;
}
}  // namespace

namespace tmpstate {
kind lookup(const std::string& path) {
  auto it = handed().find(path);
  if (it == handed().end()) return NOTTEMP;
  return it->second ? PRESENT : ABSENT;
}

void mark(const std::string& path, bool present) {
  auto it = handed().find(path);
  if (it != handed().end()) it->second = present;
}
}  // namespace tmpstate

const char* tmpdir() {
  static std::string dir;
  const char* v = std::getenv("KALDOTMP");
  if (v && v[0] == '/' && std::strlen(v) <= TMPDIRMAX)
    dir = v;
  else
    dir = TMPDEFAULT;
  return dir.c_str();
}

std::string tmpname() {
  std::string name;
  for (int tries = 0; tries < TMPTRIES; ++tries) {
    name = formatname(counter++);
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) break;  // free (or unreachable: creation will tell)
  }
  handed()[name] = false;
  return name;
}

int tmpcreate(std::string& name, int xflag) {
  for (int tries = 0; tries < TMPTRIES; ++tries) {
    name = tmpname();
    int fd = opnfil(name.c_str(), O_RDWR | O_CREAT | O_EXCL, xflag, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}
