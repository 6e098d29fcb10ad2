// Conversions between value types (the codes the typing rules insert) and
// the double form in which aggregates accumulate.
#include <cmath>

#include "exec/eval.h"
#include "include/le.h"
#include "include/types.h"

namespace {

// Truncation toward zero of a double that may lie outside every integer
// range: NaN gives 0, values beyond the 64-bit range its nearest end.
int64_t trunc64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void convval(const void* src, intptr_t code, void* dst) {
  switch (code) {
    case 1: putl32(dst, getw16(src)); break;                       // INTEGER -> LONG
    case 2: putf64(dst, getw16(src)); break;                       // INTEGER -> FLOAT
    case 3: putw16(dst, getw16(src)); break;                       // low 16 bits
    case 4: putf64(dst, getl32(src)); break;                       // LONG -> FLOAT
    case 5: putf64(dst, getl32(src) / 100.0); break;               // AMOUNT -> FLOAT
    case 6:                                                        // FLOAT -> INTEGER
      putw16(dst, static_cast<int16_t>(clamp(trunc64(getf64(src)), INT16_MIN, INT16_MAX)));
      break;
    case 7:                                                        // FLOAT -> LONG
      putl32(dst, static_cast<int32_t>(clamp(trunc64(getf64(src)), INT32_MIN, INT32_MAX)));
      break;
    case 8: {                                                      // FLOAT -> AMOUNT
      double v = getf64(src);
      v = v > 0 ? v + 0.005 : v - 0.005;
      putl32(dst, static_cast<int32_t>(clamp(trunc64(v * 100), INT32_MIN, INT32_MAX)));
      break;
    }
    case 9: putl32(dst, static_cast<int32_t>(int64_t{getw16(src)} * 100)); break;  // INTEGER -> AMOUNT
    case 10: putl32(dst, static_cast<int32_t>(int64_t{getl32(src)} * 100)); break;  // LONG -> AMOUNT, 32 bits
    default: break;
  }
}

double todouble(const void* v, int16_t type) {
  switch (type) {
    case T_INTEGER: case T_DATE: case T_TIME: return getw16(v);
    case T_LONG: case T_AMOUNT: return getl32(v);
    case T_FLOAT: return getf64(v);
    case T_DAMOUNT: return std::round(getf64(v) * 100);  // hundredths, half away from zero
  }
  return 0;
}

void fromdouble(double d, int16_t type, void* dst) {
  switch (type) {
    case T_INTEGER: case T_DATE: case T_TIME:
      putw16(dst, static_cast<int16_t>(trunc64(d)));
      break;
    case T_LONG: case T_AMOUNT:
      putl32(dst, static_cast<int32_t>(trunc64(d)));
      break;
    case T_DAMOUNT: case T_FLOAT:
      putf64(dst, d);
      break;
  }
}
