// Name resolution through the parser: record types, qualified and
// unqualified field references, field protection and the insert checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "include/dict.h"
#include "include/tree.h"
#include "include/types.h"
#include "language/checks.h"
#include "language/resolve_testdb.h"

namespace {

// Feeds whole statements to the parser against a small three-table dictionary and compares both
// the return code and the complete error text. SetUp rebuilds that dictionary and its locks before
// each test, so a test may leave a lock set or replace the dictionary without harming the next
// one. Tables of cases go through runcases, while other tests look into the global pools and the
// insert record that the last parse filled. The last two tests call the field-name functions
// directly, down to the exits that end the process.
class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    // Record types are numbered from 1 in list order, so emp is 1, dept 2 and proj 3, and the
    // tests hard-code these and the field numbers. A field inserted in the middle shifts the later
    // ones. The names dept (3 and 6) and empno (2 and 9) occur twice on purpose for the ambiguity
    // tests.
    tdbmake({"emp", "dept", "proj"}, {{"emp", "name", T_STRING, 10},    // 1
                                      {"emp", "empno", T_LONG, 9},      // 2
                                      {"emp", "dept", T_INTEGER, 4},    // 3
                                      {"emp", "salary", T_AMOUNT, 12},  // 4
                                      {"emp", "key", T_COMBINED, 14},   // 5
                                      {"dept", "dept", T_INTEGER, 4},   // 6
                                      {"dept", "budget", T_LONG, 9},    // 7
                                      {"proj", "pname", T_STRING, 8},   // 8
                                      {"proj", "empno", T_INTEGER, 5}});  // 9
  }
  void TearDown() override { tdbdone(); }
};

struct rcase {
  const char* stmt;
  int code;
  const char* err;
};

// The error text is compared whole, so an extra or missing message fails the case. A mismatch
// doesn't stop the loop, and the trace names the statement that failed.
void runcases(const rcase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].stmt);
    std::string err;
    EXPECT_EQ(tparse(cases[i].stmt, &err), cases[i].code);
    EXPECT_EQ(err, cases[i].err);
  }
}

TEST_F(Resolve, Messages) {
  const rcase cases[] = {
      {"select name from emp, nosuch, other/\n", -1, "Invalid record type: nosuch\nInvalid record type: other\n"},
      {"select name from Emp/\n", -1, "Invalid record type: Emp\n"},
      {"select e.name from emp e/\n", 0, ""},
      {"select emp.name from emp e/\n", -1, "Invalid field specification: emp.name\n"},
      {"select emp.name from emp/\n", 0, ""},
      {"select xyz from emp/\n", -1, "Invalid field: xyz\n"},
      {"select Name from emp/\n", -1, "Invalid field: Name\n"},
      {"select e.xyz from emp e/\n", -1, "The field 'xyz' is not in record type 'emp'.\n"},
      {"select key from emp/\n", -1, "Invalid field: key\n"},  // combined fields are no names
      {"select budget from emp/\n", -1, "Invalid field: budget\n"},
      // every reference of an expression is tried
      {"select name from emp where xx = 1 and yy = 2/\n", -1, "Invalid field: xx\nInvalid field: yy\n"},
      // an outer table by its qualifier; unqualified names stay inside
      {"select name from emp e where dept in select dept from dept where budget > e.empno/\n", 0, ""},
      {"select name from emp where dept in select dept from dept where salary > 1/\n", -1,
       "Invalid field: salary\n"},
      {"select name from emp where dept in select dept from dept d where emp.salary > d.budget/\n", 0, ""},
  };
  runcases(cases, sizeof cases / sizeof cases[0]);
}

// An unqualified dept fits field 3 of emp and field 6 of dept; 3 must win whichever table the from
// list names first.
TEST_F(Resolve, LowestFieldNumberWins) {
  const char* stmts[] = {"select dept from emp, dept/\n", "select dept from dept, emp/\n"};
  for (const char* s : stmts) {
    SCOPED_TRACE(s);
    std::string err;
    // A failed parse has to stop the test here, because the lines below follow pointers that only
    // a resolved query provides.
    ASSERT_EQ(tparse(s, &err), 0) << err;
    fieldref* r = qrypool[0].q_fsel->s_expr->n_ref.f;
    EXPECT_EQ(r->fr_fld, 3);
    EXPECT_EQ(r->fr_tab->t_rt, 1);
    ASSERT_NE(r->fr_buf, nullptr);
  }
  std::string err;
  ASSERT_EQ(tparse("select d.dept, e.empno from emp e, dept d/\n", &err), 0) << err;
  EXPECT_EQ(qrypool[0].q_fsel[0].s_expr->n_ref.f->fr_fld, 6);
  EXPECT_EQ(qrypool[0].q_fsel[1].s_expr->n_ref.f->fr_fld, 2);
  // The table reference follows the from list: dept d stands second, hence slot 1.
  EXPECT_EQ(qrypool[0].q_fsel[0].s_expr->n_ref.f->fr_tab, &tabpool[1]);
}

