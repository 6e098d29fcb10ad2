// kaldo passwd: its files and password input in-process (failed writes and
// syncs leave upasswd as it was), and the tool end to end on databases made
// by kaldo create, each result checked through SQL's unlock.
#include "tools/kaldo/passwd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "loop/access.h"
#include "support/fileio.h"
#include "tests/support/files.h"
#include "tests/support/progs.h"
#include "tests/support/pwrec.h"
#include "tests/support/pty.h"

namespace {
namespace fs = std::filesystem;
using e2e::leftover;
using e2e::pwrec;
using e2e::scr;
using e2e::slurp;
using e2e::spit;

// A fresh directory of the in-process tests.
struct scratch : e2e::tempdir {
  scratch() : tempdir("kpw-") {}
};

int mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A pwkeys text different from the built-in table.
std::string keystext() {
  std::string s;
  for (int i = 0; i < PWTABN; ++i) {
    for (int j = 0; j < PWLEN; ++j) s += static_cast<char>('#' + (i * 7 + j * 5) % 80);
    s += '\n';
  }
  return s;
}

// ---------------------------------------------------------------------------
// In-process: replacing the file, reading lines and small files.

TEST(PasswdFiles, ReplaceWritesACompleteFileOfMode0600) {
  scratch s;
  std::string p = s.path("upasswd");
  spit(p, "old");
  ASSERT_EQ(chmod(p.c_str(), 0644), 0);
  mode_t um = umask(0277);  // a umask that would leave the owner unable to write
  std::string msg;
  int rc = pwreplace(p, "new text", msg);
  umask(um);
  ASSERT_EQ(rc, 0) << msg;
  EXPECT_EQ(slurp(p), "new text");
  EXPECT_EQ(mode(p), 0600);
  EXPECT_EQ(leftover(s.dir), "upasswd ");
  ASSERT_EQ(pwreplace(p, "", msg), 0) << msg;  // every password removed
  EXPECT_EQ(slurp(p), "");
}

// Every failure before the rename leaves the old file whole and no
// temporary behind; a failed sync of the directory after it is reported.
TEST(PasswdFiles, FailedWriteOrSyncKeepsTheOldFile) {
  struct {
    fio_kind kind;
    int nth;
    bool replaced;
  } cases[] = {{FIO_WRITE, 1, false}, {FIO_SYNC, 1, false}, {FIO_SYNC, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.nth));
    scratch s;
    std::string p = s.path("upasswd");
    spit(p, "old");
    std::string msg;
    fio_failafter(c.kind, c.nth, false);
    EXPECT_EQ(pwreplace(p, "new", msg), -1);
    fio_resetfaults();
    EXPECT_FALSE(msg.empty());
    EXPECT_EQ(slurp(p), c.replaced ? "new" : "old");
    EXPECT_EQ(leftover(s.dir), "upasswd ");
  }
}

// A name planted where the temporary goes (here a link to another file) is
// neither followed nor removed: the next name is taken.
TEST(PasswdFiles, PlantedTemporaryNameIsNotFollowed) {
  scratch s;
  std::string p = s.path("upasswd");
  std::string planted = p + "." + std::to_string(getpid()) + ".0";
  spit(s.path("victim"), "keep");
  ASSERT_EQ(symlink(s.path("victim").c_str(), planted.c_str()), 0);
  std::string msg;
  ASSERT_EQ(pwreplace(p, "new", msg), 0) << msg;
  EXPECT_EQ(slurp(p), "new");
  EXPECT_EQ(slurp(s.path("victim")), "keep");
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(leftover(s.dir), "upasswd " + planted.substr(s.dir.size() + 1) + " victim ");
}

