// The numeric class routines intop, longop, amtop, fltop and timeop, with
// the comparison of a value against a subquery's result file (style 1)
// that each of them shares.
#include <cstring>

#include "exec/driver.h"
#include "exec/eval.h"
#include "include/le.h"
#include "include/types.h"

namespace {

bool iscompare(int16_t op) {
  return op == OP_LT || op == OP_GT || op == OP_LE || op == OP_GE || op == OP_EQ || op == OP_NE;
}

// a op b for a comparison code; values of any one class.
template <typename T>
int16_t compare(T a, T b, int16_t op) {
  // A code outside these six falls through to the 0 below, so callers test iscompare first or
  // switch on the same codes.
  switch (op) {
    case OP_LT: return a < b;
    case OP_GT: return a > b;
    case OP_LE: return a <= b;
    case OP_GE: return a >= b;
    case OP_EQ: return a == b;
    case OP_NE: return a != b;
  }
  return 0;
}

// A value of one class in its stored form.
struct v16 {
  using type = int16_t;
  static type get(const void* p) { return getw16(p); }
  static void put(void* p, type v) { putw16(p, v); }
};
struct v32 {
  using type = int32_t;
  static type get(const void* p) { return getl32(p); }
  static void put(void* p, type v) { putl32(p, v); }
};
struct vdbl {
  using type = double;
  static type get(const void* p) { return getf64(p); }
  static void put(void* p, type v) { putf64(p, v); }
};

// Style 1: left op (subquery).  EQUAL is membership in the result values,
// NOT EQUAL its negation; any other comparison takes the first value, and
// an empty result compares the left value with itself.
template <typename V>
int16_t subcompare(const void* l, void* r, int16_t rtype, int16_t op) {
  // The left value is copied out before the subquery runs, so nothing doquerr does to the storage
  // behind l can change this comparison.
  typename V::type a = V::get(l);
  query* q = static_cast<tspec*>(r)->ts_ref.q;
  doquerr(q);
  FILE* fp = q->q_resfp;
  // An earlier comparison may have stopped reading at a match, so reading restarts at the first
  // value.
  if (fp != nullptr) std::fseek(fp, 0, SEEK_SET);
  unsigned char buf[8] = {};
  if (op == OP_EQ || op == OP_NE) {
    int16_t found = 0;
    // A missing file counts as an empty result: nothing is found, so EQUAL gives 0 and NOT EQUAL
    // gives 1. The loop stops at the first match, since further values cannot change the answer.
    while (fp != nullptr && !isnoval(readval(fp, buf, rtype))) {
      if (V::get(buf) == a) {
        found = 1;
        break;
      }
    }
    return op == OP_EQ ? found : static_cast<int16_t>(1 - found);
  }
  // With no value to read, LE and GE give 1 for an integral left side while LT and GT give 0. The
  // null test must come first, as readval needs an open file.
  if (fp == nullptr || isnoval(readval(fp, buf, rtype))) return compare(a, a, op);
  return compare(a, V::get(buf), op);
}

// Arithmetic of the integral classes, wrapping at the class's width.
template <typename V>
typename V::type wrap(int64_t x) {
  return static_cast<typename V::type>(x);  // modulo 2^n (C++20)
}

// Arithmetic results are stored at the width of V, but comparisons and truth values are stored as
// 16 bits whatever V is. A caller must therefore pick the width to read from the operator. Null
// operands and operators without a case leave res as it was.
template <typename V>
void integral(void* l, void* r, int16_t ltype, int16_t op, int16_t style, void* res, bool amount) {
  if (style == ST_TABLE && iscompare(op)) {
    // ltype tells readval how to read the stored rows, so the result values arrive in the same
    // form as the left operand.
    if (l != nullptr && r != nullptr) putw16(res, subcompare<V>(l, r, ltype, op));
    return;
  }
  if (r == nullptr || (l == nullptr && style != ST_UNARY)) return;
  // A unary operator has its operand in r, and l may be null. Pointing l at it keeps the read of a
  // valid.
  if (style == ST_UNARY) l = r;
  // Widening to 64 bits first keeps products and negations of 32-bit values from overflowing, and
  // lets INT32_MIN / -1 be computed. Only wrap narrows the result.
  int64_t a = V::get(l), b = V::get(r);
  switch (op) {
    case OP_LT: case OP_GT: case OP_LE: case OP_GE: case OP_EQ: case OP_NE:
      putw16(res, compare(a, b, op));
      return;
    case OP_PLUS:
      V::put(res, wrap<V>(style == ST_UNARY ? b : a + b));
      return;
    case OP_MINUS:
      V::put(res, wrap<V>(style == ST_UNARY ? -b : a - b));
      return;
    case OP_MULT:
      // Amounts count hundredths, so a product carries the factor 100 twice and loses one: 1000 *
      // 250 / 100 = 2500. The division truncates toward zero.
      V::put(res, wrap<V>(amount ? a * b / 100 : a * b));
      return;
    case OP_DIV:
      // A zero divisor gives 0. Otherwise an amount's dividend is scaled up before dividing, which
      // keeps the quotient in hundredths: 1000 * 100 / 250 = 400.
      if (b == 0)
        V::put(res, 0);
      else
        V::put(res, wrap<V>(amount ? a * 100 / b : a / b));
      return;
    case OP_AND:
      putw16(res, a != 0 && b != 0);
      return;
    case OP_OR:
      putw16(res, a != 0 || b != 0);
      return;
    case OP_NOT:
      // NOT exists only for the 16-bit class; for the 32-bit ones res stays untouched.
      if (!amount && sizeof(typename V::type) == 2) putw16(res, b == 0);
      return;
  }
}

}  // namespace

