// The day-number calendar: conversions between day numbers and
// month/day/year, the date text forms, null tests and storage widths.
#include "support/dates.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "include/le.h"
#include "include/types.h"

char datetp[3] = {'A', 'M', '\0'};

namespace {
// Days before month m (1..12) in a common year; entry 13 is the year.
constexpr int monthtab[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

constexpr int32_t DAYBASE = 32828;  // t of day number 0
constexpr int YEARNONE = 178;       // Y of the year written 00 (2078)
// Years beyond this distance from 1900 cannot reach a 16-bit day number;
// refusing them keeps the double arithmetic in range.
constexpr int YEARLIMIT = 100000;

// trunc(y * 365.25 + 0.7505), computed as the calendar does it.
int64_t yeardays(int64_t y) {
  return static_cast<int64_t>(std::trunc(static_cast<double>(y) * 365.25 + 0.7505));
}

char order() {
  char o = datetp[0];
  return (o == 'E' || o == 'I') ? o : 'A';
}

// "%d": blanks skipped, optional sign, at least one digit.  Saturates far
// outside any date instead of overflowing.
bool scanint(const char*& p, int* out) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (v < 100000000) v = v * 10 + (*p - '0');
  *out = static_cast<int>(neg ? -v : v);
  return true;
}

// "%[/.]": one or more of '/' and '.'.
bool scanseps(const char*& p) {
  if (*p != '/' && *p != '.') return false;
  while (*p == '/' || *p == '.') ++p;
  return true;
}
}  // namespace

int16_t mdy2day(int month, int day, int y) {
  if (month < 1 || month > 12) return NULLDATE;
  if (y < -YEARLIMIT || y > YEARLIMIT || day < -YEARLIMIT || day > YEARLIMIT) return NULLDATE;
  int64_t yy = (y == 0) ? YEARNONE : y;
  int64_t n = yeardays(yy) + monthtab[month] + day;
  if (yy % 4 == 0 && month > 2) ++n;
  return static_cast<int16_t>(n - DAYBASE);  // modulo 2^16, as the 16-bit original
}

void day2mdy(int16_t dn, int* month, int* day, int* y) {
  int32_t t = static_cast<int32_t>(dn) + DAYBASE;
  int32_t yy = static_cast<int32_t>(std::trunc((t - 1) / 365.25));
  int32_t r = t - static_cast<int32_t>(yeardays(yy));
  int m = 2, d = 29;
  if ((yy + 1) % 4 == 0 && r == 366) {
    r = 1;
    ++yy;
  }
  if (!(yy % 4 == 0 && r == 60)) {
    if (yy % 4 == 0 && r > 60) --r;
    m = 12;
    for (int k = 1; k <= 12; ++k)
      if (monthtab[k + 1] >= r) {
        m = k;
        break;
      }
    d = r - monthtab[m];
  }
  *month = m;
  *day = d;
  *y = (yy == YEARNONE) ? 0 : yy;
}

int prsdate(const char* text, int16_t* dn) {
  if (text[0] == '*') {
    *dn = NULLDATE;
    return 0;
  }
  const char* p = text;
  int v[3];
  if (!scanint(p, &v[0]) || !scanseps(p) || !scanint(p, &v[1]) || !scanseps(p) ||
      !scanint(p, &v[2]))
    return -1;
  int month, day, year;
  switch (order()) {
    case 'E': day = v[0], month = v[1], year = v[2]; break;
    case 'I': year = v[0], month = v[1], day = v[2]; break;
    default: month = v[0], day = v[1], year = v[2]; break;
  }
  int y = (year >= 1900 && year <= 2079) ? year - 1900 : year;
  *dn = mdy2day(month, day, y);
  int m2, d2, y2;
  day2mdy(*dn, &m2, &d2, &y2);
  return (m2 == month && d2 == day && y2 == y) ? 0 : -1;
}

void fmtdate(int16_t dn, char out[8]) {
  if (dn == NULLDATE) {
    std::memcpy(out, "**/**/**", 8);
    return;
  }
  int m, d, y;
  day2mdy(dn, &m, &d, &y);
  y %= 100;
  int a = m, b = d, c = y;
  switch (order()) {
    case 'E': a = d, b = m, c = y; break;
    case 'I': a = y, b = m, c = d; break;
    default: break;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.2d/%.2d/%.2d", a, b, c);
  std::memcpy(out, buf, 8);
}

int isnull(const void* value, int16_t typ, int16_t len) {
  if (typ == T_DATE) return getw16(value) == NULLDATE;
  const unsigned char* p = static_cast<const unsigned char*>(value);
  for (int i = 0; i < len; ++i)
    if (p[i] != 0) return 0;
  return 1;
}

int16_t typwidth(int16_t typ, int16_t len, int16_t* unknown) {
  if (unknown) *unknown = 0;
  switch (typ) {
    case T_INTEGER: case T_DATE: case T_TIME: return 2;
    case T_LONG: case T_AMOUNT: return 4;
    case T_DAMOUNT: case T_FLOAT: return 8;
    case T_STRING: case T_COMBINED: return len;
    default:
      if (unknown) *unknown = 1;
      return len;
  }
}
