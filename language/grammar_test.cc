// Grammar: statement codes and messages of accepted and rejected
// statements, the error-recovery messages by recovery point, the commands,
// the shape of the trees the actions build, and the stack limit.
// include/types.h comes before any header that brings <unistd.h>, whose
// X_OK macro would clash with the exit status of the same name.
#include "include/types.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "include/dict.h"
#include "include/loopstate.h"
#include "include/tree.h"
#include "language/parse.h"
#include "language/testenv.h"
#include "loop/workarea.h"

namespace {

// Runs single statements through parse1() and looks at the returned code, the messages and the
// trees left in the pools. The checks and commands behind the grammar are represented by hooks
// that note their names in calls, and variables such as failblk make a hook report failure.
class Grammar : public ::testing::Test {
 protected:
  void SetUp() override {
    testinit();
    // Script mode adds a line number to syntax errors. Tests that compare the plain messages
    // switch it off again.
    inscript = 1;
  }
  // err holds the messages of the latest parse alone, so it has to be compared before the next
  // call.
  int parse(const std::string& text) { return parse1(text, &err); }
  std::string err;
};

// A syntax error prints this line first, and the recovery point then adds its own, more specific
// line.
const std::string SYN = "syntax error\n";

// Where the error lies decides which second line appears. After "a = 1 and" a complete condition
// has been read and the where clause reports; after "a =" the condition itself is still open and
// the message is that of the query block. Keywords count in lower case only, so SELECT is an
// unrecognized command.
TEST_F(Grammar, StatementsAndMessages) {
  struct Case {
    const char* in;
    int code;
    std::string err;
  } cases[] = {
      {"foo bar\n", S_DONE, "Unrecognized sql command\n"},
      {"SELECT a FROM t /\n", S_DONE, "Unrecognized sql command\n"},
      {"end\n", S_END, ""},
      {"select a from t /\n", S_QUERY, "recognized query!\n"},
      {"select a, t.b, u.*, count(*), sum(a + 1) from t, u x /\n", S_QUERY, "recognized query!\n"},
      {"select * from t where a = 1 and [b = 2 or not c ^= 'x'] /\n", S_QUERY, "recognized query!\n"},
      {"select unique a from t where a between 1 and 5 group by a having count(*) > 1 ;\n"
       "order by a desc, b ; into out /\n", S_QUERY, "recognized query!\n"},
      {"select a\nfrom t\n/\n", S_QUERY, "recognized query!\n"},
      {"select a from t where d = 13/01/86 /\n", S_REJECTED, "Invalid date.\n"},
      {"select a from t where x = 25:00 /\n", S_REJECTED, "Invalid time.\n"},
      {"select a from t into bad /\n", S_REJECTED, ""},
      {"select a from nosuch, t, other /\n", S_REJECTED,
       "Invalid record type: nosuch\nInvalid record type: other\n"},
      {"delete t where a = 1 /\n", S_DELETE, "recognized update!\n"},
      {"delete t /\n", S_DELETE, "recognized update!\n"},
      {"delete nosuch /\n", S_REJECTED, "Invalid record type: nosuch\n"},
      {"update t set a = 1, b = a * 2 where c = 3 /\n", S_UPDATE, "recognized update!\n"},
      {"update t set a = select b from u /\n", S_UPDATE, "recognized update!\n"},
      {"insert into t : from 'data.txt' /\n", S_INSERT, "recognized update!\n"},
      {"insert into t (a, b) : <1, 'x'>, <2, > /\n", S_INSERT, "recognized update!\n"},
      {"insert into t : select a from u /\n", S_INSERT, "recognized update!\n"},
      {"unlock emp.sal, secret write, dept.x, pw /\n", S_DONE, ""},
      // Error recovery: the message of the nearest recovery point.
      {"select from t /\n", S_REJECTED, SYN + "Invalid 'select' list syntax.\n"},
      {"select a, from t /\n", S_REJECTED, SYN + "Invalid 'select' list syntax.\n"},
      {"select a frm t /\n", S_REJECTED, SYN + "The 'from' clause is missing or invalid.\n"},
      {"select a from /\n", S_REJECTED, SYN + "The 'from' clause is missing or invalid.\n"},
      {"select a from t group a /\n", S_REJECTED, SYN + "The 'from' clause is missing or invalid.\n"},
      {"select a from t where /\n", S_REJECTED, SYN + "Invalid 'where' clause.\n"},
      {"select a from t where a = 1 and /\n", S_REJECTED, SYN + "Invalid 'where' clause.\n"},
      {"select a from t where a = /\n", S_REJECTED, SYN + "Invalid query block.\n"},
      {"select a from t where a in /\n", S_REJECTED, SYN + "Invalid query block.\n"},
      {"select a from t group by /\n", S_REJECTED, SYN + "Invalid 'group by' clause.\n"},
      {"select a from t having /\n", S_REJECTED, SYN + "Invalid 'having' clause.\n"},
      {"select a from t order a /\n", S_REJECTED, SYN + "Invalid query block.\n"},
      {"select a from t\n", S_REJECTED, ""},  // never ends: reads on to the end
      {"/\n", S_REJECTED, SYN + "Invalid query block.\n"},
      {"insert t : from f /\n", S_REJECTED, SYN + "Invalid query block.\n"},
      {"insert into t from f /\n", S_REJECTED, SYN + "Invalid query block.\n"},
      {"delete /\n", S_REJECTED, SYN + "Invalid query block.\n"},
      {"update t a = 1 /\n", S_REJECTED, SYN + "Invalid query block.\n"},
      {"update t set a = /\n", S_REJECTED, SYN + "Invalid query block.\n"},
      {"unlock emp.sal /\n", S_REJECTED, SYN + "Invalid query block.\n"},
      {"lines x\n", S_REJECTED, SYN + "Invalid query block.\n"},
  };
  // The expected texts have no "on or about line" part, which script mode would add.
  inscript = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    int r;
    testing::internal::CaptureStdout();  // continuation prompts
    // One case lacks the closing slash, so the reader runs out of input and throws. Catching it
    // here lets the table treat this like any other rejected statement.
    try {
      r = parse(c.in);
    } catch (const testeof&) {
      r = S_REJECTED;  // the input ended inside the statement
    }
    // Placed after the try block so that the capture also ends when the parse has thrown; the next
    // round starts a new one.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.code);
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(Grammar, QueryMessagesAreQuietInBatchMode) {
  // Batch mode drops only the confirmations; the statement codes stay the same.
  batch = 1;
  EXPECT_EQ(parse("select a from t /\n"), S_QUERY);
  EXPECT_EQ(err, "");
  EXPECT_EQ(parse("delete t /\n"), S_DELETE);
  EXPECT_EQ(err, "");
}

TEST_F(Grammar, ErrorsInScriptsNameTheLine) {
  // The misspelt word is on the second line, yet the message says 1: the number is approximate, as
  // its wording admits.
  EXPECT_EQ(parse("select a\nfrm t /\n"), S_REJECTED);
  EXPECT_EQ(err, "syntax error\non or about line 1\nThe 'from' clause is missing or invalid.\n");
}

TEST_F(Grammar, FailedChecksEndTheStatement) {
  failblk = 1;
  EXPECT_EQ(parse("select a from t /\n"), S_REJECTED);
  // The list must hold this one call and nothing else, which shows that no further hook runs once
  // a check has failed.
  EXPECT_EQ(calls, std::vector<std::string>{"blkcheck"});
  failblk = 0;
  failins = 1;
  // calls grows from one parse to the next, so it is emptied before each comparison that expects
  // an exact list.
  calls.clear();
  EXPECT_EQ(parse("insert into t : from f /\n"), S_REJECTED);
  EXPECT_EQ(calls, std::vector<std::string>{"inscheck"});
  failins = 0;
  // A record type with protected fields cannot lose records.
  rtprot[1] = 1;
  EXPECT_EQ(parse("delete t /\n"), S_REJECTED);
  EXPECT_EQ(err, "Table: t has protected fields, use 'unlock.'\n");
  EXPECT_EQ(parse("update t set a = 1 /\n"), S_UPDATE);
}

// The expected calls include their arguments and order. A shell escape must sit between intrquiet
// and intrback, and one unlock statement makes a call for each field, with a last argument of 1
// where "write" was given and 0 where it was not.
TEST_F(Grammar, Commands) {
  struct Case {
    const char* in;
    int code;
    std::vector<std::string> calls;
  } cases[] = {
      {"start script.sql\n", S_SWITCHED, {"startfile(script)"}},  // a name has no point
      {"start 'my file.sql'\n", S_SWITCHED, {"startfile(my file.sql)"}},
      {"restart\n", S_SWITCHED, {"startfile(prevq)"}},
      {"edit\n", S_DONE, {"editquery"}},
      {"help\n", S_DONE, {"helpcmd()"}},
      {"help select\n", S_DONE, {"helpcmd( select)"}},
      {"records\n", S_DONE, {"listrt"}},
      {"fields emp\n", S_DONE, {"describe(emp)"}},
      {"!ls -l\n", S_DONE, {"intrquiet", "shellcmd(ls -l)", "intrback"}},
      {"unlock emp.sal, secret write, dept.x, pw /\n", S_DONE,
       {"unlockfld(emp,sal,secret,1)", "unlockfld(dept,x,pw,0)"}},
      {"select a from t into out /\n", S_QUERY, {"blkcheck", "outfile(out)"}},
      {"select a from t order by a ; /\n", S_QUERY, {"blkcheck", "ordcheck"}},
  };
  // The user's own SHELL could begin with N and turn the escape in the table into NOPER, so the
  // variable is removed before the cases run.
  unsetenv("SHELL");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    calls.clear();
    EXPECT_EQ(parse(c.in), c.code);
    EXPECT_EQ(calls, c.calls);
  }
  // With SHELL beginning with N every escape runs NOPER.
  setenv("SHELL", "Nothing", 1);
  calls.clear();
  EXPECT_EQ(parse("!rm -rf x\n"), S_DONE);
  EXPECT_EQ(calls, (std::vector<std::string>{"intrquiet", "shellcmd(NOPER)", "intrback"}));
  // Removed again so that later escapes in this process do not run NOPER.
  unsetenv("SHELL");
}

TEST_F(Grammar, LinesAndSeparator) {
  struct Case {
    const char* in;
    // Values other than 0 are raised to at least 4: 2 and -5 both become 4, while 4 and 30 stay. 0
    // is kept as it is, since it stands for no page headings.
    int32_t lines;
  } cases[] = {{"lines 2\n", 4}, {"lines 0\n", 0}, {"lines -5\n", 4}, {"lines 4\n", 4}, {"lines 30\n", 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parse(c.in), S_DONE);
    EXPECT_EQ(pagelines, c.lines);
  }
  EXPECT_EQ(parse("separator ';x'\n"), S_DONE);
  // Only the first character of the string is used; the x is dropped.
  EXPECT_EQ(sepchar, ';');
  EXPECT_EQ(parse("separator ''\n"), S_DONE);
  EXPECT_EQ(sepchar, '\0');
}

// Shorthands for reading trees.
int16_t opcode(const node* n) { return n->n_kind == K_OPER ? n->n_ref.o->o_code : -1; }
// Reads the operator without looking at n_kind, so the node must be an operator; opcode() is the
// one that may be asked about other nodes.
int16_t opstyle(const node* n) { return n->n_ref.o->o_style; }
// The question mark is no field name in these tests, so a node of the wrong kind fails the
// comparison without its union being read as a field.
std::string fname(const node* n) { return n->n_kind == K_FIELD ? n->n_ref.f->fr_name : "?"; }
// Reads the value as 32 bits, which fits the whole-number constants of type T_LONG; other
// constants need a cast of their own.
int32_t lval(const node* n) { return *static_cast<int32_t*>(n->n_ref.c->c_val); }

TEST_F(Grammar, QueryBlockShape) {
  ASSERT_EQ(parse("select unique a, x.b, x.* from t x, u where a = 1 group by a, b having count(*) > 2 /\n"),
            S_QUERY);
  ASSERT_EQ(qrycnt, 1);
  const query& q = qrypool[0];
  EXPECT_EQ(q.q_unique, 1);
  EXPECT_EQ(q.q_star, 0);
  EXPECT_EQ(q.q_nest, 0);
  // First and last pointers are inclusive throughout the trees, so three items give a difference
  // of 2.
  ASSERT_EQ(q.q_lsel - q.q_fsel, 2);
  EXPECT_EQ(fname(q.q_fsel[0].s_expr), "a");
  EXPECT_STREQ(q.q_fsel[1].s_expr->n_ref.f->fr_qual, "x");
  // name.* has no expression. The null pointer marks it, and s_name holds the table name or alias
  // to look up; selcheck() tells the two kinds of item apart in this way.
  EXPECT_EQ(q.q_fsel[2].s_expr, nullptr);
  EXPECT_STREQ(q.q_fsel[2].s_name, "x");
  ASSERT_EQ(q.q_ltab - q.q_ftab, 1);
  EXPECT_STREQ(q.q_ftab[0].t_name, "t");
  EXPECT_STREQ(q.q_ftab[0].t_alias, "x");
  EXPECT_EQ(q.q_ftab[1].t_alias, nullptr);
  EXPECT_EQ(q.q_ftab[1].t_rt, 2);
  // Each table points back to the block it belongs to.
  EXPECT_EQ(q.q_ftab[1].t_query, &q);
  ASSERT_NE(q.q_where, nullptr);
  EXPECT_EQ(opcode(q.q_where), OP_EQ);
  EXPECT_EQ(lval(q.q_where->n_right), 1);
  EXPECT_EQ(q.q_where->n_right->n_ref.c->c_type, T_LONG);
  ASSERT_NE(q.q_group, nullptr);
  EXPECT_STREQ(q.q_group->fl_first->fr_name, "a");
  EXPECT_STREQ(q.q_group->fl_last->fr_name, "b");
  EXPECT_EQ(opcode(q.q_having), OP_GT);
  EXPECT_EQ(opcode(q.q_having->n_left), OP_COUNT);
  // count(*) has no operand, so code that walks an aggregate must expect a null left child.
  EXPECT_EQ(q.q_having->n_left->n_left, nullptr);

  ASSERT_EQ(parse("select * from t order by a desc, b asc, c /\n"), S_QUERY);
  // The new statement again starts at qrypool[0], so what was read from the earlier tree no longer
  // applies. select * sets this flag in place of a list of items.
  EXPECT_EQ(qrypool[0].q_star, 1);
  EXPECT_EQ(qrypool[0].q_unique, 0);
  ASSERT_EQ(ordcnt, 3);
  EXPECT_EQ(ordpool[0].or_dir, 1);
  // An explicit asc and no direction at all both give 0; only desc gives 1.
  EXPECT_EQ(ordpool[1].or_dir, 0);
  EXPECT_EQ(ordpool[2].or_dir, 0);
  EXPECT_STREQ(ordpool[2].or_field->fr_name, "c");
}

TEST_F(Grammar, ExpressionShapes) {
  ASSERT_EQ(parse("select -a + b * c / 2, (a - b) from t where not b between 1 and 5 /\n"), S_QUERY);
  const query& q = qrypool[0];
  // -a + ((b * c) / 2)
  const node* e = q.q_fsel[0].s_expr;
  EXPECT_EQ(opcode(e), OP_PLUS);
  EXPECT_EQ(opstyle(e), ST_PLAIN);
  EXPECT_EQ(opcode(e->n_left), OP_MINUS);
  // Unary and binary minus share one operator code. The style tells them apart, and the unary form
  // leaves its right child null.
  EXPECT_EQ(opstyle(e->n_left), ST_UNARY);
  EXPECT_EQ(e->n_left->n_right, nullptr);
  EXPECT_EQ(opcode(e->n_right), OP_DIV);
  EXPECT_EQ(opcode(e->n_right->n_left), OP_MULT);
  // Parentheses shape the tree but leave no node of their own.
  EXPECT_EQ(opcode(q.q_fsel[1].s_expr), OP_MINUS);
  // NOT (b >= 1 AND copy-of-b <= 5)
  const node* w = q.q_where;
  // The not covers the whole between, both comparisons included, and not just the first of them.
  EXPECT_EQ(opcode(w), OP_NOT);
  const node* a = w->n_left;
  EXPECT_EQ(opcode(a), OP_AND);
  EXPECT_EQ(opcode(a->n_left), OP_GE);
  EXPECT_EQ(opcode(a->n_right), OP_LE);
  EXPECT_NE(a->n_left->n_left, a->n_right->n_left);  // a copy, not the same node
  EXPECT_EQ(fname(a->n_right->n_left), "b");
  EXPECT_EQ(lval(a->n_right->n_right), 5);
}

TEST_F(Grammar, SubqueriesTakeTheConditionsThatFollow) {
  // Without brackets the and-condition belongs to the subquery.
  ASSERT_EQ(parse("select a from t where a in select b from u where c = 1 and d = 2 /\n"), S_QUERY);
  // The blocks are numbered as they are opened, so the outer one is 0 although its subquery is
  // finished first.
  ASSERT_EQ(qrycnt, 2);
  const node* w = qrypool[0].q_where;  // the top block is made first
  ASSERT_NE(w, nullptr);
  // "in" has no operator code of its own: it is an equality with the table style, and the right
  // child says what kind of set is compared.
  EXPECT_EQ(opcode(w), OP_EQ);
  EXPECT_EQ(opstyle(w), ST_TABLE);
  ASSERT_EQ(w->n_right->n_kind, K_TSPEC);
  EXPECT_EQ(w->n_right->n_ref.t->ts_kind, TS_QUERY);
  const query* sub = w->n_right->n_ref.t->ts_ref.q;
  EXPECT_EQ(sub, &qrypool[1]);
  EXPECT_EQ(sub->q_nest, 1);
  EXPECT_EQ(opcode(sub->q_where), OP_AND);
  // The nesting level has to be back at 0 after the statement, because selcheck() and starcheck()
  // recognise the top block by it.
  EXPECT_EQ(nestlevel, 0);

  // In square brackets the subquery ends with them.
  ASSERT_EQ(parse("select a from t where [a is in select b from u where c = 1] and d = 2 /\n"), S_QUERY);
  // The brackets close the subquery after c = 1, so the and now joins two conditions of the outer
  // block.
  EXPECT_EQ(opcode(qrypool[0].q_where), OP_AND);
  EXPECT_EQ(opstyle(qrypool[0].q_where->n_left), ST_TABLE);
}

TEST_F(Grammar, TuplesAndFieldLists) {
  ASSERT_EQ(parse("select a from t where <a, b> is in (<1, 'x'>, <2, >) and c = <3, 4.5> /\n"), S_QUERY);
  const node* w = qrypool[0].q_where;
  ASSERT_EQ(opcode(w), OP_AND);
  const node* in = w->n_left;
  EXPECT_EQ(opcode(in), OP_EQ);
  EXPECT_EQ(opstyle(in), ST_TABLE);
  const tspec* left = in->n_left->n_ref.t;
  // ts_kind says which member of ts_ref is valid and must be checked before one is read: a field
  // list here, a list of tuples on the right, and a single tuple in the second condition.
  ASSERT_EQ(left->ts_kind, TS_FLIST);
  EXPECT_STREQ(left->ts_ref.fl->fl_first->fr_name, "a");
  EXPECT_STREQ(left->ts_ref.fl->fl_last->fr_name, "b");
  const tspec* right = in->n_right->n_ref.t;
  ASSERT_EQ(right->ts_kind, TS_TUPLES);
  const ltuple* lt = right->ts_ref.lt;
  ASSERT_EQ(lt->lt_last - lt->lt_first, 1);
  EXPECT_EQ(lt->lt_first->cl_last - lt->lt_first->cl_first, 1);
  EXPECT_EQ(lt->lt_first->cl_last->c_type, T_STRING);
  EXPECT_STREQ(static_cast<char*>(lt->lt_first->cl_last->c_val), "x");
  // The empty item keeps its place, marked empty and without a value.
  ASSERT_EQ(lt->lt_last->cl_last - lt->lt_last->cl_first, 1);
  EXPECT_EQ(lt->lt_last->cl_first->c_empty, 0);
  EXPECT_EQ(lt->lt_last->cl_last->c_empty, 1);
  EXPECT_EQ(lt->lt_last->cl_last->c_val, nullptr);
  const node* eq = w->n_right;
  EXPECT_EQ(opstyle(eq), ST_TABLE);
  const tspec* one = eq->n_right->n_ref.t;
  ASSERT_EQ(one->ts_kind, TS_TUPLE);
  EXPECT_EQ(one->ts_ref.cl->cl_last->c_type, T_FLOAT);
  EXPECT_DOUBLE_EQ(*static_cast<double*>(one->ts_ref.cl->cl_last->c_val), 4.5);
}

TEST_F(Grammar, LiteralTypes) {
  ASSERT_EQ(parse("select a from t where a = <'s', 7, 1.5, 06/23/86, 12:30, **/**/**> /\n"), S_QUERY);
  const clist* cl = qrypool[0].q_where->n_right->n_ref.t->ts_ref.cl;
  const int16_t want[] = {T_STRING, T_LONG, T_FLOAT, T_DATE, T_TIME, T_DATE};
  // The last pointer is inclusive, hence the + 1. The count is asserted first because the loop
  // below reads six entries.
  ASSERT_EQ(cl->cl_last - cl->cl_first + 1, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cl->cl_first[i].c_type, want[i]) << i;
  // A time is kept as hours * 100 + minutes, so 12:30 becomes 12 * 100 + 30 = 1230, in 16 bits.
  EXPECT_EQ(*static_cast<int16_t*>(cl->cl_first[4].c_val), 1230);
  // The starred date is still a constant of type T_DATE and has a value, NULLDATE, unlike an empty
  // tuple item, whose value pointer is null.
  EXPECT_EQ(*static_cast<int16_t*>(cl->cl_first[5].c_val), NULLDATE);
}

TEST_F(Grammar, ChangeStatementShapes) {
  ASSERT_EQ(parse("delete t where a = 1 /\n"), S_DELETE);
  const query& d = qrypool[0];
  EXPECT_EQ(qrycnt, 1);
  // A delete is stored as a query block with exactly one table and no select list, so that its
  // where clause can go through the same checks as that of a query.
  EXPECT_EQ(d.q_ftab, d.q_ltab);
  EXPECT_STREQ(d.q_ftab->t_name, "t");
  EXPECT_EQ(d.q_ftab->t_rt, 1);
  EXPECT_EQ(d.q_fsel, nullptr);
  EXPECT_EQ(opcode(d.q_where), OP_EQ);

  // A where clause after a set item's subquery belongs to the subquery.
  ASSERT_EQ(parse("update u set a = 1, b = select c from t where d = 2 /\n"), S_UPDATE);
  EXPECT_EQ(qrycnt, 2);
  ASSERT_EQ(setcnt, 2);
  EXPECT_STREQ(setpool[0].si_field->fr_name, "a");
  EXPECT_NE(setpool[0].si_expr, nullptr);
  // A set item has either an expression or a subquery; the other pointer is null, and updcheck()
  // chooses its branch by this.
  EXPECT_EQ(setpool[0].si_query, nullptr);
  ASSERT_EQ(setpool[1].si_query, &qrypool[1]);
  EXPECT_EQ(setpool[1].si_expr, nullptr);
  EXPECT_EQ(qrypool[1].q_nest, 1);
  EXPECT_NE(qrypool[1].q_where, nullptr);
  EXPECT_EQ(qrypool[0].q_where, nullptr);
  EXPECT_EQ(qrypool[0].q_ftab->t_rt, 2);

  ASSERT_EQ(parse("update u set a = 1 where c in select d from t /\n"), S_UPDATE);
  ASSERT_NE(qrypool[0].q_where, nullptr);
  // The level is 2 here, while a subquery in the set list above has 1, as does one in the where
  // clause of a select.
  EXPECT_EQ(qrypool[0].q_where->n_right->n_ref.t->ts_ref.q->q_nest, 2);

  ASSERT_EQ(parse("insert into t (a, b) : <1, 2>, <3, 4> /\n"), S_INSERT);
  EXPECT_STREQ(insd.in_target->t_name, "t");
  EXPECT_STREQ(insd.in_ffld->fr_name, "a");
  EXPECT_STREQ(insd.in_lfld->fr_name, "b");
  ASSERT_NE(insd.in_values, nullptr);
  EXPECT_EQ(insd.in_values->lt_last - insd.in_values->lt_first, 1);
  // An insert has one source, and the pointers of the other two stay null.
  EXPECT_EQ(insd.in_file, nullptr);
  EXPECT_EQ(insd.in_query, nullptr);

  // An empty item keeps its place as an empty constant, so that the later
  // values stay under their own columns.
  struct emptycase {
    const char* stmt;
    // An item is counted for each comma plus one, so <,1,> has three items and <> has one empty
    // item.
    const char* marks;  // per item: 'v' a value, 'e' an empty item
  };
  for (emptycase ec : {emptycase{"insert into t : <10,,'Oslo'> /\n", "vev"},
                       emptycase{"insert into t : <,1,> /\n", "eve"}, emptycase{"insert into t : <> /\n", "e"}}) {
    SCOPED_TRACE(ec.stmt);
    ASSERT_EQ(parse(ec.stmt), S_INSERT);
    ASSERT_NE(insd.in_values, nullptr);
    const clist* cl = insd.in_values->lt_first;
    // The length is asserted first, since the loop below indexes the tuple by the marks.
    ASSERT_EQ(cl->cl_last - cl->cl_first + 1, static_cast<long>(std::strlen(ec.marks)));
    for (size_t i = 0; ec.marks[i] != '\0'; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(cl->cl_first[i].c_empty, ec.marks[i] == 'e' ? 1 : 0);
      EXPECT_EQ(cl->cl_first[i].c_val == nullptr, ec.marks[i] == 'e');
    }
  }

  ASSERT_EQ(parse("insert into t : from 'in.txt' /\n"), S_INSERT);
  // Without a field list both ends are null; with a single field, as in the next statement, both
  // point to the same entry.
  EXPECT_EQ(insd.in_ffld, nullptr);
  EXPECT_EQ(insd.in_lfld, nullptr);
  EXPECT_STREQ(insd.in_file, "in.txt");

  ASSERT_EQ(parse("insert into t (a) : select b from u /\n"), S_INSERT);
  ASSERT_NE(insd.in_query, nullptr);
  EXPECT_EQ(insd.in_ffld, insd.in_lfld);
  // An insert opens no block for itself, unlike delete and update, so its query is block 0.
  EXPECT_EQ(insd.in_query, &qrypool[0]);
}

TEST_F(Grammar, StackLimit) {
  inscript = 0;
  // A select list of n parentheses around a name needs n + 6 stack entries
  // (the start, select, the unique and select marks, n parentheses, the
  // expression, the last closing one): 150 entries hold 144 of them.
  struct Case {
    int depth;
    int code;
    std::string err;
  } cases[] = {
      {144, S_QUERY, "recognized query!\n"},
      {145, S_REJECTED, "yacc stack overflow\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    std::string parens = "select " + std::string(c.depth, '(') + "a" + std::string(c.depth, ')') +
                         " from t /\n";
    EXPECT_EQ(parse(parens), c.code);
    EXPECT_EQ(err, c.err);
  }
  // Square brackets of a condition count in the same way.
  EXPECT_EQ(parse("select a from t where " + std::string(200, '[') + "a = 1" + std::string(200, ']') +
                  " /\n"),
            S_REJECTED);
  // 200 brackets are far beyond the 150 entries, so this case does not depend on the exact number
  // of other entries on the stack.
  EXPECT_EQ(err, "yacc stack overflow\n");
  // The next statement starts with an empty stack.
  EXPECT_EQ(parse("select a from t /\n"), S_QUERY);
}

}  // namespace
