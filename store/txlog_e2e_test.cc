// The changing statements of SQL end to end with logging on: a delete logs
// its group, its text and one record per deleted record, an owner with
// members is counted as not deleted, inserts and updates log through the
// loader, the fill warning is shown once, and the database stays sound.
// A unit left in the journal by a killed process is rolled back by the
// next program that opens the database, with a note in the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/progs.h"

namespace {
using e2e::slurp;

// A database made by kaldo create with logging on (the log txlog, its
// warnings to errdev, ten blocks), in a case directory whose runs have the
// user tester.
struct sqldir : e2e::casedir {
  sqldir() : casedir("kaldo-txsql-") {
    settings = {"UUID=tester"};
    EXPECT_EQ(create("record dept 10\n    dno INTEGER key\n"
                     "record emp 20\n    eno INTEGER key\n    edno INTEGER link dept\n"
                     "    ename STRING 6\nindex emp ename\n")
                  .status,
              0);
    EXPECT_EQ(run("kaldo", {"conf", "--on", "--file", "txlog", "--errdev", "errdev", "--capacity", "10"}).status,
              0);
  }
  // A program of the build on args in the database directory, with the
  // settings `more` over the case's.
  e2e::run run(const std::string& prog, const std::vector<std::string>& args,
               const e2e::envlist& more = {}) const {
    e2e::runopts o = opts();
    for (const std::string& m : more) e2e::setting(o.env, m);
    std::vector<std::string> all{prog};
    all.insert(all.end(), args.begin(), args.end());
    return e2e::runprog(all, o);
  }
  e2e::run sql(const std::string& script) const {
    e2e::spit(indb("script.sql"), script);
    return run("SQL", {"script.sql"});
  }
  // What kaldo log says, each line from its group on.
  std::vector<std::string> log() const {
    e2e::run r = run("kaldo", {"log"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find(" group ") + 1));
    return lines;
  }
  bool hasjournal() const { return e2e::exists(indb("file.db-journal")); }
};

TEST(ChangesLogged, InsertUpdateAndDeleteStatements) {
  sqldir d;
  e2e::run r = d.sql("insert into dept : <1>, <2>/\n"
                     "insert into emp : <10, 1, 'ann'>, <11, 1, 'bob'>, <12, 2, 'cy'>/\n"
                     "update emp set ename = 'dan' where eno = 11/\n"
                     "delete dept where dno = 1/\n"
                     "delete emp where edno = 1/\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 record(s) selected, 0 record(s) deleted\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 record(s) selected, 2 record(s) deleted\n"), std::string::npos) << r.out;
  std::vector<std::string> lines = d.log();
  std::vector<std::string> want{
      "group 0 user tester   begin",
      "group 0 user tester   message \"SQL: insert into dept from /tmp/pl",
      "group 0 user tester   inserted record 1 of type 1",
      "group 0 user tester   inserted record 2 of type 1",
      "group 0 user tester   end",
      "group 0 user tester   begin",
      "group 0 user tester   message \"SQL: insert into emp from /tmp/pl",
      "group 0 user tester   inserted record 1 of type 2",
      "group 0 user tester   inserted record 2 of type 2",
      "group 0 user tester   inserted record 3 of type 2",
      "group 0 user tester   end",
      "group 0 user tester   begin",
      "group 0 user tester   message \"SQL: update emp\"",
      "group 0 user tester   updated record 2 of type 2",
      "group 0 user tester   end",
      // The refused owner: a group with its text and no record.
      "group 0 user tester   begin",
      "group 0 user tester   message \"SQL: delete\"",
      "group 0 user tester   end",
      "group 1 user tester   begin",
      "group 1 user tester   message \"SQL: delete\"",
      "group 1 user tester   deleted record 1 of type 2",
      "group 1 user tester   deleted record 2 of type 2",
      "group 1 user tester   end",
  };
  ASSERT_EQ(lines.size(), want.size()) << r.out;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    // Work-file names differ from run to run: compare up to them.
    EXPECT_EQ(lines[i].substr(0, want[i].size()), want[i].substr(0, lines[i].size()));
  }
  EXPECT_EQ(d.run("kaldo", {"check"}).status, 0);
}

TEST(ChangesLogged, TheFillWarningIsShownOnce) {
  sqldir d;
  EXPECT_EQ(d.sql("insert into dept : <1>, <2>, <3>/\n").status, 0);
  std::ofstream(d.indb("txlog"), std::ios::binary | std::ios::app) << std::string(5 * 512, 'x');
  e2e::run r = d.sql("delete dept where dno = 1/\ndelete dept where dno = 2/\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "The transaction log is now 50% full.\n"
            "1 record(s) selected, 1 record(s) deleted\n"
            "1 record(s) selected, 1 record(s) deleted\n");
  EXPECT_EQ(slurp(d.indb("errdev")), "Transaction log is 50 percent full\n\r");
}

// A TBLOAD run killed in the middle of its unit, with logging off: a
// journal is left beside file.db, holding at least one block; with logon,
// logging is turned on again after.
void leavejournal(const sqldir& d, bool logon) {
  e2e::spit(d.indb("dept.lst"), "dno|\n");
  std::string rows;
  for (int i = 1; i <= 9; ++i) rows += std::to_string(i) + "\n";
  e2e::spit(d.indb("dept.dat"), rows);
  ASSERT_EQ(d.run("kaldo", {"conf", "--off"}).status, 0);
  struct stat st;
  const std::string journal = d.indb("file.db-journal");
  for (int n = 1; n <= 20; ++n) {
    e2e::run r = d.run("TBLOAD", {"-n", "file.db", "dept", "dept.dat", "dept.lst", "SQL:", "load"},
                       {"KALDO_CRASHAT=sync:" + std::to_string(n), "KALDO_JHELD=1"});
    ASSERT_TRUE(r.killed()) << "sync " << n << " not reached: " << r.err;
    if (stat(journal.c_str(), &st) == 0 && st.st_size > 64) break;
    ASSERT_EQ(d.run("kaldo", {"recover"}).status, 0);
  }
  ASSERT_EQ(stat(journal.c_str(), &st), 0);
  if (logon) {
    ASSERT_EQ(d.run("kaldo", {"conf", "--on"}).status, 0);
  }
}

