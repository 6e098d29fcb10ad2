// Search arguments: which comparison codes an argument may carry (sargop),
// the merging of a second bound on the same field into a range
// (sargmerge), and the assembling of a combined field's value from
// equalities on its parts (combkey).
//
// Invariants of a merge (sargmerge keeps them):
//  1. The range selects exactly the values that both comparisons select:
//     a strict bound becomes the next representable value inside it (an
//     integer +-1, a double its neighbour), and a bound that has none (the
//     type's extreme, an infinity, a NaN) is not merged at all.
//  2. A bound that does not tighten an existing range leaves it as it is.
//  3. A refused merge changes nothing.
#include <cmath>
#include <cstring>
#include <limits>

#include "include/dict.h"
#include "include/le.h"
#include "include/types.h"
#include "store/select.h"
#include "support/dates.h"
#include "support/patterns.h"

int16_t sargop(int16_t code) {
  switch (code) {
    case 0: case SA_LT: case SA_GT: case SA_LE: case SA_GE: case SA_EQ: case 11: case SA_NE:
      return 1;
    default:
      return 0;
  }
}

namespace {

bool isupper(int16_t op) { return op == SA_LT || op == SA_LE; }
bool islower(int16_t op) { return op == SA_GT || op == SA_GE; }

// A bound as a number of the field's class.
struct bound {
  bool dbl = false;
  int64_t i = 0;
  double d = 0;
};

bound rdbound(int16_t typ, const void* p) {
  bound b;
  switch (typ) {
    case T_INTEGER: case T_DATE: case T_TIME: b.i = getw16(p); break;
    case T_LONG: case T_AMOUNT: b.i = getl32(p); break;
    default: b.dbl = true; b.d = getf64(p); break;
  }
  return b;
}

void wrbound(int16_t typ, const bound& b, void* p) {
  switch (typ) {
    case T_INTEGER: case T_DATE: case T_TIME: putw16(p, static_cast<int16_t>(b.i)); break;
    case T_LONG: case T_AMOUNT: putl32(p, static_cast<int32_t>(b.i)); break;
    default: putf64(p, b.d); break;
  }
}

// Makes a bound of op inclusive; false when no inclusive bound selects the
// same values (a strict bound at the end of the type's range, or a double
// that is not finite).
bool inclusive(int16_t typ, int16_t op, bound& b) {
  if (b.dbl) {
    if (std::isnan(b.d)) return false;
    if (op == SA_LT) {
      if (b.d == -std::numeric_limits<double>::infinity()) return false;
      b.d = std::nextafter(b.d, -std::numeric_limits<double>::infinity());
    } else if (op == SA_GT) {
      if (b.d == std::numeric_limits<double>::infinity()) return false;
      b.d = std::nextafter(b.d, std::numeric_limits<double>::infinity());
    }
    return true;
  }
  int64_t lo = INT16_MIN, hi = INT16_MAX;
  if (typ == T_LONG || typ == T_AMOUNT) lo = INT32_MIN, hi = INT32_MAX;
  // TIME compares as a plain 16-bit integer, so +1 (not the next minute)
  // keeps stored times such as 11:60 on the right side of the bound.
  if (op == SA_LT) {
    if (b.i == lo) return false;
    --b.i;
  } else if (op == SA_GT) {
    if (b.i == hi) return false;
    ++b.i;
  }
  return true;
}

bool below(const bound& a, const bound& b) { return a.dbl ? a.d < b.d : a.i < b.i; }

}  // namespace

int16_t sargmerge(sarg* arg, int16_t op, void* value) {
  if (arg == nullptr || value == nullptr || arg->value == nullptr) return 0;
  if (arg->field < 1 || arg->field > nfld) return 0;
  int kase = 0;
  if (arg->high != nullptr) {
    if (arg->op != SA_EQ) return 0;  // a range outside which values must lie
    kase = isupper(op) ? 3 : islower(op) ? 4 : 0;
  } else if (isupper(arg->op) && islower(op)) {
    kase = 1;
  } else if (islower(arg->op) && isupper(op)) {
    kase = 2;
  }
  if (kase == 0) return 0;
  int16_t typ = fldtab[arg->field].f_typ;
  switch (typ) {
    case T_INTEGER: case T_DATE: case T_TIME: case T_LONG: case T_AMOUNT: case T_DAMOUNT:
    case T_FLOAT:
      break;
    default:
      return 0;
  }
  bound nb = rdbound(typ, value);
  if (!inclusive(typ, op, nb)) return 0;
  bound lo, hi;
  if (kase == 1 || kase == 2) {
    bound old = rdbound(typ, arg->value);
    if (!inclusive(typ, arg->op, old)) return 0;
    lo = kase == 1 ? nb : old;
    hi = kase == 1 ? old : nb;
  } else {
    lo = rdbound(typ, arg->value);
    hi = rdbound(typ, arg->high);
    // The tighter of the two bounds stays.
    if (kase == 3 && below(nb, hi)) hi = nb;
    if (kase == 4 && below(lo, nb)) lo = nb;
  }
  if (below(hi, lo)) return 0;
  wrbound(typ, lo, arg->value);
  wrbound(typ, hi, value);
  arg->high = value;
  arg->op = SA_EQ;
  return 1;
}

int16_t combkey(int16_t f, const sarg* args, void* buf) {
  if (f < 1 || f > nfld || buf == nullptr) return 0;
  const fldent& c = fldtab[f];
  int16_t size = fieldsize(f);
  std::memset(buf, 0, static_cast<size_t>(size));
  int16_t rt = c.f_rt;
  int16_t end = static_cast<int16_t>(c.f_off + (c.f_len + 1) / 2);
  bool allnull = true;
  for (int16_t g = fldrange[rt].first; g != 0 && g <= fldrange[rt].last; ++g) {
    const fldent& e = fldtab[g];
    if (e.f_rt != rt || e.f_typ == T_COMBINED || e.f_off < c.f_off || e.f_off >= end) continue;
    const sarg* a = args;
    while (a != nullptr && a->field != 0 && a->field != g) ++a;
    if (a == nullptr || a->field == 0) return 0;
    if (a->op != SA_EQ || a->high != nullptr || a->value == nullptr || a->valdata != 0 ||
        patpos(g, static_cast<const char*>(a->value)) != 0)
      return 0;
    int at = 2 * (e.f_off - c.f_off);
    int n = fieldsize(g);
    if (at + n > size) n = size - at;  // a part reaching past the view
    if (n > 0) std::memcpy(static_cast<unsigned char*>(buf) + at, a->value, static_cast<size_t>(n));
    if (!isnull(a->value, e.f_typ, e.f_len)) allnull = false;
  }
  return allnull ? 2 : 1;
}
