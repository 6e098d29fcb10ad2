// Typing of expressions: rule matches either way round with their
// conversion nodes, the type error messages, tuple rewriting and widths.
#include <gtest/gtest.h>

#include <string>

#include "include/dict.h"
#include "include/tree.h"
#include "include/types.h"
#include "language/checks.h"
#include "language/resolve_testdb.h"

namespace {

// Each test types real statements through the parser and then inspects the tree it left in
// qrypool[0], so parsing, field lookup and typing are checked together.
class Typing : public ::testing::Test {
 protected:
  void SetUp() override {
    // There is one field for each type, and j is a second INTEGER so that two different fields can
    // meet without a conversion. The tests compare fr_fld with the numbers at the right, so a new
    // field belongs at the end.
    tdbmake({"t"}, {{"t", "i", T_INTEGER, 5},   // 1
                    {"t", "l", T_LONG, 9},      // 2
                    {"t", "d", T_DATE, 8},      // 3
                    {"t", "a", T_AMOUNT, 12},   // 4
                    {"t", "s", T_STRING, 10},   // 5
                    {"t", "da", T_DAMOUNT, 15}, // 6
                    {"t", "tm", T_TIME, 5},     // 7
                    {"t", "f", T_FLOAT, 15},    // 8
                    {"t", "j", T_INTEGER, 5}}); // 9
  }
  void TearDown() override { tdbdone(); }

  // The where condition of a query over t.
  node* where(const std::string& cond, std::string* err = nullptr) {
    std::string e;
    // The slash and newline end the statement for the scanner. A failed parse gives a null result,
    // with the message in err if the caller asked for it; a successful one must have printed
    // nothing.
    int r = tparse("select i from t where " + cond + "/\n", &e);
    if (err) *err = e;
    if (r != 0) return nullptr;
    EXPECT_EQ(e, "");
    return qrypool[0].q_where;
  }
  // The first select item's expression.
  node* item(const std::string& expr) {
    std::string e;
    // A failed parse is reported without stopping the helper.
    EXPECT_EQ(tparse("select " + expr + " from t/\n", &e), 0) << e;
    return qrypool[0].q_fsel->s_expr;
  }
};

// The conversion code above an operand, 0 for none.
int conv(const node* n) { return n != nullptr && n->n_kind == K_CONV ? static_cast<int>(n->n_ref.conv) : 0; }

// A comparison has type INTEGER whatever its operands are. An integer literal is LONG, so i = 5
// needs conversion 3 on the right; 5 = i matches the same rule swapped, and typematch swaps the
// conversions with it, which puts 3 on the left.
TEST_F(Typing, ComparisonsEitherWayRound) {
  struct tcase {
    const char* cond;
    // Expected conversion codes above the left and right operands, 0 for none, and the expected
    // operation class.
    int lconv, rconv, cls;
  };
  const tcase cases[] = {
      {"i = 5", 0, 3, 1},       // INTEGER with a LONG literal: 16-bit copy
      {"5 = i", 3, 0, 1},       // the same rule, swapped
      {"l = i", 3, 0, 1},       // only {1, 2, ...} matches, swapped
      {"i = l", 0, 3, 1},
      {"i = 2.5", 2, 0, 8},
      {"f > a", 8, 0, 2},
      {"a < f", 0, 8, 2},
      {"da >= a", 0, 5, 8},
      {"a = da", 5, 0, 8},
      {"l ^= a", 10, 0, 2},
      {"d <= **/**/**", 0, 0, 1},
      {"tm = 12:30", 0, 0, 7},
      {"s = 'x'", 0, 0, 5},
      {"s ^= s", 0, 0, 5},
      {"i = j and l > 1", 0, 0, 1},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.cond);
    node* n = where(c.cond);
    // The checks below dereference the node, so a failed parse must stop the test here.
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->n_type, T_INTEGER);
    EXPECT_EQ(conv(n->n_left), c.lconv);
    EXPECT_EQ(conv(n->n_right), c.rconv);
    EXPECT_EQ(n->n_class, c.cls);
  }
}

