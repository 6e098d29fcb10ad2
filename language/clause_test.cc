// Clause validation through the parser: every rule's message, the row
// layout of carried values, group-by and order-by fields, the headings of
// the top query, and the checks of delete and update.
#include <gtest/gtest.h>

#include <string>

#include "include/dict.h"
#include "include/loopstate.h"
#include "include/tree.h"
#include "include/types.h"
#include "language/checks.h"
#include "language/resolve_testdb.h"

namespace {

// Each test parses a whole statement with tparse(), which runs the clause checks of a query on the
// way, and then reads the result from the shared pools and position counters. Those hold the
// latest statement only, so expectations must come before the next parse.
class Clause : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fields are numbered from 1 through the whole list, and record types from 1 in the order of
    // their names, so dept is record type 2. The tests use these numbers directly, for instance as
    // an index into wrlock, so a new field belongs at the end.
    tdbmake({"emp", "dept"}, {{"emp", "name", T_STRING, 10},    // 1
                              {"emp", "empno", T_LONG, 9},      // 2
                              {"emp", "dept", T_INTEGER, 4},    // 3
                              {"emp", "salary", T_AMOUNT, 12},  // 4
                              {"emp", "hired", T_DATE, 8},      // 5
                              {"dept", "dept", T_INTEGER, 4},   // 6
                              {"dept", "dname", T_STRING, 12},  // 7
                              {"dept", "budget", T_LONG, 9}});  // 8
  }
  void TearDown() override {
    // NoHeadingsWithoutPageLength sets the page length to 0. Without this reset the tests after it
    // would get no headings for select *.
    pagelines = 24;
    tdbdone();
  }
  // The heading line up to its last non-blank character.
  static std::string heading() {
    // The line is taken by its size and not up to a NUL. If it is all blank, find_last_not_of()
    // gives npos, and npos + 1 wraps to 0, which yields the empty string.
    std::string h(hdline, static_cast<size_t>(hdlinesize));
    return h.substr(0, h.find_last_not_of(' ') + 1);
  }
};

// err is the complete text expected on stderr, so a surplus message fails a case just as a missing
// one does. Warnings go with code 0, errors with -1.
struct ccase {
  const char* stmt;
  int code;
  const char* err;
};

TEST_F(Clause, Messages) {
  // Neighbouring cases differ in one property, to pin down where a rule begins. sum(dept),
  // avg(max(dept)) has depths 1 then 2 and is refused, while the same items in reverse order, 2
  // then 1, are accepted. A group by without an aggregate fails, and passes once a having clause
  // supplies one.
  const ccase cases[] = {
      {"select name from emp where sum(dept) > 1/\n", -1,
       "Aggregate functions are not allowed in the 'where' clause.\n"},
      {"select avg(sum(dept)) from emp group by name/\n", 0, ""},
      {"select avg(sum(dept)) from emp/\n", -1,
       "Aggregate functions may not be nested without a 'group by' clause.\n"},
      {"select sum(avg(max(dept))) from emp group by name/\n", -1,
       "Aggregate functions nested too deeply in the 'select' clause.\n"},
      {"select sum(dept), avg(max(dept)) from emp group by name/\n", -1,
       "Aggregate function imbalance in the 'select' clause.\n"},
      {"select avg(max(dept)), sum(dept) from emp group by name/\n", 0, ""},
      {"select name, sum(dept) from emp group by name/\n", 0, ""},
      {"select name from emp group by name/\n", -1,
       "An aggregate function is required when using a 'group by' clause.\n"},
      {"select name from emp group by name having count(*) > 1/\n", 0, ""},
      {"select unique sum(dept) from emp/\n", 0,
       "Warning: 'unique' may not be used with aggregate functions.\n"
       "The 'unique' specification will be ignored\n"},
      {"select sum(dept) from emp having sum(dept) > 1/\n", -1,
       "A 'having' clause must be preceded by a 'group by' clause.\n"},
      {"select name, sum(dept) from emp group by name having name = 'a'/\n", -1,
       "A 'having' clause requires an aggregate function.\n"},
      {"select name, sum(dept) from emp group by name having avg(sum(dept)) > 1/\n", -1,
       "A 'having' clause cannot contain nested aggregate functions.\n"},
      {"select name, count(*) from emp group by name order by name/\n", 0,
       "Warning: 'group by' and 'order by' in the same query.\nThe 'order by' will be ignored.\n"},
      {"select x.* from emp/\n", -1, "Invalid record type specification in the 'select' clause: x\n"},
      {"select e.*, emp.* from emp e/\n", 0, ""},
      {"select name from emp order by bogus, empno/\n", -1, "Invalid field: bogus\n"},
      {"select name, sum(dept) from emp group by nosuch/\n", -1, "Invalid field: nosuch\n"},
      // a subquery is checked on its own
      {"select name from emp where dept in select dept from dept where sum(budget) > 1/\n", -1,
       "Aggregate functions are not allowed in the 'where' clause.\n"},
      {"select name from emp where dept in select max(dept) from dept/\n", 0, ""},
  };
  for (const ccase& c : cases) {
    SCOPED_TRACE(c.stmt);
    std::string err;
    EXPECT_EQ(tparse(c.stmt, &err), c.code);
    EXPECT_EQ(err, c.err);
  }
}

