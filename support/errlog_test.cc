// The error log and the report operations, run in child processes: the
// exact record layout, no log created when none exists, exit statuses,
// the program name, the exit operation and the error stream's takeover.
#include "support/errlog.h"

#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>

#include "support/openlayer.h"
#include "support/testchild.h"

namespace {
using testchild::exists;
using testchild::runchild;
using testchild::slurp;
using testchild::spit;

// Each test starts with DBPATH naming a new, empty directory. A test that wants a log must create
// errlog itself, since logerr appends to an existing file but makes none.
class ErrLog : public testchild::scratch {
 protected:
  std::string db;
  void SetUp() override {
    scratch::SetUp();
    db = path("db");
    ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
    setenv("DBPATH", db.c_str());
  }
};

// One record as logerr writes it, the date line matched by its form.
std::string recordre(const std::string& prog, const std::string& caller,
                     const std::string& offender, int status, const std::string& errslot,
                     const std::string& notes) {
  // The arguments go into the expression unescaped, so they must not hold characters with a
  // special meaning there. The day of the month may start with a blank, as ctime pads it to two
  // places.
  return "\n\\*\\*\\*\n\n[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
         "[0-9]{4}\n\n"
         "Program: " + prog + "\nCalling function: " + caller + "\nOffending function: " +
         offender + "\n  Status: " + std::to_string(status) + "\nErrno: " + errslot +
         "\nNotes: " + notes + "\n";
}

TEST_F(ErrLog, ReportOperations) {
  const std::string sys = "\n\rAn internal system error has occurred.  Please check the error log.\n\r";
  struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each sets errno to 2
    // right before its report, so the record must show the value from the moment of the call and
    // not one left by the output that follows.
    void (*report)();
    const char* screen;
    const char* offender;
    int status;
  } cases[] = {
      {"sqlerr", [] { errno = 2; sqlerr("Operator not found"); },
       "\nAn internal SQL error has occurred.  Please check the error log.\n",
       "SQL error - see Notes", 0},
      {"dbherr", [] { errno = 2; dbherr("Operator not found"); },
       "\n\rA data dictionary error has occurred.  Please check the error log.\n\r",
       "data dictionary function - see Notes", 0},
      {"error", [] { errno = 2; error("Operator not found", 7); }, sys.c_str(), "see Notes", 7},
      {"uerror", [] { errno = 2; uerror("Operator not found", -3); }, sys.c_str(),
       "user error - see Notes", -3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without an errlog: the screen message, status 99, and no file made.
    testchild::outcome o = runchild(c.report);
    EXPECT_EQ(o.status, 99);
    EXPECT_EQ(o.errout, c.screen);
    // The search can also end in the current directory, so both places are checked for a log made
    // by mistake.
    EXPECT_FALSE(exists(db + "/errlog"));
    EXPECT_FALSE(exists("errlog"));

    // With an empty errlog: exactly one record.
    spit(db + "/errlog", "");
    o = runchild(c.report);
    EXPECT_EQ(o.status, 99);
    EXPECT_EQ(o.errout, c.screen);
    std::string log = slurp(db + "/errlog");
    // regex_match has to cover the whole file, so a second record or stray text would fail here.
    EXPECT_TRUE(std::regex_match(
        log, std::regex(recordre("unknown       ", c.name, c.offender, c.status, "2",
                                 "Operator not found"))))
        << log;
    ::unlink((db + "/errlog").c_str());
  }
}

TEST_F(ErrLog, RecordsAppendAndTheDateLineIsCtime) {
  spit(db + "/errlog", "earlier\n");
  // Both records come from one process, which shows that logerr returns to its caller and closes
  // the log in between. The text "earlier" must survive in front of them.
  testchild::outcome o = runchild([] {
    setprog("SQL");
    logerr("btda", "read", -104, 3, "index 3");
    logerr("access", "", 1, 0, "");
  });
  EXPECT_EQ(o.status, 0);
  // logerr itself prints nothing; the screen messages belong to the report operations.
  EXPECT_EQ(o.errout, "");
  std::string log = slurp(db + "/errlog");
  EXPECT_TRUE(std::regex_match(
      log, std::regex("earlier\n" + recordre("SQL", "btda", "read", -104, "3", "index 3") +
                      recordre("SQL", "access", "", 1, "0", ""))))
      << log;
  // The date line is 24 characters, and is followed by an empty line.
  size_t at = log.find("***\n\n") + 5;
  // The offset at lies just behind the 5 characters of the stars and their two newlines, so the
  // distance to the next newline is the length of the date.
  EXPECT_EQ(log.find('\n', at) - at, 24u);
  EXPECT_EQ(log.substr(at + 24, 2), "\n\n");
}

TEST_F(ErrLog, LogInTheCurrentDirectory) {
  // With DBPATH taken away, the log is looked for in the current directory.
  setenv("DBPATH", nullptr);
  spit("errlog", "");
  runchild([] { logerr("c", "o", 1, 2, "n"); });
  EXPECT_TRUE(std::regex_match(slurp("errlog"),
                               std::regex(recordre("unknown       ", "c", "o", 1, "2", "n"))));
}

TEST_F(ErrLog, ProgramNameKeepsTheLast14Characters) {
  // The second name has 18 characters and loses its first 4. The third has exactly 14 and must
  // stay whole, and an empty name leaves an empty field.
  struct { const char* name; const char* kept; } cases[] = {
      {"SQL", "SQL"},
      {"/usr/local/bin/SQL", "/local/bin/SQL"},
      {"exactly14chars", "exactly14chars"},
      {"", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(db + "/errlog", "");
    std::string name = c.name;
    testchild::outcome o = runchild([&] {
      setprog(name.c_str());
      logerr("c", "o", 0, 0, "n");
    });
    EXPECT_EQ(o.status, 0);
    // The text on both sides of the name is part of the search, so a name that was cut wrongly or
    // padded would not match.
    EXPECT_NE(slurp(db + "/errlog").find(std::string("\nProgram: ") + c.kept + "\nCalling"),
              std::string::npos);
  }
  // The children changed their own copies of the name, so the parent still has the initial one
  // with its seven blanks.
  EXPECT_STREQ(progname(), "unknown       ");  // this process never called setprog
}

TEST_F(ErrLog, ExitOperationClosesRegisteredFiles) {
  spit("script", "x");
  testchild::outcome o = runchild([] {
    // X_DELCLOSE deletes the file when it is closed through the registry. Merely ending the
    // process would leave it, so its absence proves that kexit closed the registered files.
    opnfil("script", 0, X_DELCLOSE, 0);
    kexit(7);
  });
  EXPECT_EQ(o.status, 7);
  EXPECT_FALSE(exists("script"));

  // An installed exit operation replaces the default one.
  o = runchild([] {
    // Adding 1 makes the origin of the status visible: uerror passes 99 and the process ends with
    // 100. _exit does not flush streams, hence the flush before it.
    setexit([](int status) {
      std::fprintf(stderr, "own exit %d\n", status);
      std::fflush(stderr);
      _exit(status + 1);
    });
    uerror("x", 0);
  });
  EXPECT_EQ(o.status, 100);
  // Searched for rather than compared, because uerror has already printed its own message.
  EXPECT_NE(o.errout.find("own exit 99\n"), std::string::npos);
}

TEST_F(ErrLog, TakeoverSendsTheErrorStreamIntoTheLog) {
  spit(db + "/errlog", "before\n");
  // The same stream is used before and after the takeover. The first text must reach the screen,
  // and the second must be added behind "before" without overwriting it.
  testchild::outcome o = runchild([] {
    std::fputs("on screen\n", stderr);
    errlog_takeover();
    std::fputs("while exiting\n", stderr);
    std::fflush(stderr);
  });
  EXPECT_EQ(o.errout, "on screen\n");
  EXPECT_EQ(slurp(db + "/errlog"), "before\nwhile exiting\n");

  // Without a log the error stream is closed and nothing is created.
  ::unlink((db + "/errlog").c_str());
  // Descriptor 2 is closed here, so the write fails quietly and the text must appear nowhere.
  o = runchild([] {
    errlog_takeover();
    std::fputs("lost\n", stderr);
    std::fflush(stderr);
  });
  EXPECT_EQ(o.errout, "");
  EXPECT_FALSE(exists(db + "/errlog"));
}

TEST_F(ErrLog, AllocationFailurePausesAndExitsWithStatus1) {
  // Timed around the whole child, since the pause happens inside it.
  auto start = std::chrono::steady_clock::now();
  testchild::outcome o = runchild([] {
    void* p = xalloc(64, nullptr);
    std::memset(p, 0, 64);
    std::free(p);
    // Armed after a successful allocation, so the next call is the one that fails.
    xalloc_failafter(1);
    xalloc(64, nullptr);
  });
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.errout, "SQL: There is insufficient memory.\n");
  // Half a second below the 5-second pause leaves room for timing differences.
  EXPECT_GE(secs, 4.5);
  EXPECT_FALSE(exists(db + "/errlog"));
}
}  // namespace
