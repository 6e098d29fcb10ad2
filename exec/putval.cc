// The text of every value type and its placing in the output line buffer
// (putval), the row forms, and four-digit date texts for files that are
// read back.
#include <cstdio>
#include <cstring>

#include "exec/output.h"
#include "include/le.h"
#include "include/loopstate.h"
#include "include/types.h"
#include "loop/workarea.h"
#include "support/dates.h"

int16_t outlen = 0;
int16_t outdirty = 0;
int16_t rowform = RF_SHOW;

namespace {
// taken's answer, for the callers here that run for every value of a row.
[[gnu::always_inline]] inline int16_t takenof(int16_t type, int16_t len) {
  switch (type) {
    case T_INTEGER: return 7;
    case T_LONG: return 10;
    case T_DATE: return DATETEXT + 1;
    case T_AMOUNT: case T_DAMOUNT: case T_FLOAT: return AMTTEXT + 1;
    case T_STRING: return static_cast<int16_t>(len + 1);
    case T_TIME: return 6;
  }
  return 0;
}
}  // namespace

int16_t taken(int16_t type, int16_t len) { return takenof(type, len); }

namespace {
// The text printf gives an integer with "%<width>.<prec>ld": digits of the
// magnitude, zero-padded to prec, the sign, then blanks up to width; NUL
// ended.  Returns the length.  Values are written by the million here, so
// they are formatted by hand.
int fmtnum(int64_t v, int width, int prec, char* out) {
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[24];
  char* e = digits + sizeof digits;
  char* p = e;
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  while (m >= 100) {
    p -= 2;
    std::memcpy(p, pairs + 2 * (m % 100), 2);
    m /= 100;
  }
  if (m >= 10) {
    p -= 2;
    std::memcpy(p, pairs + 2 * m, 2);
  } else {
    *--p = static_cast<char>('0' + m);
  }
  while (e - p < prec && p > digits + 1) *--p = '0';
  if (v < 0) *--p = '-';
  int n = static_cast<int>(e - p);
  int len = 0;
  if (n < width) {
    std::memset(out, ' ', static_cast<size_t>(width - n));
    len = width - n;
  }
  std::memcpy(out + len, p, static_cast<size_t>(n));
  len += n;
  out[len] = '\0';
  return len;
}

// Three numbers joined by sep, each "%.<p>d".
int fmt3(int a, int pa, int b, int pb, int c, int pc, char sep, char* out) {
  int n = fmtnum(a, 0, pa, out);
  out[n++] = sep;
  n += fmtnum(b, 0, pb, out + n);
  out[n++] = sep;
  return n + fmtnum(c, 0, pc, out + n);
}
}  // namespace

int fmtdate4(int16_t dn, char out[DATE4TEXT + 1]) {
  int m = 0, d = 0, y = 0;
  if (dn != NULLDATE) day2mdy(dn, &m, &d, &y);
  if (dn == NULLDATE || y == 0) {  // "**/**/**", or the year written 00
    fmtdate(dn, out);
    out[DATETEXT] = '\0';
    return DATETEXT;
  }
  int year = 1900 + y;
  switch (datetp[0]) {
    case 'E': return fmt3(d, 2, m, 2, year, 4, '/', out);
    case 'I': return fmt3(year, 4, m, 2, d, 2, '/', out);
  }
  return fmt3(m, 2, d, 2, year, 4, '/', out);
}