// The level is the aggregate depth, or 1 for unique without aggregates. With aggregates the unique
// flag is cleared but the level stays. The order by case also ends at 1, though selcheck() alone
// would leave it at 0, having neither an aggregate nor unique.
TEST_F(Clause, AggregationLevelsAndFlags) {
  struct lcase {
    const char* stmt;
    int16_t agglev, unique;
  };
  const lcase cases[] = {
      {"select name from emp/\n", 0, 0},
      {"select unique name from emp/\n", 1, 1},
      {"select unique * from emp/\n", 1, 1},
      {"select sum(dept) from emp/\n", 1, 0},
      {"select unique count(*) from emp/\n", 1, 0},
      {"select avg(sum(dept)) from emp group by name/\n", 2, 0},
      {"select name, count(*) from emp group by name/\n", 1, 0},
      {"select name from emp order by empno/\n", 1, 0},
  };
  for (const lcase& c : cases) {
    SCOPED_TRACE(c.stmt);
    std::string err;
    ASSERT_EQ(tparse(c.stmt, &err), 0) << err;
    EXPECT_EQ(qrypool[0].q_agglev, c.agglev);
    EXPECT_EQ(qrypool[0].q_unique, c.unique);
  }
}

TEST_F(Clause, RowLayoutWithOrderFields) {
  std::string err;
  ASSERT_EQ(tparse("select name, empno, salary from emp order by hired desc, dept/\n", &err), 0) << err;
  selitem* s = qrypool[0].q_fsel;
  // Each value takes its length and a separator, or more where the type needs it: name 11, empno
  // 10 and salary 16. The items therefore start at 0, 11 and 21 and end at 37.
  const int16_t rows[] = {0, 11, 21}, cols[] = {0, 11, 21};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[i].s_carried, 1);
    EXPECT_EQ(s[i].s_rowpos, rows[i]);
    EXPECT_EQ(s[i].s_col, cols[i]);
  }
  EXPECT_EQ(hdwidth, 37);
  ASSERT_EQ(ordcnt, 2);
  // Order keys follow the select list in the row: hired starts at 37 and takes 9, dept starts at
  // 46 and takes 7, which leaves rowpos at 53. They have no output column, so hdwidth stays at 37.
  // The sort fields count from 0, and the three items use up 0 to 2.
  EXPECT_EQ(ordpool[0].or_rowpos, 37);
  EXPECT_EQ(ordpool[0].or_sortfld, 3);
  EXPECT_EQ(ordpool[0].or_dir, 1);
  EXPECT_EQ(ordpool[1].or_rowpos, 46);
  EXPECT_EQ(ordpool[1].or_sortfld, 4);  // each order key is a field of its own
  EXPECT_EQ(rowpos, 53);
  EXPECT_EQ(heading(), "name      |    empno|         salary");
}

