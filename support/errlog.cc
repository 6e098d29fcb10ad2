// The error log writer, the four fatal report operations, xalloc and the
// exit operation with its redirection of the error stream into errlog.
#include "support/errlog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "support/openlayer.h"

namespace {
constexpr const char* LOGLIST = "$DBPATH:";
constexpr const char* LOGNAME = "errlog";
constexpr unsigned ALLOCPAUSE = 5;  // seconds shown before an out-of-memory exit
constexpr int XALLOC_EXIT = 1;
constexpr int FATAL_EXIT = 99;

// Seven letters and seven blanks fill the 14-character field; the extra byte holds the terminator.
char prog[PROGNAMESIZ + 1] = "unknown       ";
exitfn exitop = nullptr;
int64_t allocfail = 0;  // countdown of the test hook

const char* TXT_SYSTEM = "An internal system error has occurred.  Please check the error log.";
const char* TXT_DICT = "A data dictionary error has occurred.  Please check the error log.";

[[noreturn]] void fatal(const char* caller, const char* offender, int16_t status,
                        const char* notes, const char* screen) {
  // Taken before any other call, since logging and printing could change errno.
  int16_t err = static_cast<int16_t>(errno);
  logerr(caller, offender, status, err, notes);
  std::fprintf(stderr, "\n\r%s\n\r", screen);
  std::fflush(stderr);
  kexit(FATAL_EXIT);
}
}  // namespace

int logerr(const char* caller, const char* offender, int16_t status, int16_t errslot,
           const char* notes) {
  // The caller's errno is put back on every way out, so logging does not disturb later error
  // handling.
  int saved = errno;
  // Opening for reading first tests that the log exists. Append mode alone would create a missing
  // file.
  FILE* fp = pthfopen(LOGLIST, LOGNAME, "r", 1);
  if (!fp) {
    errno = saved;
    return -1;
  }
  clsstr(fp);
  fp = pthfopen(LOGLIST, LOGNAME, "a", 1);
  if (!fp) {
    errno = saved;
    return -1;
  }
  std::time_t now = std::time(nullptr);
  const char* when = std::ctime(&now);  // 24 characters and a newline
  if (!when) when = "Thu Jan  1 00:00:00 1970\n";
  std::fprintf(fp, "\n***\n\n");
  // The text from ctime already ends in a newline, so this one leaves an empty line after the
  // date.
  std::fprintf(fp, "%s\n", when);
  std::fprintf(fp, "Program: %s\nCalling function: %s\nOffending function: %s\n  Status: %d\n",
               prog, caller ? caller : "", offender ? offender : "", status);
  std::fprintf(fp, "Errno: %d\nNotes: %s\n", errslot, notes ? notes : "");
  int rc = clsstr(fp);
  errno = saved;
  return rc;
}

void setprog(const char* name) {
  if (!name) return;
  size_t n = std::strlen(name);
  // Keeps the end of a long name, which is its most telling part: "/usr/local/bin/SQL" has 18
  // characters, so the first 4 are skipped and "/local/bin/SQL" remains. The copy then fits prog
  // exactly.
  const char* tail = n > PROGNAMESIZ ? name + (n - PROGNAMESIZ) : name;
  std::strcpy(prog, tail);
}

const char* progname() { return prog; }

void sqlerr(const char* notes) {
  int16_t err = static_cast<int16_t>(errno);
  std::fprintf(stderr, "\nAn internal SQL error has occurred.  Please check the error log.\n");
  logerr("sqlerr", "SQL error - see Notes", 0, err, notes);
  std::fflush(stderr);
  kexit(FATAL_EXIT);
}

void dbherr(const char* notes) {
  fatal("dbherr", "data dictionary function - see Notes", 0, notes, TXT_DICT);
}

void error(const char* notes, int16_t status) {
  fatal("error", "see Notes", status, notes, TXT_SYSTEM);
}

void uerror(const char* notes, int16_t status) {
  fatal("uerror", "user error - see Notes", status, notes, TXT_SYSTEM);
}

void* xalloc(size_t size, const char* message) {
  // Counts down only while armed and fails on reaching 0, which also disarms it. After
  // xalloc_failafter(2) one call succeeds, the next fails.
  bool fail = allocfail > 0 && --allocfail == 0;
  // A request for 0 bytes becomes 1, because malloc(0) may return null and would look like
  // exhaustion.
  void* p = fail ? nullptr : std::malloc(size ? size : 1);
  if (p) return p;
  std::fprintf(stderr, "SQL: %s.\n", message ? message : "There is insufficient memory");
  std::fflush(stderr);
  sleep(ALLOCPAUSE);
  kexit(XALLOC_EXIT);
}

void xalloc_failafter(int64_t nth) { allocfail = nth; }

void setexit(exitfn fn) { exitop = fn; }

void kexit(int status) {
  // Runs before clsall, so an installed operation that ends the process must close the registered
  // files itself.
  if (exitop) exitop(status);
  clsall();
  std::exit(status);
}

void errlog_takeover() {
  // Text still buffered belongs to the old stream and must leave before descriptor 2 changes.
  std::fflush(stderr);
  int fd = -1;
  // The first call starts the list and later calls with null continue it; a null result ends it.
  for (const char* c = pathexp(LOGLIST, LOGNAME); c; c = pathexp(nullptr, LOGNAME)) {
    if (!*c) continue;
    // Without O_CREAT a missing log stays missing.
    do fd = ::open(c, O_WRONLY | O_APPEND | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) break;
  }
  if (fd < 0) {
    ::close(2);
    return;
  }
  // If descriptor 2 was already closed, open may return 2 itself. Then dup2 would leave
  // close-on-exec set and the close would lose the log, so just the flag is cleared.
  if (fd != 2) {
    ::dup2(fd, 2);  // the duplicate does not inherit close-on-exec
    ::close(fd);
  } else {
    ::fcntl(2, F_SETFD, 0);
  }
}