TEST(PasswdFiles, LinesOfStandardInput) {
  scratch s;
  std::string p = s.path("in");
  std::string longline(PWLINEMAX + 50, 'x');
  spit(p, "one\ntwo\r\n\n" + longline + "\nlast");
  int fd = open(p.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string pw, msg;
  const char* want[] = {"one", "two", ""};
  for (const char* w : want) {
    ASSERT_EQ(pwask(fd, "read password", pw, msg), 0) << msg;
    EXPECT_EQ(pw, w);
  }
  ASSERT_EQ(pwask(fd, "read password", pw, msg), 0);
  EXPECT_EQ(pw.size(), PWLINEMAX + 1);  // kept long enough to be refused
  ASSERT_EQ(pwask(fd, "read password", pw, msg), 0);
  EXPECT_EQ(pw, "last");  // a last line without its line end
  EXPECT_EQ(pwask(fd, "read password", pw, msg), -1);
  EXPECT_EQ(msg, "no read password on standard input");
  close(fd);
}

TEST(PasswdFiles, SlurpMissingAndTooLarge) {
  scratch s;
  std::string out, msg;
  EXPECT_EQ(pwslurp(s.path("none"), 10, out, msg), 1);
  spit(s.path("f"), "0123456789");
  EXPECT_EQ(pwslurp(s.path("f"), 10, out, msg), 0);
  EXPECT_EQ(out, "0123456789");
  EXPECT_EQ(pwslurp(s.path("f"), 9, out, msg), -1);
  EXPECT_TRUE(out.empty());
}

// ---------------------------------------------------------------------------
// End to end.

const char* const SCHEMA =
    "record emp 50\n"
    "    eno LONG key\n"
    "    name STRING 10\n"
    "    sal AMOUNT\n"
    "    bonus AMOUNT\n"
    "    combined id eno name\n"
    "record dept 10\n"
    "    dno INTEGER key\n"
    "    dname STRING 8\n";
constexpr int F_NAME = 2, F_SAL = 3, F_BONUS = 4, F_DNAME = 7;  // field numbers

// Locks as SQL reports them.
const char* const LOCKSAL = "Field: sal requires a password, use 'unlock.'\n";
const char* const LOCKBONUS = "Field: bonus requires a password, use 'unlock.'\n";
const char* const PROTEMP = "Table: emp has protected fields, use 'unlock.'\n";
const char* const PROTDEPT = "Table: dept has protected fields, use 'unlock.'\n";
std::string badpw(const char* field) {
  return std::string("******** is an invalid password for ") + field + ".\n";
}

// A database made by kaldo create in a case directory; the programs run
// in its database directory, standard input a file, not a terminal.
class PasswdRun : public ::testing::Test {
 protected:
  e2e::casedir work{"kpw-"};
  std::string upath;

  void SetUp() override {
    upath = work.indb("upasswd");
    e2e::run r = work.create(SCHEMA);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // kaldo passwd with the password lines on standard input; no password
  // appears in what it prints.
  e2e::run passwd(std::vector<std::string> args, const std::string& input) {
    args.insert(args.begin(), {"kaldo", "passwd"});
    e2e::run r = work.feed(args, input);
    std::istringstream lines(input);
    for (std::string l; std::getline(lines, l);) {
      if (l.size() < 3) continue;  // too short to look for
      EXPECT_EQ(r.out.find(l), std::string::npos) << l;
      EXPECT_EQ(r.err.find(l), std::string::npos) << l;
    }
    return r;
  }
  void setpw(std::vector<std::string> args, const std::string& input) {
    e2e::run r = passwd(args, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
  }

  // SQL on a script; its error stream.
  std::string sql(const std::string& script) {
    e2e::run r = work.sql(script, "t");
    unlink(work.indb("t.sql").c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    // The tables are empty: what matters here is the protection messages.
    const std::string none = "There were no records selected.\n";
    for (size_t at; (at = r.err.find(none)) != std::string::npos;) r.err.erase(at, none.size());
    return r.err;
  }
};

TEST_F(PasswdRun, ReadPasswordLocksUntilUnlockGivesIt) {
  setpw({"emp.sal", "--read"}, "alpha\n");
  std::string rec = slurp(upath);
  ASSERT_EQ(rec, pwrec(F_SAL, "alpha", nullptr, nullptr, nullptr));
  EXPECT_EQ(mode(upath), 0600);
  EXPECT_EQ(leftover(work.db), "errlog field.idx file.db upasswd ");
  EXPECT_EQ(sql("select sal from emp/\n"
                "unlock emp.sal, alphb/\n"
                "select sal from emp/\n"
                "unlock emp.sal, alpha/\n"
                "select sal from emp/\n"
                "delete emp/\n"),
            std::string(LOCKSAL) + badpw("emp.sal") + LOCKSAL);
}

TEST_F(PasswdRun, WritePasswordAndBoth) {
  setpw({"emp.sal", "--write"}, "beta\n");
  EXPECT_EQ(slurp(upath), pwrec(F_SAL, nullptr, nullptr, "beta", nullptr));
  // The record type takes no deletes until the write password is given;
  // the field itself can be read.
  EXPECT_EQ(sql("select sal from emp/\n"
                "delete emp/\n"
                "unlock emp.sal, beta/\n"
                "unlock emp.sal, beta write/\n"
                "delete emp/\n"),
            std::string(PROTEMP));

  // Read and write password at once: one line each, read first.
  setpw({"dept.dname", "--read", "--write"}, "rone\nwone\n");
  EXPECT_EQ(slurp(upath), pwrec(F_SAL, nullptr, nullptr, "beta", nullptr) +
                              pwrec(F_DNAME, "rone", nullptr, "wone", nullptr));
  EXPECT_EQ(sql("unlock dept.dname, wone/\n"
                "unlock dept.dname, rone write/\n"
                "unlock dept.dname, rone/\n"
                "select dname from dept/\n"
                "delete dept/\n"
                "unlock dept.dname, wone write/\n"
                "delete dept/\n"),
            badpw("dept.dname") + badpw("dept.dname") + PROTDEPT);
}

// A new password replaces the field's record in its place: the old password
// stops working, the other fields' records stay as they were, and what was
// not named (the other password, the groups) is kept.
TEST_F(PasswdRun, ReplaceTakesThePlaceOfTheOldRecord) {
  setpw({"emp.name", "--read"}, "nameone\n");
  setpw({"emp.sal", "--read", "--write", "--read-group", "money"}, "alpha\nwalpha\n");
  setpw({"emp.bonus", "--read"}, "bonusone\n");
  setpw({"emp.sal", "--read"}, "gamma\n");
  EXPECT_EQ(slurp(upath), pwrec(F_NAME, "nameone", nullptr, nullptr, nullptr) +
                              pwrec(F_SAL, "gamma", "money", "walpha", nullptr) +
                              pwrec(F_BONUS, "bonusone", nullptr, nullptr, nullptr));
  EXPECT_EQ(sql("unlock emp.sal, alpha/\n"
                "unlock emp.sal, gamma/\n"
                "select sal from emp/\n"
                "unlock emp.sal, walpha write/\n"),
            badpw("emp.sal"));
}

// A file with two records for one field (as appending would leave it):
// unlock takes the first one, so a replacement must leave only the new one.
// A last record without its line end is kept.
TEST_F(PasswdRun, ReplaceRemovesEveryOldRecordOfTheField) {
  std::string name = pwrec(F_NAME, "nameone", nullptr, nullptr, nullptr);
  spit(upath, pwrec(F_SAL, "alpha", nullptr, nullptr, nullptr) + pwrec(F_SAL, "beta", nullptr, nullptr, nullptr) +
                  name.substr(0, PWRECLEN - 1));
  setpw({"emp.sal", "--read"}, "gamma\n");
  EXPECT_EQ(slurp(upath), pwrec(F_SAL, "gamma", nullptr, nullptr, nullptr) + name);
  EXPECT_EQ(sql("unlock emp.sal, alpha/\n"
                "unlock emp.sal, beta/\n"
                "unlock emp.name, nameone/\n"
                "unlock emp.sal, gamma/\n"
                "select sal, name from emp/\n"),
            badpw("emp.sal") + badpw("emp.sal"));
}

TEST_F(PasswdRun, ReadAndWriteGroups) {
  setpw({"emp.sal", "--read", "--read-group", "money"}, "salpw\n");
  setpw({"emp.bonus", "--read", "--read-group", "money"}, "bonuspw\n");
  setpw({"emp.name", "--write", "--write-group", "staff"}, "namepw\n");
  setpw({"dept.dname", "--write", "--write-group", "staff"}, "dnamepw\n");
  EXPECT_EQ(sql("unlock emp.sal, salpw/\n"
                "select bonus from emp/\n"
                "delete dept/\n"
                "unlock emp.name, namepw write/\n"
                "delete dept/\n"
                "delete emp/\n"),
            std::string(PROTDEPT));

  // A group changed alone keeps the passwords; "" takes the field out.
  setpw({"emp.bonus", "--read-group", ""}, "");
  EXPECT_EQ(slurp(upath).substr(PWRECLEN, PWRECLEN), pwrec(F_BONUS, "bonuspw", nullptr, nullptr, nullptr));
  EXPECT_EQ(sql("unlock emp.sal, salpw/\n"
                "select bonus from emp/\n"
                "unlock emp.bonus, bonuspw/\n"
                "select bonus from emp/\n"),
            LOCKBONUS);

  // A group on a field without a password protects nothing: refused.
  std::string before = slurp(upath);
  e2e::run r = passwd({"dept.dno", "--read-group", "money"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kaldo: dept.dno has no password: give --read or --write\n");
  EXPECT_EQ(slurp(upath), before);
}

TEST_F(PasswdRun, Clear) {
  setpw({"emp.sal", "--read", "--write"}, "rpw\nwpw\n");
  setpw({"emp.bonus", "--read"}, "bonuspw\n");
  // One password removed: the other stays.
  setpw({"emp.sal", "--clear", "--write"}, "");
  EXPECT_EQ(slurp(upath), pwrec(F_SAL, "rpw", nullptr, nullptr, nullptr) +
                              pwrec(F_BONUS, "bonuspw", nullptr, nullptr, nullptr));
  // The whole record removed; no password is asked for.
  setpw({"emp.sal", "--clear"}, "");
  EXPECT_EQ(slurp(upath), pwrec(F_BONUS, "bonuspw", nullptr, nullptr, nullptr));
  EXPECT_EQ(sql("select sal from emp/\n"), "");
  setpw({"emp.bonus", "--clear"}, "");
  EXPECT_EQ(slurp(upath), "");
  EXPECT_EQ(sql("select sal, bonus from emp/\ndelete emp/\n"), "");
  EXPECT_EQ(mode(upath), 0600);

  // Clearing a field that has no password changes nothing and makes no file.
  unlink(upath.c_str());
  setpw({"emp.name", "--clear"}, "");
  EXPECT_EQ(leftover(work.db), "errlog field.idx file.db ");
}

// Bad command lines print one usage line (never an argument back); bad
// names and group keys one message; none of them writes a file.
TEST_F(PasswdRun, BadCommandLines) {
  const std::string usage =
      "usage: kaldo passwd RECORD.FIELD [--read] [--write] [--read-group KEY] [--write-group KEY] [--clear]\n";
  struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, usage},
      {{"emp", "--read"}, 2, usage},
      {{"emp.", "--read"}, 2, usage},
      {{".sal", "--read"}, 2, usage},
      {{"emp.sal.x", "--read"}, 2, usage},
      {{"emp.sal"}, 2, usage},
      {{"emp.sal", "--read", "secretpw"}, 2, usage},  // a password on the command line
      {{"emp.sal", "--read", "--read"}, 2, usage},
      {{"emp.sal", "--read-group"}, 2, usage},
      {{"emp.sal", "--clear", "--write-group", "g"}, 2, usage},
      {{"emp.sal", "--bogus"}, 2, usage},
      {{"nosuch.sal", "--read"}, 1, "kaldo: nosuch is an invalid record type.\n"},
      {{"emp.nosuch", "--read"}, 1, "kaldo: nosuch is an invalid field name for record type emp.\n"},
      {{"dept.sal", "--read"}, 1, "kaldo: sal is an invalid field name for record type dept.\n"},
      {{"emp.id", "--read"}, 1, "kaldo: id is an invalid field name for record type emp.\n"},
      {{"Emp.sal", "--read"}, 1, "kaldo: Emp is an invalid record type.\n"},
      {{"emp.sal", "--read", "--read-group", "two words"}, 1,
       "kaldo: a group key is 1 to 8 printable characters without blanks\n"},
      {{"emp.sal", "--read", "--write-group", "ninechars"}, 1,
       "kaldo: a group key is 1 to 8 printable characters without blanks\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    e2e::run r = passwd(c.args, "alpha\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(upath));
  }
  // A missing database.
  unlink(work.indb("file.db").c_str());
  e2e::run r = passwd({"emp.sal", "--read"}, "alpha\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kaldo: cannot open database file.db\n");
}

// A password must be one that an unlock statement can carry; anything else
// is refused and the file stays as it was.
TEST_F(PasswdRun, UntypablePasswordsAreRefused) {
  setpw({"emp.sal", "--read"}, "alpha\n");
  const std::string before = slurp(upath);
  const std::string rule =
      "kaldo: a password is 1 to 8 letters, digits or _, starting with a letter or _, and not a keyword\n";
  struct {
    std::string input;
    std::string err;
  } bad[] = {
      {"", "kaldo: no read password for emp.sal on standard input\n"},
      {"\n", "kaldo: the read password for emp.sal is empty\n"},
      {"1abc\n", rule},
      {"abc def\n", rule},
      {"abc-def\n", rule},
      {" abc\n", rule},
      {"ninechars\n", rule},
      {"select\n", rule},
      {"write\n", rule},
      {"helpme\n", rule},
      {"caf\xc3\xa9\n", rule},
      {std::string(500, 'x') + "\n", rule},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.input);
    e2e::run r = passwd({"emp.sal", "--read"}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(slurp(upath), before);
  }
  // The second password of two is checked as well.
  e2e::run r = passwd({"emp.sal", "--read", "--write"}, "good\nbad pw\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(slurp(upath), before);

  const char* good[] = {"a", "_", "Z9_z", "eightchr", "HELP", "selects"};
  for (const char* g : good) {
    SCOPED_TRACE(g);
    setpw({"emp.bonus", "--read"}, std::string(g) + "\r\n");  // a carriage return is dropped
    EXPECT_EQ(sql("unlock emp.bonus, " + std::string(g) + "/\nselect bonus from emp/\n"), "");
  }
}

TEST_F(PasswdRun, ScrambleTableOfPwkeys) {
  pwtable t;
  std::string keys = keystext();
  ASSERT_EQ(pwkeysparse(keys.data(), keys.size(), &t), 0);
  spit(work.indb("pwkeys"), keys);
  setpw({"emp.sal", "--read"}, "alpha\n");
  EXPECT_EQ(slurp(upath).substr(PWRDOFF, PWLEN), scr("alpha", t));
  EXPECT_NE(scr("alpha", t), scr("alpha"));
  EXPECT_EQ(sql("unlock emp.sal, alpha/\nselect sal from emp/\n"), "");
  // Without the table the stored scramble no longer matches.
  unlink(work.indb("pwkeys").c_str());
  EXPECT_EQ(sql("unlock emp.sal, alpha/\n"), badpw("emp.sal"));

  // An unusable table refuses every new password but not a removal.
  std::string before = slurp(upath);
  const std::string badkeys[] = {keys.substr(0, keys.size() - 3), keys + "more\n", ""};
  for (const std::string& b : badkeys) {
    SCOPED_TRACE(b);
    spit(work.indb("pwkeys"), b);
    e2e::run r = passwd({"emp.sal", "--read"}, "gamma\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kaldo: the scramble table " + work.indb("pwkeys") + " is invalid\n");
    EXPECT_EQ(slurp(upath), before);
  }
  setpw({"emp.sal", "--clear"}, "");
  EXPECT_EQ(slurp(upath), "");
}

// ---------------------------------------------------------------------------
// On a terminal: prompts on the terminal, nothing typed echoed, the echo
// back on afterwards, two entries that must agree.

class PasswdTty : public PasswdRun {
 protected:
  e2e::ptyrun tty;

  void start(const char* target, const char* opt) {
    ASSERT_TRUE(tty.start(e2e::bindir() + "/kaldo", {"kaldo", "passwd", target, opt}, work.db, work.opts().env));
  }

  // The exit status; the terminal's echo setting as the program left it.
  int finish(bool& echo /*out*/) {
    int st = tty.wait();
    echo = tty.echoing();
    return st;
  }
};

TEST_F(PasswdTty, PromptsWithoutEcho) {
  start("emp.sal", "--read");
  ASSERT_TRUE(tty.expect("New read password for emp.sal: ")) << tty.out;
  tty.send("tty_pw1\n");
  ASSERT_TRUE(tty.expect("Retype read password for emp.sal: ")) << tty.out;
  tty.send("tty_pw1\n");
  bool echo = false;
  EXPECT_EQ(finish(echo), 0) << tty.out;
  EXPECT_TRUE(echo);
  EXPECT_EQ(tty.out.find("tty_pw1"), std::string::npos) << tty.out;
  EXPECT_EQ(slurp(upath), pwrec(F_SAL, "tty_pw1", nullptr, nullptr, nullptr));
}

TEST_F(PasswdTty, EntriesThatDifferAreRefused) {
  start("emp.sal", "--write");
  ASSERT_TRUE(tty.expect("New write password for emp.sal: ")) << tty.out;
  tty.send("tty_pw1\n");
  ASSERT_TRUE(tty.expect("Retype write password for emp.sal: ")) << tty.out;
  tty.send("tty_pw2\n");
  bool echo = false;
  EXPECT_EQ(finish(echo), 1) << tty.out;
  EXPECT_TRUE(echo);
  EXPECT_NE(tty.out.find("kaldo: the two entries of the write password for emp.sal differ"), std::string::npos)
      << tty.out;
  EXPECT_EQ(tty.out.find("tty_pw"), std::string::npos) << tty.out;
  EXPECT_FALSE(fs::exists(upath));
}

// Ctrl-C while the echo is off ends the program with the echo back on.
TEST_F(PasswdTty, InterruptRestoresTheEcho) {
  start("emp.sal", "--read");
  ASSERT_TRUE(tty.expect("New read password for emp.sal: ")) << tty.out;
  tty.send("tty\x03");
  bool echo = false;
  EXPECT_EQ(finish(echo), 1000 + SIGINT) << tty.out;
  EXPECT_TRUE(echo);
  EXPECT_FALSE(fs::exists(upath));
}

}  // namespace