// The row is filled in the order select items, having aggregates, group fields. Here name takes 0
// to 10, sum(salary) 11 to 26 and count(*) 27 to 36. The group fields come after them at 37 and
// 48, and name is placed a second time although the select list carries it already.
TEST_F(Clause, GroupAndHavingLayout) {
  std::string err;
  ASSERT_EQ(tparse("select name, sum(salary) from emp group by name, dept having count(*) > 1/\n", &err), 0)
      << err;
  query* q = &qrypool[0];
  selitem* s = q->q_fsel;
  EXPECT_EQ(s[0].s_rowpos, 0);
  EXPECT_EQ(s[0].s_carried, 1);
  node* sum = s[1].s_expr;
  EXPECT_EQ(s[1].s_carried, 0);  // an aggregate item carries its innermost aggregate
  EXPECT_EQ(sum->n_carried, 1);
  EXPECT_EQ(sum->n_lineoff, 11);
  node* count = q->q_having->n_left;
  EXPECT_EQ(count->n_carried, 1);
  EXPECT_EQ(count->n_lineoff, 27);
  fieldref* g = q->q_group->fl_first;
  EXPECT_EQ(g[0].fr_rowpos, 37);
  EXPECT_EQ(g[0].fr_sortfld, 3);
  EXPECT_EQ(g[1].fr_rowpos, 48);
  EXPECT_EQ(g[1].fr_sortfld, 4);
  EXPECT_EQ(q->q_agglev, 1);
  // A nested aggregate: the inner one is placed where its field would be.
  ASSERT_EQ(tparse("select avg(sum(salary)) from emp group by dept/\n", &err), 0) << err;
  // Only the inner sum is carried in the row, 16 wide from position 0, so the group field dept
  // follows at 16. The outer avg takes no room there.
  node* avg = qrypool[0].q_fsel->s_expr;
  EXPECT_EQ(avg->n_carried, 0);
  EXPECT_EQ(avg->n_left->n_carried, 1);
  EXPECT_EQ(avg->n_left->n_lineoff, 0);
  EXPECT_EQ(qrypool[0].q_group->fl_first->fr_rowpos, 16);
}

TEST_F(Clause, Headings) {
  struct hcase {
    const char* stmt;
    const char* heading;
    int16_t col0;   // output column of the first item, -1: select *
    int16_t width;  // heading width
  };
  // Numbers have their titles at the right of the column, strings at the left. In the 'a,b' case
  // the literal is 4 wide and dept 7, giving 11; the second item takes the piece b' as its title,
  // and the third piece, dept, is left over. The last case adds 10 for empno to the 30 of dept's
  // three columns.
  const hcase cases[] = {
      // a title longer than its value moves the value right to end under it
      {"select dept+dept+dept from emp/\n", "dept+dept+dept", 8, 15},
      {"select dept, dname from dept/\n", "  dept|dname", 0, 20},
      {"select dname, dept from dept/\n", "dname       |  dept", 0, 20},
      {"select 'a,b', dept from emp/\n", "'a |    b'", 0, 11},  // the capture splits at every comma
      {"select * from dept/\n", "  dept|dname       |   budget", -1, 30},
      {"select empno, dept.* from emp, dept/\n", "    empno|  dept|dname       |   budget", 0, 40},
  };
  for (const hcase& c : cases) {
    SCOPED_TRACE(c.stmt);
    std::string err;
    ASSERT_EQ(tparse(c.stmt, &err), 0) << err;
    EXPECT_EQ(heading(), c.heading);
    // select * makes no select items, so there is no first item whose column could be read.
    if (c.col0 >= 0) {
      EXPECT_EQ(qrypool[0].q_fsel->s_col, c.col0);
    }
    EXPECT_EQ(hdwidth, c.width);
  }
  std::string err;
  ASSERT_EQ(tparse("select empno, dept.* from emp, dept/\n", &err), 0) << err;
  selitem* s = qrypool[0].q_fsel;
  // dept.* must find the second table of the from clause. It starts at 10, behind empno, and
  // counts as three fields, which makes four in all.
  EXPECT_EQ(s[1].s_tab, &tabpool[1]);
  EXPECT_EQ(s[1].s_rowpos, 10);
  EXPECT_EQ(s[1].s_col, 10);
  EXPECT_EQ(nfields, 4);
  // Only the fields of dept.* are recorded in colwid; the expression item empno is not. The values
  // are title lengths plus one: 4, 5 and 6 letters give 5, 6 and 7.
  ASSERT_EQ(ncols, 3);
  EXPECT_EQ(colwid[0], 5);
  EXPECT_EQ(colwid[1], 6);
  EXPECT_EQ(colwid[2], 7);
}

