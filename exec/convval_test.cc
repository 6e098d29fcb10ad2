// Conversions between every pair of types that the typing rules join, and
// the double form of aggregate operands.
#include <gtest/gtest.h>

#include <cmath>

#include "exec/eval.h"
#include "include/le.h"
#include "include/types.h"

namespace {

// A value of a type in its stored form, and back.
void store(double v, int16_t type, unsigned char* p) {
  // A type other than these three is stored as a double, so NAN and 1e30 may only be given with
  // such a type: casting them to an integer here would be undefined.
  if (type == T_INTEGER)
    putw16(p, static_cast<int16_t>(v));
  else if (type == T_LONG || type == T_AMOUNT)
    putl32(p, static_cast<int32_t>(v));
  else
    putf64(p, v);
}
// Widening to double is exact for 16-bit and 32-bit integers, so one return type serves every
// case.
double load(int16_t type, const unsigned char* p) {
  if (type == T_INTEGER) return getw16(p);
  if (type == T_LONG || type == T_AMOUNT) return getl32(p);
  return getf64(p);
}

TEST(Convval, EveryCode) {
  struct ccase {
    // The from type picks how the input is stored and the to type how the result is read back; an
    // AMOUNT counts hundredths on either side.
    intptr_t code;
    int16_t from, to;
    double in, want;
  };
  // In the last row 30000000 * 100 = 3000000000 exceeds 32 bits and wraps to -1294967296, whereas
  // codes 6 to 8 clamp.
  const ccase cases[] = {
      {1, T_INTEGER, T_LONG, -5, -5},
      {2, T_INTEGER, T_FLOAT, -32768, -32768},
      {3, T_INTEGER, T_INTEGER, 1234, 1234},
      {3, T_LONG, T_INTEGER, 65541, 5},          // the low 16 bits of a LONG
      {3, T_LONG, T_INTEGER, -1, -1},
      {4, T_LONG, T_FLOAT, 2000000000, 2000000000},
      {5, T_AMOUNT, T_FLOAT, -1234, -12.34},
      {6, T_FLOAT, T_INTEGER, 40000.0, 32767},
      {6, T_FLOAT, T_INTEGER, -40000.0, -32768},
      {6, T_FLOAT, T_INTEGER, -2.9, -2},
      {6, T_FLOAT, T_INTEGER, NAN, 0},
      {7, T_FLOAT, T_LONG, -7.9, -7},
      {7, T_FLOAT, T_LONG, 1e30, INT32_MAX},
      {8, T_FLOAT, T_AMOUNT, 12.344, 1234},       // (12.344 + 0.005) * 100 truncated
      {8, T_FLOAT, T_AMOUNT, 12.346, 1235},
      {8, T_FLOAT, T_AMOUNT, 1.1, 110},
      {8, T_FLOAT, T_AMOUNT, -1.1, -110},
      {8, T_FLOAT, T_AMOUNT, 0.0, 0},
      {9, T_INTEGER, T_AMOUNT, -12, -1200},
      {10, T_LONG, T_AMOUNT, 12345, 1234500},
      {10, T_LONG, T_AMOUNT, 30000000, static_cast<int32_t>(static_cast<uint32_t>(3000000000u))},
  };
  for (const ccase& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " of " << c.in);
    unsigned char src[8] = {}, dst[8] = {};
    store(c.in, c.from, src);
    convval(src, c.code, dst);
    // FLOAT results allow a few units of rounding error, as -1234 / 100.0 needs; integer results
    // must match exactly.
    if (c.to == T_FLOAT)
      EXPECT_DOUBLE_EQ(load(c.to, dst), c.want);
    else
      EXPECT_EQ(load(c.to, dst), c.want);
  }
}

TEST(Convval, UnknownCodeLeavesTheDestination) {
  unsigned char src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, dst[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // Codes 0 and 11 sit just outside the valid 1 to 10, and a write would disturb the nines.
  convval(src, 0, dst);
  convval(src, 11, dst);
  for (unsigned char b : dst) EXPECT_EQ(b, 9);
}

TEST(Convval, DoubleFormOfAggregateOperands) {
  unsigned char v[8];
  putw16(v, -3);
  EXPECT_EQ(todouble(v, T_INTEGER), -3);
  EXPECT_EQ(todouble(v, T_DATE), -3);
  putl32(v, 110);
  EXPECT_EQ(todouble(v, T_AMOUNT), 110);  // hundredths
  putf64(v, 2.205);
  EXPECT_EQ(todouble(v, T_DAMOUNT), 221);  // hundredths, rounded half away from zero
  // -0.125 * 100 is exactly -12.5, a negative tie that rounding upward would turn into -12.
  putf64(v, -0.125);
  EXPECT_EQ(todouble(v, T_DAMOUNT), -13);

  fromdouble(-2.9, T_INTEGER, v);
  EXPECT_EQ(getw16(v), -2);
  fromdouble(3.3, T_DAMOUNT, v);
  EXPECT_EQ(getf64(v), 3.3);
  fromdouble(1e12, T_LONG, v);  // beyond 32 bits: no undefined conversion
  // The preceding call left nonzero low bytes in v, so reading 0 proves that NaN was written as 0.
  fromdouble(NAN, T_INTEGER, v);
  EXPECT_EQ(getw16(v), 0);
}

}  // namespace