// Conversions and result are independent parts of a rule: in a / da the AMOUNT is converted to
// FLOAT by code 5, the class is 8, and the result is still DAMOUNT. In d + 1 the LONG literal is
// cut to INTEGER by code 3 and the result stays a DATE.
TEST_F(Typing, ExpressionResults) {
  struct tcase {
    const char* expr;
    int16_t type;
    int16_t cls;
    int lconv, rconv;
  };
  const tcase cases[] = {
      {"i + j", T_INTEGER, 1, 0, 0},    {"i + l", T_LONG, 2, 1, 0},
      {"l * i", T_LONG, 2, 0, 1},       {"d + 1", T_DATE, 1, 0, 3},
      {"1 + d", T_DATE, 1, 3, 0},       {"d - d", T_INTEGER, 1, 0, 0},
      {"d + f", T_DATE, 1, 0, 6},       {"a + i", T_AMOUNT, 4, 0, 9},
      {"a / da", T_DAMOUNT, 8, 5, 0},   {"f - a", T_DAMOUNT, 8, 0, 5},
      {"l + da", T_DAMOUNT, 8, 4, 0},   {"tm + tm", T_TIME, 7, 0, 0},
      {"-i", T_INTEGER, 1, 0, 0},       {"-a", T_AMOUNT, 2, 0, 0},
      {"sum(i)", T_FLOAT, 1, 0, 0},     {"avg(l)", T_FLOAT, 2, 0, 0},
      {"max(a)", T_DAMOUNT, 2, 0, 0},   {"min(d)", T_DATE, 1, 0, 0},
      {"count(*)", T_LONG, 2, 0, 0},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.expr);
    node* n = item(c.expr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->n_type, c.type);
    EXPECT_EQ(n->n_class, c.cls);
    EXPECT_EQ(conv(n->n_left), c.lconv);
    // A one-operand expression such as -i has nothing to convert on the right; conv answers 0 for
    // a null node, so these cases need no special treatment.
    EXPECT_EQ(conv(n->n_right), c.rconv);
    if (conv(n->n_left) != 0) {
      // convtype gives 0 for a code it does not know, so a positive type shows that the conversion
      // node was typed when it was made.
      EXPECT_GT(n->n_left->n_type, 0);
    }
  }
}

// One mistake gives one message: in i + tm = 1 the sum fails with -1, and settyp passes that up
// through the comparison without trying its rules. For sum(s) the right type prints as nothing,
// because a one-operand operator is matched with T_NONE, which has no name.
TEST_F(Typing, Errors) {
  struct tcase {
    const char* stmt;
    const char* err;
  };
  const tcase cases[] = {
      {"select i from t where s = 5/\n",
       "Type conversion error.\nLeft type is STRING, right type is LONG, operator is EQUAL.\n"},
      {"select i from t where 5 ^= s/\n",
       "Type conversion error.\nLeft type is LONG, right type is STRING, operator is NOT EQUAL.\n"},
      {"select i from t where s > 'a'/\n", "Only '=' or '^=' can be used with strings.\n"},
      {"select s + s from t/\n", "Only '=' or '^=' can be used with strings.\n"},
      {"select sum(s) from t/\n", "Type conversion error.\nLeft type is STRING, right type is , operator is SUM.\n"},
      {"select i from t where tm < d/\n",
       "Type conversion error.\nLeft type is TIME, right type is DATE, operator is LESS THAN.\n"},
      {"select i from t where i + tm = 1/\n",
       "Type conversion error.\nLeft type is INTEGER, right type is TIME, operator is PLUS.\n"},
      {"select i from t where [i = 1] and [l > 2.5] or not [f = a]/\n", ""},
      {"select i from t where <i, j> = <1, 2, 3>/\n", "A literal tuple contains the wrong number of items.\n"},
      {"select i from t where <i, j> = (<1, 2>, <3>)/\n", "A literal tuple contains the wrong number of items.\n"},
      {"select i from t where i = (<1>, <2>)/\n", "An expression cannot be compared with a literal tuple list.\n"},
      {"select i from t where i = <>/\n", "A literal tuple contains the wrong number of items.\n"},
      // A comparison passes over empty items: only the values count.
      {"select i from t where i = <,>/\n", "A literal tuple contains the wrong number of items.\n"},
      {"select i from t where <i, j> = <1,,2>/\n", ""},
      {"select i from t where <i, j> = <1,,>/\n", "A literal tuple contains the wrong number of items.\n"},
      {"select i from t where <i, j> = (<,1,2>, <3,4,>)/\n", ""},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.stmt);
    std::string err;
    int r = tparse(c.stmt, &err);
    // The expected return follows from the expected text: a case with a message must fail with -1,
    // one with an empty text must parse with 0.
    EXPECT_EQ(r, *c.err ? -1 : 0);
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(Typing, TupleComparisonsBecomeOrdinaryOnes) {
  // i = <1, 2, 3>: OR(OR(EQ(i, 1), EQ(i', 2)), EQ(i'', 3)) on copies of i.
  node* n = where("i = <1, 2, 3>");
  ASSERT_NE(n, nullptr);
  // The comparisons are joined to the left: the top OR holds the third one on its right and the OR
  // of the first two on its left.
  EXPECT_EQ(n->n_ref.o->o_code, OP_OR);
  ASSERT_EQ(n->n_left->n_ref.o->o_code, OP_OR);
  node* c1 = n->n_left->n_left;
  node* c3 = n->n_right;
  EXPECT_EQ(c1->n_ref.o->o_code, OP_EQ);
  EXPECT_EQ(c1->n_ref.o->o_style, ST_PLAIN);
  EXPECT_NE(c1->n_left, c3->n_left);  // a copy of the left expression
  // The copied nodes are separate but still point to the same field reference.
  EXPECT_EQ(c3->n_left->n_ref.f, c1->n_left->n_ref.f);
  // The literal is LONG and i is INTEGER, so the right operand is a conversion node and the
  // constant sits one level below it.
  EXPECT_EQ(*static_cast<int32_t*>(c3->n_right->n_left->n_ref.c->c_val), 3);  // under its conversion
  EXPECT_EQ(n->n_type, T_INTEGER);

  n = where("i + 1 ^= <1, 2>");
  ASSERT_NE(n, nullptr);
  // With ^= the parts are joined by AND, since the value must differ from each item: i + 1 ^= 1
  // and i + 1 ^= 2.
  EXPECT_EQ(n->n_ref.o->o_code, OP_AND);
  EXPECT_EQ(n->n_left->n_ref.o->o_code, OP_NE);
  EXPECT_EQ(n->n_right->n_ref.o->o_code, OP_NE);

  n = where("i > <7>");
  ASSERT_NE(n, nullptr);
  // A single item needs no joining, so the top node is the comparison itself, with its operator
  // kept and its style made plain.
  EXPECT_EQ(n->n_ref.o->o_code, OP_GT);
  EXPECT_EQ(n->n_ref.o->o_style, ST_PLAIN);

  // <i, l> is in (<1, 2>, <3, 4>): OR(AND(EQ, EQ), AND(EQ, EQ)).
  n = where("<i, l> is in (<1, 2>, <3, 4>)");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->n_ref.o->o_code, OP_OR);
  // Each literal row becomes its own AND, and both repeat the fields in order: i is field 1 and l
  // is field 2.
  for (node* a : {n->n_left, n->n_right}) {
    EXPECT_EQ(a->n_ref.o->o_code, OP_AND);
    EXPECT_EQ(a->n_left->n_ref.o->o_code, OP_EQ);
    EXPECT_EQ(a->n_left->n_left->n_ref.f->fr_fld, 1);
    EXPECT_EQ(a->n_right->n_left->n_ref.f->fr_fld, 2);
  }
  // Empty items are passed over: i = <,5,> is i = 5, and <i, l> = <,1,,2>
  // pairs i with 1 and l with 2.
  n = where("i = <,5,>");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->n_ref.o->o_code, OP_EQ);
  EXPECT_EQ(*static_cast<int32_t*>(n->n_right->n_left->n_ref.c->c_val), 5);
  n = where("<i, l> = <,1,,2>");
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->n_ref.o->o_code, OP_AND);
  EXPECT_EQ(n->n_left->n_left->n_ref.f->fr_fld, 1);
  EXPECT_EQ(n->n_right->n_left->n_ref.f->fr_fld, 2);
  for (node* a : {n->n_left, n->n_right}) {
    // The constant for i lies under a conversion from LONG to INTEGER, while l is LONG already and
    // has its constant directly below the comparison. Both shapes are accepted here.
    node* r = a->n_right->n_kind == K_CONST ? a->n_right : a->n_right->n_left;
    ASSERT_EQ(r->n_kind, K_CONST);
    // The constant paired with the field must be a value and not one of the empty items that were
    // passed over.
    EXPECT_EQ(r->n_ref.c->c_empty, 0);
  }

  // The angle-bracket form always means equality.
  n = where("<i, j> = <5, 6>");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->n_ref.o->o_code, OP_AND);

  // Against a subquery nothing is rewritten.
  n = where("<i, l> = select i, l from t");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->n_ref.o->o_style, ST_TABLE);
  // A comparison of several columns has no single type rule to take a class from, and is marked
  // CL_TABLE.
  EXPECT_EQ(n->n_class, CL_TABLE);
  n = where("l in select i from t");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->n_ref.o->o_style, ST_TABLE);
  // With one column the class is an ordinary number, but not that of the plain comparison: l = i
  // between two fields has class 1.
  EXPECT_EQ(n->n_class, 2);
}