TEST_F(Clause, NoHeadingsWithoutPageLength) {
  // A page length of 0 makes starcheck() skip both the titles and colwid. The row is still 7 + 13
  // + 10 = 30 wide, because each value in dept is wider than its title anyway.
  pagelines = 0;
  std::string err;
  ASSERT_EQ(tparse("select * from dept/\n", &err), 0) << err;
  EXPECT_EQ(heading(), "");
  EXPECT_EQ(ncols, 0);
  EXPECT_EQ(rowpos, 30);  // value widths only
  EXPECT_EQ(nfields, 3);
}

TEST_F(Clause, SubqueryLayout) {
  std::string err;
  // The tuple on the left has one field for each field of dept, with matching types in the same
  // order: INTEGER, STRING, LONG.
  ASSERT_EQ(tparse("select name from emp where <dept, name, empno> = select dept.* from dept/\n", &err), 0)
      << err;
  query* sub = &qrypool[1];
  EXPECT_EQ(sub->q_nest, 1);
  EXPECT_EQ(qrypool[0].q_nest, 0);
  EXPECT_EQ(sub->q_fsel->s_carried, 1);
  EXPECT_EQ(sub->q_fsel->s_tab->t_rt, 2);
  EXPECT_EQ(heading(), "name");  // only the top block has headings
  ASSERT_EQ(tparse("select name from emp where dept in select dept + 1 from dept/\n", &err), 0) << err;
  // A subquery has positions of its own that start at 0; the name carried by the outer block does
  // not shift them.
  EXPECT_EQ(qrypool[1].q_fsel->s_col, 0);
  EXPECT_EQ(qrypool[1].q_fsel->s_rowpos, 0);
}

