// The evaluators: evalexp over current values, evalchain over a postfix
// chain, comival with carried values and aggregates, nested aggregates.
#include <gtest/gtest.h>

#include <cstring>

#include "exec/eval.h"
#include "exec/evaltest.h"
#include "include/le.h"

using namespace evaltest;

namespace {

TEST(Evalexp, ArithmeticThroughConversionsAndFields) {
  init();
  trees t;
  char buf[3] = {};
  fieldref f{};
  f.fr_buf = buf;
  putw16(buf, 7);
  // (x + 3) * 1.5 with x INTEGER: FLOAT arithmetic over converted operands.
  node* sum = t.op(OP_PLUS, ST_PLAIN, T_INTEGER, T_INTEGER, t.field(&f, T_INTEGER), t.i16(3));
  node* prod = t.op(OP_MULT, ST_PLAIN, T_FLOAT, T_FLOAT, t.conv(2, T_FLOAT, sum), t.dbl(1.5, T_FLOAT));
  EXPECT_DOUBLE_EQ(getf64(evalexp(prod)), 15.0);
  putw16(buf, -4);
  EXPECT_DOUBLE_EQ(getf64(evalexp(prod)), -1.5);
  // Unary minus uses its single operand.
  node* neg = t.op(OP_MINUS, ST_UNARY, T_INTEGER, T_INTEGER, t.field(&f, T_INTEGER), nullptr);
  EXPECT_EQ(getw16(evalexp(neg)), 4);
  EXPECT_EQ(evalexp(nullptr), nullptr);
}

// Links the nodes into a chain in the given order.
node* chain(std::initializer_list<node*> order) {
  node* prev = nullptr;
  node* first = nullptr;
  for (node* n : order) {
    if (prev != nullptr) prev->n_chain = n;
    else first = n;
    prev = n;
  }
  prev->n_chain = nullptr;
  return first;
}

TEST(Evalchain, PostfixChainWithNotAndSubquery) {
  init();
  trees t;
  char xb[3] = {}, yb[5] = {};
  fieldref x{}, y{};
  x.fr_buf = xb;
  y.fr_buf = yb;
  // not [x > 1 and y = 2]  with y LONG compared in class 1 through conversion 3
  node* fx = t.field(&x, T_INTEGER);
  node* c1 = t.i16(1);
  node* gt = t.op(OP_GT, ST_PLAIN, T_INTEGER, T_INTEGER, fx, c1);
  node* fy = t.field(&y, T_LONG);
  node* cy = t.conv(3, T_INTEGER, fy);
  node* c2 = t.i16(2);
  node* eq = t.op(OP_EQ, ST_PLAIN, T_INTEGER, T_INTEGER, cy, c2);
  node* both = t.op(OP_AND, ST_PLAIN, T_INTEGER, T_INTEGER, gt, eq);
  node* no = t.op(OP_NOT, ST_UNARY, T_INTEGER, T_INTEGER, both, nullptr);
  node* first = chain({fx, c1, gt, fy, cy, c2, eq, both, no});
  struct vcase {
    int16_t x;
    int32_t y;
    int16_t want;
  };
  const vcase cases[] = {{2, 2, 0}, {1, 2, 1}, {2, 3, 1}, {2, 65538, 0}};
  for (const vcase& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
    putw16(xb, c.x);
    putl32(yb, c.y);
    EXPECT_EQ(evalchain(first), c.want);
    EXPECT_EQ(evalexp(no) != nullptr ? getw16(no->n_val.b) : -1, c.want);  // both evaluators agree
  }

  // A comparison with a subquery in a chain: x in (3, 5).
  query* q = t.block();
  results[q] = "     3\n     5\n";
  node* fx2 = t.field(&x, T_INTEGER);
  node* s = t.sub(q);
  node* in = t.op(OP_EQ, ST_TABLE, T_INTEGER, T_INTEGER, fx2, s);
  node* f2 = chain({fx2, s, in});
  putw16(xb, 5);
  EXPECT_EQ(evalchain(f2), 1);
  putw16(xb, 4);
  EXPECT_EQ(evalchain(f2), 0);
}

// Tuple comparisons reach evaluation expanded into ordinary comparisons:
// <x, y> = <<1, 2>, <3, 4>> as (x = 1 and y = 2) or (x = 3 and y = 4),
// x = <1, 2> as x = 1 or x = 2, x ^= <1, 2> as x ^= 1 and x ^= 2.
TEST(Evalexp, ExpandedTuplesAndTupleLists) {
  init();
  trees t;
  char xb[3] = {}, yb[3] = {};
  fieldref x{}, y{};
  x.fr_buf = xb;
  y.fr_buf = yb;
  auto eq = [&](fieldref* f, int16_t v, int16_t op) {
    return t.op(op, ST_PLAIN, T_INTEGER, T_INTEGER, t.field(f, T_INTEGER), t.i16(v));
  };
  auto both = [&](node* a, node* b) { return t.op(OP_AND, ST_PLAIN, T_INTEGER, T_INTEGER, a, b); };
  auto either = [&](node* a, node* b) { return t.op(OP_OR, ST_PLAIN, T_INTEGER, T_INTEGER, a, b); };
  node* list = either(both(eq(&x, 1, OP_EQ), eq(&y, 2, OP_EQ)), both(eq(&x, 3, OP_EQ), eq(&y, 4, OP_EQ)));
  node* in = either(eq(&x, 1, OP_EQ), eq(&x, 2, OP_EQ));
  node* notin = both(eq(&x, 1, OP_NE), eq(&x, 2, OP_NE));
  struct tcase {
    int16_t x, y, list, in;
  };
  const tcase cases[] = {{1, 2, 1, 1}, {3, 4, 1, 0}, {1, 4, 0, 1}, {2, 2, 0, 1}, {5, 5, 0, 0}};
  for (const tcase& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
    putw16(xb, c.x);
    putw16(yb, c.y);
    EXPECT_EQ(getw16(evalexp(list)), c.list);
    EXPECT_EQ(getw16(evalexp(in)), c.in);
    EXPECT_EQ(getw16(evalexp(notin)), 1 - c.in);
  }
}

// A chain deeper than the stack's reserved entries: 1 + (1 + (... + 1)) = 600.
TEST(Evalchain, DeepChainBeyondTheReservedStack) {
  init();
  trees t;
  std::vector<node*> ones;
  for (int i = 0; i < 600; ++i) ones.push_back(t.i16(1));
  std::vector<node*> order(ones);
  node* acc = ones.back();
  for (int i = 598; i >= 0; --i) {
    acc = t.op(OP_PLUS, ST_PLAIN, T_INTEGER, T_INTEGER, ones[static_cast<size_t>(i)], acc);
    order.push_back(acc);
  }
  node* c = t.i16(600);
  node* eq = t.op(OP_EQ, ST_PLAIN, T_INTEGER, T_INTEGER, acc, c);
  order.push_back(c);
  order.push_back(eq);
  for (size_t i = 0; i + 1 < order.size(); ++i) order[i]->n_chain = order[i + 1];
  EXPECT_EQ(evalchain(order.front()), 1);
}

// Accumulates each row in mode 0 and gives the final value in mode 2.
double over(node* agg, const std::vector<std::string>& rows) {
  for (const std::string& r : rows) {
    std::string row = r;
    EXPECT_TRUE(isnoval(comival(agg, row.data(), 0)));
  }
  void* v = comival(agg, nullptr, 2);
  switch (agg->n_type) {
    case T_INTEGER: case T_DATE: case T_TIME: return getw16(v);
    case T_LONG: case T_AMOUNT: return getl32(v);
  }
  return getf64(v);
}

TEST(Comival, AggregatesOverCarriedOperands) {
  struct acase {
    int16_t code, optype, restype;
    std::vector<std::string> rows;
    double want;
  };
  const std::vector<acase> cases = {
      {OP_MIN, T_INTEGER, T_FLOAT, {"     5\t", "     3\t", "     7\t"}, 3},
      {OP_MAX, T_INTEGER, T_FLOAT, {"     5\t", "    -3\t", "     7\t"}, 7},
      {OP_SUM, T_INTEGER, T_FLOAT, {"     5\t", "     3\t", "     7\t"}, 15},
      {OP_AVG, T_INTEGER, T_FLOAT, {"     5\t", "     3\t", "     7\t"}, 5},
      {OP_SUM, T_AMOUNT, T_DAMOUNT, {"           1.10\t", "           2.20\t"}, 3.30},
      {OP_AVG, T_DAMOUNT, T_DAMOUNT, {"           1.10\t", "           2.21\t"}, 1.655},
      {OP_MIN, T_DATE, T_DATE, {"   12345\t", "12/31/99\t"}, 3697},
      {OP_MAX, T_TIME, T_TIME, {"09:05\t", "23:59\t"}, 2359},
      {OP_SUM, T_INTEGER, T_FLOAT, {}, 0},
      {OP_AVG, T_INTEGER, T_FLOAT, {}, 0},   // avg over no rows is 0, as sum is
      {OP_MIN, T_INTEGER, T_FLOAT, {}, 0},
  };
  for (const acase& c : cases) {
    SCOPED_TRACE(testing::Message() << "aggregate " << c.code << " over " << c.rows.size() << " rows");
    init();
    trees t;
    fieldref f{};
    node* operand = t.field(&f, c.optype);
    node* agg = t.op(c.code, ST_PLAIN, c.optype, c.restype, operand, nullptr);
    agg->n_carried = 1;
    agg->n_lineoff = 0;
    EXPECT_NEAR(over(agg, c.rows), c.want, 1e-9);
    EXPECT_EQ(agg->n_count, 0);  // reset for the next group
    EXPECT_EQ(agg->n_acc, 0);
  }
}

TEST(Comival, CountAndExpressionsOverAggregates) {
  init();
  trees t;
  node* count = t.op(OP_COUNT, ST_PLAIN, T_LONG, T_LONG, nullptr, nullptr);
  EXPECT_EQ(over(count, {"x", "y", "z"}), 3);
  EXPECT_EQ(over(count, {}), 0);

  // count + 1 at the end: the operator waits while the aggregate accumulates.
  node* plus = t.op(OP_PLUS, ST_PLAIN, T_LONG, T_LONG, count, t.i32(1));
  std::string row = "r";
  EXPECT_TRUE(isnoval(comival(plus, row.data(), 0)));
  EXPECT_TRUE(isnoval(comival(plus, row.data(), 0)));
  EXPECT_EQ(getl32(comival(plus, nullptr, 2)), 3);
}

TEST(Comival, CarriedValuesAndNestedAggregates) {
  init();
  trees t;
  fieldref f{};
  // A carried field reference at offset 7 of the row.
  node* fld = t.field(&f, T_LONG);
  fld->n_carried = 1;
  fld->n_lineoff = 7;
  std::string row = "     1\t       42\t";
  EXPECT_EQ(getl32(comival(fld, row.data(), 0)), 42);
  node* s = t.field(&f, T_STRING);
  s->n_carried = 1;
  s->n_lineoff = 0;
  EXPECT_EQ(static_cast<char*>(comival(s, row.data(), 2)), row.data());

  // max(sum(x)) over two groups {1, 2} and {10}: the inner sum accumulates
  // per row in mode 0 and feeds the outer at each group boundary in mode 1.
  node* x = t.field(&f, T_INTEGER);
  node* inner = t.op(OP_SUM, ST_PLAIN, T_INTEGER, T_FLOAT, x, nullptr);
  inner->n_carried = 1;
  node* outer = t.op(OP_MAX, ST_PLAIN, T_FLOAT, T_FLOAT, inner, nullptr);
  std::string r1 = "     1\t", r2 = "     2\t", r3 = "    10\t";
  EXPECT_TRUE(isnoval(comival(outer, r1.data(), 0)));
  EXPECT_TRUE(isnoval(comival(outer, r2.data(), 0)));
  EXPECT_TRUE(isnoval(comival(outer, r2.data(), 1)));  // group change: 3 into the max
  EXPECT_TRUE(isnoval(comival(outer, r3.data(), 0)));
  EXPECT_TRUE(isnoval(comival(outer, r3.data(), 1)));  // last group: 10
  EXPECT_DOUBLE_EQ(getf64(comival(outer, nullptr, 2)), 10);

  // aggreset drops a rejected group's inner state only.
  EXPECT_TRUE(isnoval(comival(outer, r1.data(), 0)));
  aggreset(outer, 0);
  EXPECT_EQ(inner->n_count, 0);
}

TEST(ComivalDeath, UncarriedFieldIsAnInternalError) {
  init();
  trees t;
  fieldref f{};
  node* fld = t.field(&f, T_LONG);
  EXPECT_EXIT(comival(fld, nullptr, 0), testing::ExitedWithCode(99), "Unexpected style in comival 1");
}

}  // namespace