void intop(void* l, void* r, int16_t ltype, int16_t op, int16_t style, void* res) {
  integral<v16>(l, r, ltype, op, style, res, false);
}

void longop(void* l, void* r, int16_t ltype, int16_t op, int16_t style, void* res) {
  if (op == OP_NOT) return;
  integral<v32>(l, r, ltype, op, style, res, false);
}

void amtop(void* l, void* r, int16_t ltype, int16_t op, int16_t style, void* res) {
  if (op == OP_NOT) return;
  integral<v32>(l, r, ltype, op, style, res, true);
}

void fltop(void* l, void* r, int16_t ltype, int16_t op, int16_t style, void* res) {
  if (style == ST_TABLE && iscompare(op)) {
    if (l != nullptr && r != nullptr) putw16(res, subcompare<vdbl>(l, r, ltype, op));
    return;
  }
  if (r == nullptr || (l == nullptr && style != ST_UNARY)) return;
  if (style == ST_UNARY) l = r;
  double a = getf64(l), b = getf64(r);
  switch (op) {
    case OP_LT: case OP_GT: case OP_LE: case OP_GE: case OP_EQ: case OP_NE:
      putw16(res, compare(a, b, op));
      return;
    case OP_PLUS: putf64(res, style == ST_UNARY ? b : a + b); return;
    case OP_MINUS: putf64(res, style == ST_UNARY ? -b : a - b); return;
    case OP_MULT: putf64(res, a * b); return;
    // The test also catches negative zero, so a zero divisor gives 0 and not an infinity or NaN.
    case OP_DIV: putf64(res, b == 0.0 ? 0.0 : a / b); return;
    case OP_AND: putw16(res, a != 0.0 && b != 0.0); return;
    case OP_OR: putw16(res, a != 0.0 || b != 0.0); return;
  }
}

// TIME: comparisons as 16-bit integers; MINUS the difference in hours and
// minutes.
void timeop(void* l, void* r, int16_t op, int16_t style, void* res) {
  if (style == ST_TABLE && iscompare(op)) {
    if (l != nullptr && r != nullptr) putw16(res, subcompare<v16>(l, r, T_TIME, op));
    return;
  }
  if (r == nullptr || (l == nullptr && style != ST_UNARY)) return;
  if (style == ST_UNARY) l = r;
  // A time is stored as hours * 100 + minutes, so 9:05 is 905 and plain integer order is time
  // order.
  int32_t a = getw16(l), b = getw16(r);
  if (iscompare(op)) {
    putw16(res, compare(a, b, op));
  } else if (op == OP_MINUS) {
    // The difference is taken in minutes and then packed again. For 1500 - 905 it is 6 * 60 - 5 =
    // 355, stored as 5 * 100 + 55 = 555. Division and remainder both truncate toward zero, so the
    // reverse gives -555.
    int32_t d = (a / 100 - b / 100) * 60 + (a % 100 - b % 100);
    putw16(res, static_cast<int16_t>(d / 60 * 100 + d % 60));
  }
}

// Runs the routine chosen by n_class, with the result going to the node's own buffer, where the
// next evaluation of that node overwrites it. The left operand's type is passed separately because
// one class can serve several types; the numeric routines use it only to read subquery values.
void classcall(node* n, void* l, void* r) {
  const opdesc* o = n->n_ref.o;
  void* res = n->n_val.b;
  int16_t lt = n->n_left != nullptr ? n->n_left->n_type : 0;
  switch (n->n_class) {
    case T_INTEGER: intop(l, r, lt, o->o_code, o->o_style, res); break;
    case T_LONG: longop(l, r, lt, o->o_code, o->o_style, res); break;
    case T_AMOUNT: amtop(l, r, lt, o->o_code, o->o_style, res); break;
    case T_STRING: strop(l, r, o->o_code, o->o_style, res); break;
    case T_TIME: timeop(l, r, o->o_code, o->o_style, res); break;
    case T_FLOAT: fltop(l, r, lt, o->o_code, o->o_style, res); break;
    case CL_TABLE: tabop(l, r, o->o_code, o->o_style, res); break;
  }
}