TEST_F(Clause, DeleteAndUpdate) {
  struct ucase {
    const char* stmt;
    int code;  // of the parse
    const char* err;  // of the check
  };
  // Parsing a delete or update only builds the trees, so err must stay empty even for a statement
  // with an unknown field. The messages come from delcheck() or updcheck(), called afterwards and
  // captured separately, and a result of -1 goes exactly with the cases that expect a message.
  const ucase cases[] = {
      {"delete emp where count(*) > 1/\n", S_DELETE, "Aggregate functions are not allowed in the 'where' clause.\n"},
      {"delete emp where bogus = 1/\n", S_DELETE, "Invalid field: bogus\n"},
      {"delete emp where name = 'x' and dept = <1, 2>/\n", S_DELETE, ""},
      {"delete emp/\n", S_DELETE, ""},
      {"update emp set salary = salary + 1 where dept = 3/\n", S_UPDATE, ""},
      {"update emp set salary = sum(salary)/\n", S_UPDATE,
       "Aggregate operators are not allowed in a 'set' expression\n"},
      {"update emp set salary = name + 1/\n", S_UPDATE,
       "Type conversion error.\nLeft type is STRING, right type is LONG, operator is PLUS.\n"},
      {"update emp set nosuch = 1/\n", S_UPDATE, "Invalid field: nosuch\n"},
      {"update emp set dept = 1 where max(dept) > 1/\n", S_UPDATE,
       "Aggregate functions are not allowed in the 'where' clause.\n"},
      {"update emp set dept = select dept from dept where budget > 5/\n", S_UPDATE, ""},
  };
  for (const ucase& c : cases) {
    SCOPED_TRACE(c.stmt);
    std::string err;
    ASSERT_EQ(tparse(c.stmt, &err), c.code) << err;
    EXPECT_EQ(err, "");
    testing::internal::CaptureStderr();
    int rc = c.code == S_DELETE ? delcheck() : updcheck();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(rc, *c.err ? -1 : 0);
  }
  // A set target must be free of both locks.
  wrlock[4] = 1;
  std::string err;
  ASSERT_EQ(tparse("update emp set salary = 1/\n", &err), S_UPDATE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(updcheck(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Field: salary requires a password, use 'unlock.'\n");
  ASSERT_EQ(tparse("update emp set salary = select dept from dept/\n", &err), S_UPDATE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(updcheck(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Field: salary requires a password, use 'unlock.'\n");
  wrlock[4] = 0;
  ASSERT_EQ(tparse("update emp set dept = 2 where salary > 100/\n", &err), S_UPDATE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(updcheck(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A passed check leaves the resolved field numbers in the tree. dept has to be 3, the field of
  // the updated table emp, and not 6, the field of the same name in dept.
  EXPECT_EQ(setpool[0].si_field->fr_fld, 3);
  EXPECT_EQ(qrypool[0].q_where->n_left->n_ref.f->fr_fld, 4);
}

// The checks as the SQL program reports them, statement after statement
// of a script.
TEST(ClauseProgram, MessagesOfAScript) {
  std::string dir = tsqldb(
      "record emp 10\n    name STRING 10\n    dept INTEGER\n    salary AMOUNT\n"
      "record dept 10\n    dept INTEGER\n    budget LONG\n");
  ASSERT_NE(dir, "");
  std::string out, err;
  // The program exits with 0 although most statements are refused: an error ends its statement and
  // not the script.
  EXPECT_EQ(tsqlrun(dir,
                    "select name from emp where sum(dept) > 1/\n"
                    "select name from emp group by name/\n"
                    "select unique count(*) from emp where bogus = 1/\n"
                    "select name, count(*) from emp group by name order by name/\n"
                    "select name from emp where name = 5/\n"
                    "select dept from emp, dept, nosuch where budget > salary/\n"
                    "select name from emp where dept in select dept from dept where emp.salary > budget/\n"
                    "update emp set salary = avg(salary)/\n"
                    "delete emp where max(dept) = 1/\n"
                    "select e.name from emp e where e.dept = <1, 2> and <dept, salary> = <1>/\n",
                    &out, &err),
            0);
  // The order of the messages shows the order of the checks. For the third statement the warning
  // about unique, from the select list, comes before the invalid field of the where clause. The
  // seventh statement, whose subquery refers to emp.salary of the outer block, adds nothing here.
  EXPECT_EQ(err,
            "Aggregate functions are not allowed in the 'where' clause.\n"
            "An aggregate function is required when using a 'group by' clause.\n"
            "Warning: 'unique' may not be used with aggregate functions.\n"
            "The 'unique' specification will be ignored\n"
            "Invalid field: bogus\n"
            "Warning: 'group by' and 'order by' in the same query.\n"
            "The 'order by' will be ignored.\n"
            "Type conversion error.\n"
            "Left type is STRING, right type is LONG, operator is EQUAL.\n"
            "Invalid record type: nosuch\n"
            "Aggregate operators are not allowed in a 'set' expression\n"
            "Aggregate functions are not allowed in the 'where' clause.\n"
            "A literal tuple contains the wrong number of items.\n");
  EXPECT_EQ(out, "");
  tsqlclean(dir);
}

}  // namespace