// The length counts for strings alone, where one is added: 10 gives 11. The other types have fixed
// widths, and a type that typewidth does not know gives 0.
TEST_F(Typing, Widths) {
  struct tcase {
    int16_t type, len, width;
  };
  const tcase cases[] = {{T_INTEGER, 5, 7}, {T_LONG, 0, 10}, {T_DATE, 8, 9}, {T_AMOUNT, 12, 16},
                         {T_STRING, 10, 11}, {T_DAMOUNT, 0, 16}, {T_TIME, 5, 6}, {T_FLOAT, 0, 16},
                         {T_COMBINED, 8, 0}, {0, 3, 0}};
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(typewidth(c.type, c.len), c.width);
  }
  // iexwdth takes a string's width from its source: the field length 10 plus 1 for s, and the
  // three characters plus 1 for 'abc'. The sum i + l is LONG and gets that type's fixed width of
  // 10.
  EXPECT_EQ(iexwdth(item("s")), 11);
  EXPECT_EQ(iexwdth(item("'abc'")), 4);
  EXPECT_EQ(iexwdth(item("i + l")), 10);
  // Turning one side into a std::string makes this compare the characters, not two pointers.
  // DAMOUNT shares its printed name with AMOUNT.
  EXPECT_EQ(tyname(T_DAMOUNT), std::string("AMOUNT"));
  EXPECT_EQ(opname(OP_GE), std::string("GREATER THAN OR EQUAL"));
}

}  // namespace
