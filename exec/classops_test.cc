// The numeric class routines: arithmetic with the width of each class,
// division by zero, comparisons, truth values, TIME differences, and the
// comparisons against a subquery's result file.
#include <gtest/gtest.h>

#include "exec/eval.h"
#include "exec/evaltest.h"
#include "include/le.h"

using namespace evaltest;

namespace {

// Preloaded into the result so that a routine which writes nothing can be told from one that
// stores 0.
constexpr int16_t UNTOUCHED = 0x5a5a;

struct icase {
  // For ST_UNARY rows the operand is b; a is still passed as the left value but must not influence
  // the result.
  int16_t op, style;
  int32_t a, b;
  int32_t want;  // 0x5a5a: the result is left as it was
};

int32_t run16(const icase& c) {
  unsigned char l[2], r[2], res[2];
  putw16(l, static_cast<int16_t>(c.a));
  putw16(r, static_cast<int16_t>(c.b));
  // The marker has to be stored before the call, or the OP_SUM row would compare an uninitialized
  // result.
  putw16(res, UNTOUCHED);
  intop(l, r, T_INTEGER, c.op, c.style, res);
  return getw16(res);
}

TEST(ClassOps, IntegerArithmeticWrapsAtSixteenBits) {
  // Wrapped results are the low 16 bits read as signed: 200 * 200 = 40000, and 40000 - 65536 =
  // -25536. Negating -32768 or dividing it by -1 gives 32768, which wraps back to -32768. -7 / 2
  // truncates toward zero to -3. The two NOT rows give opposite answers for swapped operands,
  // which shows that only b is looked at. OP_SUM has no case in intop.
  const icase cases[] = {
      {OP_PLUS, ST_PLAIN, 32767, 1, -32768},
      {OP_MINUS, ST_PLAIN, -32768, 1, 32767},
      {OP_MULT, ST_PLAIN, 200, 200, -25536},
      {OP_DIV, ST_PLAIN, -7, 2, -3},
      {OP_DIV, ST_PLAIN, 7, 0, 0},
      {OP_DIV, ST_PLAIN, -32768, -1, -32768},
      {OP_PLUS, ST_UNARY, 0, 5, 5},
      {OP_MINUS, ST_UNARY, 0, 5, -5},
      {OP_MINUS, ST_UNARY, 0, -32768, -32768},
      {OP_LT, ST_PLAIN, -1, 0, 1},
      {OP_GT, ST_PLAIN, -1, 0, 0},
      {OP_LE, ST_PLAIN, 3, 3, 1},
      {OP_GE, ST_PLAIN, 2, 3, 0},
      {OP_EQ, ST_PLAIN, 3, 3, 1},
      {OP_NE, ST_PLAIN, 3, 3, 0},
      {OP_AND, ST_PLAIN, 1, 2, 1},
      {OP_AND, ST_PLAIN, 1, 0, 0},
      {OP_OR, ST_PLAIN, 0, 7, 1},
      {OP_OR, ST_PLAIN, 0, 0, 0},
      {OP_NOT, ST_UNARY, 9, 0, 1},
      {OP_NOT, ST_UNARY, 0, 9, 0},
      {OP_SUM, ST_PLAIN, 1, 2, UNTOUCHED},
  };
  for (const icase& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " style " << c.style << " " << c.a << ", " << c.b);
    EXPECT_EQ(run16(c), c.want);
  }
}

TEST(ClassOps, LongAndAmountArithmetic) {
  struct lcase {
    // Chooses amtop, whose operands and results are in hundredths, over longop.
    bool amount;
    int16_t op;
    int32_t a, b, want;
  };
  // 65536 * 65536 is 2^32, whose low 32 bits are 0. INT32_MIN / -1 is 2^31, which wraps back to
  // INT32_MIN.
  const lcase cases[] = {
      {false, OP_PLUS, INT32_MAX, 1, INT32_MIN},
      {false, OP_MULT, 65536, 65536, 0},
      {false, OP_DIV, 9, 0, 0},
      {false, OP_DIV, INT32_MIN, -1, INT32_MIN},
      {false, OP_MINUS, 5, 7, -2},
      {true, OP_MULT, 1000, 250, 2500},   // 10.00 * 2.50 = 25.00
      {true, OP_MULT, -1000, 250, -2500},
      {true, OP_DIV, 1000, 250, 400},     // 10.00 / 2.50 = 4.00
      {true, OP_DIV, 1000, 0, 0},
      {true, OP_PLUS, 110, 220, 330},
      {true, OP_LT, 110, 220, 1},
  };
  for (const lcase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.amount ? "amtop" : "longop") << " op " << c.op << " " << c.a
                                    << ", " << c.b);
    unsigned char l[4], r[4], res[4];
    putl32(l, c.a);
    putl32(r, c.b);
    putl32(res, 0);
    if (c.amount)
      amtop(l, r, T_AMOUNT, c.op, ST_PLAIN, res);
    else
      longop(l, r, T_LONG, c.op, ST_PLAIN, res);
    // A comparison stores only 16 bits even for 4-byte operands, so its row is read at that width.
    // Another comparison added to the table needs the same treatment here.
    int32_t got = c.op == OP_LT ? getw16(res) : getl32(res);
    EXPECT_EQ(got, c.want);
  }
}