namespace {

// "%12ld.%.2ld" of a 4-byte AMOUNT, with the sign shown for -0.99 .. -0.01.
int amttext(int32_t raw, char* out) {
  int64_t v = raw;
  int64_t s = 1;
  if (v < 0) {
    s = -1;
    v = -v;
  }
  int n = fmtnum(s * (v / 100), 12, 1, out);
  out[n++] = '.';
  n += fmtnum(v % 100, 0, 2, out + n);
  if (v / 100 == 0 && s == -1) out[10] = '-';
  return n;
}

// Date texts of shown rows by day number, kept as they are made: rows meet
// the same few thousand dates over and over.  Direct-mapped on the day
// number, each text marked with the date order it was made in.
constexpr int DATESLOTS = 4096;
struct dateslot {
  int32_t dn = INT32_MIN;  // none yet
  char order = '\0';
  char text[DATETEXT] = {};
};
dateslot dateslots[DATESLOTS];

const char* shown(int16_t dn) {
  dateslot& s = dateslots[static_cast<uint16_t>(dn) % DATESLOTS];
  if (s.dn != dn || s.order != datetp[0]) {
    fmtdate(dn, s.text);
    s.dn = dn;
    s.order = datetp[0];
  }
  return s.text;
}

// The text of a non-STRING value in the current row form.
int valtext(const void* v, int16_t type, char* out) {
  bool result = rowform == RF_RESULT;
  switch (type) {
    case T_INTEGER:
      return fmtnum(getw16(v), 6, 1, out);
    case T_LONG:
      return fmtnum(getl32(v), 9, 1, out);
    case T_DATE:
      if (rowform == RF_INTER || result) return fmtnum(getw16(v), 8, 1, out);
      if (rowform == RF_LOAD) return fmtdate4(getw16(v), out);
      std::memcpy(out, shown(getw16(v)), DATETEXT);
      out[DATETEXT] = '\0';
      return DATETEXT;
    case T_AMOUNT:
      return amttext(getl32(v), out);
    case T_DAMOUNT:
      return std::snprintf(out, VALTEXTMAX + 1, result ? "%.17g" : "%15.2f", getf64(v));
    case T_FLOAT:
      return std::snprintf(out, VALTEXTMAX + 1, result ? "%.17g" : "%15.5f", getf64(v));
    case T_TIME: {
      int16_t t = getw16(v);
      int n = fmtnum(t / 100, 0, 2, out);
      out[n++] = ':';
      return n + fmtnum(t % 100, 0, 2, out + n);
    }
  }
  out[0] = '\0';
  return 0;
}

// Copies n bytes to pos, keeping the last position of the buffer free.
void place(int pos, const char* text, int n) {
  int lim = sqlpbufsiz - 1;
  if (outline == nullptr || pos < 0) return;
  if (n > lim - pos) n = lim - pos;
  if (n > 0) std::memcpy(outline + pos, text, static_cast<size_t>(n));
  if (n > 0 && pos + n > outdirty) outdirty = static_cast<int16_t>(pos + n);
}

// The text fmtnum gives v with width w and one digit at least, written
// straight into the w bytes at d, when it is no wider; false otherwise
// (d may then hold part of it).
[[gnu::always_inline]] inline bool putright(int64_t v, int w, char* d) {
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char* p = d + w;
  std::memset(d, ' ', static_cast<size_t>(w));  // the blanks before the digits
  while (m >= 100) {
    if (p - d < 2) return false;
    p -= 2;
    std::memcpy(p, pairs + 2 * (m % 100), 2);
    m /= 100;
  }
  if (m >= 10) {
    if (p - d < 2) return false;
    p -= 2;
    std::memcpy(p, pairs + 2 * m, 2);
  } else {
    if (p == d) return false;
    *--p = static_cast<char>('0' + m);
  }
  if (v < 0) {
    if (p == d) return false;
    *--p = '-';
  }
  return true;
}

// The common values of rows at fixed positions (INTEGER, LONG, 4-byte
// AMOUNT, a DATE shown or as a work file's day number) written straight
// into the line: the same bytes as their texts placed by place.  False
// when the value takes the general way.
bool putdirect(const void* v, int pos, int16_t type) {
  int lim = sqlpbufsiz - 1;
  if (outline == nullptr || v == nullptr || pos < 0) return false;
  char* d = outline + pos;
  int w;
  switch (type) {
    case T_INTEGER:
      w = 6;
      if (pos + w > lim || !putright(getw16(v), w, d)) return false;
      break;
    case T_LONG:
      w = 9;
      if (pos + w > lim || !putright(getl32(v), w, d)) return false;
      break;
    case T_DATE:
      w = DATETEXT;
      if (pos + w > lim) return false;
      if (rowform == RF_SHOW)
        std::memcpy(d, shown(getw16(v)), DATETEXT);
      else if (rowform != RF_INTER || !putright(getw16(v), w, d))
        return false;
      break;
    case T_AMOUNT: {
      w = AMTTEXT;
      if (pos + w > lim) return false;
      int64_t a = getl32(v);
      bool neg = a < 0;
      if (neg) a = -a;
      if (!putright(neg ? -(a / 100) : a / 100, 12, d)) return false;
      if (a / 100 == 0 && neg) d[10] = '-';
      d[12] = '.';
      d[13] = static_cast<char>('0' + a % 100 / 10);
      d[14] = static_cast<char>('0' + a % 10);
      break;
    }
    default:
      return false;
  }
  if (pos + w > outdirty) outdirty = static_cast<int16_t>(pos + w);
  return true;
}

}  // namespace

int16_t putval(const void* v, int16_t pos, int16_t type, int16_t len) {
  bool packed = rowform == RF_RESULT || rowform == RF_LOAD || (pagelines == 0 && rowform != RF_INTER);
  if (packed) pos = outlen;
  int take = takenof(type, len);
  if (type == T_STRING) {
    const char* s = static_cast<const char*>(v);
    int n = len > 0 ? len : 0;
    if (s == nullptr) n = 0;
    if (rowform == RF_RESULT && n > 0) {
      // Up to the NUL, trailing blanks dropped: a blank string keeps one
      // blank, the null string leaves the field empty.
      n = static_cast<int>(strnlen(s, static_cast<size_t>(n)));
      bool blank = n > 0;
      while (n > 0 && s[n - 1] == ' ') --n;
      if (n == 0 && blank) n = 1;
      take = n + 1;
    } else if (packed && (n == 0 || s[0] == '\0')) {
      n = 0;
      take = 1;
    }
    if (n > 0) place(pos, s, n);
  } else if (packed || !putdirect(v, pos, type)) {
    char text[VALTEXTMAX + 1];
    int n = valtext(v != nullptr ? v : "\0\0\0\0\0\0\0\0", type, text);
    if (n > VALTEXTMAX) n = VALTEXTMAX;
    if (packed) take = n + 1;  // packed texts end in their TAB whatever their width
    place(pos, text, n);
  }
  int after = pos + take;
  int lim = sqlpbufsiz - 1;
  if (after > outlen) outlen = static_cast<int16_t>(after < lim ? after : lim);
  return static_cast<int16_t>(after);
}