TEST_F(Resolve, ProtectedFields) {
  // Locks are indexed by field number, and 4 is emp.salary. The star forms fail too, since they
  // take in the locked field without naming it.
  rdlock[4] = 1;
  const rcase locked[] = {
      {"select salary from emp/\n", -1, "Field: salary requires a password, use 'unlock.'\n"},
      {"select e.salary from emp e/\n", -1, "Field: e.salary requires a password, use 'unlock.'\n"},
      {"select name from emp where salary > 1/\n", -1, "Field: salary requires a password, use 'unlock.'\n"},
      {"select * from emp/\n", -1, "Field: salary requires a password, use 'unlock.'\n"},
      {"select emp.* from emp/\n", -1, "Field: salary requires a password, use 'unlock.'\n"},
      {"select name from emp/\n", 0, ""},
      // a subquery may list every field of another record type
      {"select name from emp where <dept, empno> = select dept.* from dept/\n", 0, ""},
  };
  runcases(locked, sizeof locked / sizeof locked[0]);
  rdlock[4] = 0;
  // Field 7 is dept.budget. The statement that passed above now fails, which shows that the list
  // of a subquery is checked as well.
  rdlock[7] = 2;
  const rcase sub[] = {
      {"select name from emp where <dept, empno> = select dept.* from dept/\n", -1,
       "Field: budget requires a password, use 'unlock.'\n"},
  };
  runcases(sub, 1);
  rdlock[7] = 0;
  std::string err;
  // With both locks back at zero the same select passes, so a refusal isn't remembered between
  // parses.
  EXPECT_EQ(tparse("select salary from emp/\n", &err), 0);
  EXPECT_EQ(err, "");
}

TEST_F(Resolve, InsertChecks) {
  std::string src = tdbdir() + "/rows";
  // The source file must exist, because inscheck opens it to test the name and closes it again.
  std::ofstream(src) << "x\n";
  // This string has to outlive the case table, which keeps only its c_str pointer.
  std::string fromfile = "insert into emp : from '" + src + "'/\n";
  const rcase cases[] = {
      {"insert into nosuch : <1>/\n", -1, "nosuch is an invalid record type.\n"},
      {"insert into emp : from '/nonexistent/rows'/\n", -1, "/nonexistent/rows is an invalid file name.\n"},
      {fromfile.c_str(), 1, ""},
      {"insert into emp (name, bogus) : <'a', 1>/\n", -1, "bogus is an invalid field name.\n"},
      {"insert into emp (name, key) : <'a', 1>/\n", -1, "key is an invalid field name.\n"},
      {"insert into emp (empno, name) : <1, 'a'>/\n", 1, ""},
  };
  runcases(cases, sizeof cases / sizeof cases[0]);
  // These read what the last case left behind: record type 1, then the columns in written order,
  // empno as 2 and name as 1.
  EXPECT_EQ(insd.in_target->t_rt, 1);
  EXPECT_EQ(insd.in_ffld->fr_fld, 2);
  EXPECT_EQ(insd.in_lfld->fr_fld, 1);
  // The lock on record type 1 refuses the insert even though it names no column, as inscheck tests
  // it before the file and the column list.
  rtprot[1] = 1;
  const rcase prot[] = {{"insert into emp : <'a'>/\n", -1, "Table: emp has protected fields, use 'unlock.'\n"}};
  runcases(prot, 1);
}

TEST_F(Resolve, FieldNamesFromTheFile) {
  char buf[FLDNAMEBUF];
  fldcomp(2, buf);
  EXPECT_STREQ(buf, "empno");
  EXPECT_EQ(fldmatch(2, "empno"), 0);
  // A mere prefix of the stored name must not count as a match.
  EXPECT_NE(fldmatch(2, "empn"), 0);
  EXPECT_EQ(rtlookup("dept"), 2);
  EXPECT_EQ(rtlookup("Dept"), -1);
  // The search stays inside the given record type: empno is 9 in proj, although field 2 of emp has
  // the same name.
  EXPECT_EQ(fldinrt("empno", 3), 9);
  EXPECT_EQ(fldinrt("key", 1), -1);
  testing::internal::CaptureStderr();
  // Unlike fldinrt, which leaves the message to callers such as inscheck, fieldinrt writes its
  // own, hence the capture.
  EXPECT_EQ(fieldinrt("nope", 3), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "The field 'nope' is not in record type 'proj'.\n");
  fldcomp(-1, nullptr);
  // A name of 44 characters fills its slot; one of blanks is empty.
  tdbmake({"r"}, {{"r", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr", T_LONG, 9}, {"r", "", T_LONG, 9}});
  // The name has 26 + 18 = 44 characters, so no blank ends it in the file and fldcomp has to add
  // the terminator itself.
  fldcomp(1, buf);
  EXPECT_STREQ(buf, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr");
  fldcomp(2, buf);
  EXPECT_STREQ(buf, "");
  fldcomp(3, buf);  // beyond the dictionary
  EXPECT_STREQ(buf, "");
}

// The names come from file.db of the database directory: without it, or
// under a database name that the DBNAME rule refuses, the run ends.
TEST_F(Resolve, FieldNamesWithoutTheFile) {
  struct dcase {
    const char* dbname;  // value of DBNAME
    const char* err;
  };
  const dcase cases[] = {
      {"gone.db", "fldcomp - unable to open gone.db\n"},
      {"a_name_too_long.db", "fldcomp - invalid data base name <file.db>\n"},  // not taken
      {"../x.db", "fldcomp - invalid data base name <../x.db>\n"},
  };
  for (const dcase& c : cases) {
    SCOPED_TRACE(c.dbname);
    // This comes before DBNAME changes, so that the next lookup goes by the new name and not by
    // what an earlier one left open.
    fldcomp(-1, nullptr);
    setenv("DBNAME", c.dbname, 1);
    char buf[FLDNAMEBUF];
    // The text is a regular expression anchored only at its start: more output may follow, and
    // each dot matches any character.
    std::string want = std::string("^") + c.err + "\nAn internal SQL error has occurred";
    // The exit happens in a child process, which inherits DBNAME; the test process itself lives on
    // for the next case.
    EXPECT_EXIT(fldcomp(1, buf), ::testing::ExitedWithCode(99), want);
    unsetenv("DBNAME");
  }
  EXPECT_EXIT(iexwdth(nullptr), ::testing::ExitedWithCode(99), "An internal SQL error has occurred");
}

}  // namespace