struct opener {
  const char* what;
  const char* prog;
  std::vector<std::string> args;
  const char* note;  // the note's program
};

const opener openers[] = {
    {"SQL at its start", "SQL", {"script.sql"}, "SQL"},
    {"kaldo recover", "kaldo", {"recover"}, "kaldo"},
};

TEST(RollbackNoted, InAGroupOfItsOwnWhenLoggingIsOn) {
  for (const opener& o : openers) {
    SCOPED_TRACE(o.what);
    sqldir d;
    leavejournal(d, true);
    if (HasFatalFailure()) return;
    e2e::spit(d.indb("script.sql"), "select count(*) from dept/\n");
    e2e::run r = d.run(o.prog, o.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(d.hasjournal());
    std::string note = std::string("message \"") + o.note +
                       ": rolled back an unfinished change found in file.db-journal\"";
    std::vector<std::string> want{"group 0 user tester   begin", "group 0 user tester   " + note,
                                  "group 0 user tester   end"};
    EXPECT_EQ(d.log(), want);
    r = d.run("kaldo", {"check"});
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

TEST(RollbackNoted, InTheRunsGroupByTBLOAD) {
  sqldir d;
  leavejournal(d, true);
  if (HasFatalFailure()) return;
  e2e::run r = d.run("TBLOAD", {"-n", "file.db", "dept", "dept.dat", "dept.lst", "SQL:", "again"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(d.hasjournal());
  std::vector<std::string> lines = d.log();
  ASSERT_EQ(lines.size(), 4u + 9u) << r.out;
  EXPECT_EQ(lines[0], "group 0 user tester   begin");
  EXPECT_EQ(lines[1], "group 0 user tester   message \"SQL: again\"");
  EXPECT_EQ(lines[2], "group 0 user tester   message \"TBLOAD: rolled back an unfinished change found in "
                      "file.db-journal\"");
  EXPECT_EQ(lines[3], "group 0 user tester   inserted record 1 of type 1");
  EXPECT_EQ(lines.back(), "group 0 user tester   end");
  EXPECT_EQ(d.run("kaldo", {"check"}).status, 0);
}

TEST(RollbackNoted, ALoadThatFailsSaysSoInItsGroup) {
  sqldir d;
  e2e::spit(d.indb("dept.lst"), "dno|\n");
  e2e::spit(d.indb("dept.dat"), "1\n2\n3\n");
  std::string before = slurp(d.indb("file.db"));
  e2e::run r = d.run("TBLOAD", {"-n", "file.db", "dept", "dept.dat", "dept.lst", "SQL:", "load"},
                     {"KALDO_FAULT=sync:1:eio"});  // the database's sync: the log has none
  EXPECT_NE(r.status, 0) << r.out;
  // Unchanged but for the mark of a logged database (the tag word's high bit).
  EXPECT_TRUE(slurp(d.indb("file.db")).substr(2) == before.substr(2));
  std::vector<std::string> want{
      "group 0 user tester   begin",
      "group 0 user tester   message \"SQL: load\"",
      "group 0 user tester   inserted record 1 of type 1",
      "group 0 user tester   inserted record 2 of type 1",
      "group 0 user tester   inserted record 3 of type 1",
      "group 0 user tester   message \"TBLOAD: the run was rolled back\"",
      "group 0 user tester   end",
  };
  EXPECT_EQ(d.log(), want);
}

TEST(RollbackNoted, ALogThatCannotBeWrittenStopsNoRollback) {
  for (const opener& o : openers) {
    SCOPED_TRACE(o.what);
    sqldir d;
    leavejournal(d, true);
    if (HasFatalFailure()) return;
    std::filesystem::remove(d.indb("txlog"));
    e2e::spit(d.indb("script.sql"), "select count(*) from dept/\n");
    e2e::run r = d.run(o.prog, o.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Unable to write to transaction log\n"), std::string::npos) << r.out;
    EXPECT_NE(slurp(d.indb("errdev")).find("Unable to open transaction device (pid = "), std::string::npos);
    EXPECT_FALSE(d.hasjournal());
    EXPECT_EQ(d.run("kaldo", {"check"}).status, 0);
  }
}

TEST(RollbackNoted, NotWhenLoggingIsOff) {
  for (bool conf : {true, false}) {
    SCOPED_TRACE(conf ? "logging off in kaldo.conf" : "without kaldo.conf");
    for (const opener& o : openers) {
      SCOPED_TRACE(o.what);
      sqldir d;
      leavejournal(d, false);
      if (HasFatalFailure()) return;
      if (!conf) std::filesystem::remove(d.indb("kaldo.conf"));
      e2e::spit(d.indb("script.sql"), "select count(*) from dept/\n");
      e2e::run r = d.run(o.prog, o.args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(d.hasjournal());
      EXPECT_EQ(slurp(d.indb("txlog")), "");
      EXPECT_EQ(d.run("kaldo", {"check"}).status, 0);
    }
  }
}
}  // namespace