TEST(ClassOps, FloatArithmeticAndComparisons) {
  unsigned char l[8], r[8], res[8];
  putf64(l, 7.5);
  putf64(r, 0.0);
  // Division by zero must give exactly 0, hence the exact check.
  fltop(l, r, T_FLOAT, OP_DIV, ST_PLAIN, res);
  EXPECT_EQ(getf64(res), 0.0);
  putf64(r, 2.5);
  fltop(l, r, T_FLOAT, OP_DIV, ST_PLAIN, res);
  EXPECT_DOUBLE_EQ(getf64(res), 3.0);
  // l still holds 7.5, so -2.5 shows that unary minus takes its operand from r.
  fltop(l, r, T_FLOAT, OP_MINUS, ST_UNARY, res);
  EXPECT_DOUBLE_EQ(getf64(res), -2.5);
  fltop(l, r, T_FLOAT, OP_GT, ST_PLAIN, res);
  // The comparison overwrites just the first two bytes of res; the rest are left from the previous
  // result.
  EXPECT_EQ(getw16(res), 1);
  fltop(l, r, T_FLOAT, OP_EQ, ST_PLAIN, res);
  EXPECT_EQ(getw16(res), 0);
}

TEST(ClassOps, TimeDifferenceAndComparison) {
  struct tcase {
    int16_t op, a, b, want;
  };
  // The first row borrows across the hour: (12 - 11) * 60 + (10 - 50) = 20 minutes. The third is
  // the second with its operands swapped and gives the same digits with a minus sign.
  const tcase cases[] = {
      {OP_MINUS, 1210, 1150, 20},   // 12:10 - 11:50 = 0:20
      {OP_MINUS, 1500, 905, 555},   // 5:55
      {OP_MINUS, 905, 1500, -555},
      {OP_LT, 905, 1500, 1},
      {OP_NE, 905, 905, 0},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.op << " " << c.a << ", " << c.b);
    unsigned char l[2], r[2], res[2];
    putw16(l, c.a);
    putw16(r, c.b);
    timeop(l, r, c.op, ST_PLAIN, res);
    EXPECT_EQ(getw16(res), c.want);
  }
}

// A comparison with a subquery: membership for = and ^=, the first value
// for the others, the value with itself when the result is empty.
TEST(ClassOps, SubqueryComparisons) {
  struct scase {
    const char* rows;
    int16_t op;
    int16_t left;
    int16_t want;
  };
  // EQUAL and NOT EQUAL give opposite answers for the same rows and left value, also over an empty
  // result. There the strict comparisons fail and LE and GE hold, because 4 is compared with
  // itself.
  const scase cases[] = {
      {"     3\n     5\n", OP_EQ, 5, 1},
      {"     3\n     5\n", OP_EQ, 4, 0},
      {"     3\n     5\n", OP_NE, 5, 0},
      {"     3\n     5\n", OP_NE, 4, 1},
      {"     3\n     5\n", OP_LT, 4, 0},   // 4 < 3: only the first value counts
      {"     3\n     5\n", OP_GT, 4, 1},
      {"", OP_EQ, 4, 0},
      {"", OP_NE, 4, 1},
      {"", OP_LT, 4, 0},
      {"", OP_LE, 4, 1},
      {"", OP_GE, 4, 1},
      {"", OP_GT, 4, 0},
  };
  for (const scase& c : cases) {
    SCOPED_TRACE(testing::Message() << "rows \"" << c.rows << "\" op " << c.op << " left " << c.left);
    // Each round expects doquerrs to be 1 at its end, so the count has to start afresh for every
    // case.
    init();
    trees t;
    query* q = t.block();
    results[q] = c.rows;
    node* s = t.sub(q);
    unsigned char l[2], res[2];
    putw16(l, c.left);
    putw16(res, UNTOUCHED);
    // With ST_TABLE the right argument is the subquery's table spec and not a stored value.
    intop(l, s->n_ref.t, T_INTEGER, c.op, ST_TABLE, res);
    EXPECT_EQ(getw16(res), c.want);
    // One comparison runs the subquery once, however many rows it then reads.
    EXPECT_EQ(doquerrs, 1);
  }
}

// Result values are read in the left operand's type: a DATE as a day
// number or a date text, a 4-byte AMOUNT in units, a FLOAT with all digits.
TEST(ClassOps, SubqueryValuesReadInTheLeftType) {
  init();
  trees t;
  query* q = t.block();
  node* s = t.sub(q);
  unsigned char l[8], res[2];

  // The same query gets new text before each check; this works because each comparison runs the
  // query again and rewinds its file.
  results[q] = "   12345\n";  // day number of a date after 2000
  putw16(l, 12345);
  intop(l, s->n_ref.t, T_DATE, OP_EQ, ST_TABLE, res);
  EXPECT_EQ(getw16(res), 1);

  results[q] = "12/31/99\n";
  putw16(l, 3697);
  intop(l, s->n_ref.t, T_DATE, OP_EQ, ST_TABLE, res);
  EXPECT_EQ(getw16(res), 1);

  results[q] = "         -12.34\n";
  putl32(l, -1234);
  // longop is called with T_AMOUNT, so it is the type argument and not the routine that makes
  // -12.34 read as -1234.
  longop(l, s->n_ref.t, T_AMOUNT, OP_EQ, ST_TABLE, res);
  EXPECT_EQ(getw16(res), 1);

  // Seventeen significant digits are enough to restore the same double, which the exact equality
  // in fltop depends on.
  results[q] = "0.10000000000000001\n";
  putf64(l, 0.1);
  fltop(l, s->n_ref.t, T_FLOAT, OP_EQ, ST_TABLE, res);
  EXPECT_EQ(getw16(res), 1);

  results[q] = "09:05\n";
  putw16(l, 905);
  // timeop has no type argument and reads the rows as T_TIME itself, so 09:05 becomes 905 and 905
  // >= 905 holds.
  timeop(l, s->n_ref.t, OP_GE, ST_TABLE, res);
  EXPECT_EQ(getw16(res), 1);
}

}  // namespace
