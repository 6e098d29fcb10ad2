// Text values into storage form: every text form that SQL prints or writes
// for the loader (result rows, literal tuples, the update file), numbers
// converted to the field's type, dates in the DATETP order, times hh:mm,
// strings blank-padded.  Missing and empty values are null.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/le.h"
#include "include/types.h"
#include "support/dates.h"
#include "tools/tbload/tbload.h"

namespace {
constexpr int MAXINTDIGITS = 19;   // digits of an int64 integer part
constexpr int64_t MAXEXP = 100000; // exponents beyond this saturate

bool isblank(char c) { return c == ' ' || c == '\t'; }
bool isdig(char c) { return c >= '0' && c <= '9'; }

// A decimal number: digits dig (no leading zeros, may be empty for 0) with
// the decimal point after ip digits (ip may be negative or beyond dig).
struct decnum {
  bool neg = false;
  std::string dig;
  int64_t ip = 0;
};

// [sign] digits [. digits] | [sign] . digits, then [e|E [sign] digits].
bool parsenum(const char* p, size_t n, decnum& d) {
  size_t i = 0;
  d = decnum{};
  if (i < n && (p[i] == '+' || p[i] == '-')) d.neg = p[i++] == '-';
  size_t nint = 0, nfrac = 0;
  std::string all;
  while (i < n && isdig(p[i])) { all += p[i++]; ++nint; }
  if (i < n && p[i] == '.') {
    ++i;
    while (i < n && isdig(p[i])) { all += p[i++]; ++nfrac; }
  }
  if (nint + nfrac == 0) return false;
  int64_t e = 0;
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) eneg = p[i++] == '-';
    if (i >= n || !isdig(p[i])) return false;
    while (i < n && isdig(p[i])) {
      if (e < MAXEXP) e = e * 10 + (p[i] - '0');
      ++i;
    }
    if (eneg) e = -e;
  }
  if (i != n) return false;
  size_t lead = 0;
  while (lead < all.size() && all[lead] == '0') ++lead;
  d.dig = all.substr(lead);
  d.ip = static_cast<int64_t>(nint) - static_cast<int64_t>(lead) + e;
  while (!d.dig.empty() && d.dig.back() == '0') d.dig.pop_back();
  if (d.dig.empty()) d.neg = false;
  return true;
}

// The value scaled by 10^shift, truncated toward zero (round: rounded half
// away from zero); false when it does not fit an int64.
bool decint(const decnum& d, int shift, bool round, int64_t& v) {
  int64_t ip = d.ip + shift;
  v = 0;
  if (d.dig.empty()) return true;
  if (ip > MAXINTDIGITS) return false;
  uint64_t u = 0;
  for (int64_t k = 0; k < ip; ++k) {
    int c = k < static_cast<int64_t>(d.dig.size()) ? d.dig[static_cast<size_t>(k)] - '0' : 0;
    if (u > (UINT64_MAX - static_cast<uint64_t>(c)) / 10) return false;
    u = u * 10 + static_cast<uint64_t>(c);
  }
  if (round && ip >= 0 && ip < static_cast<int64_t>(d.dig.size()) &&
      d.dig[static_cast<size_t>(ip)] >= '5')
    ++u;
  if (u > static_cast<uint64_t>(INT64_MAX)) return false;
  v = d.neg ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
  return true;
}

int fitint(const decnum& d, int shift, bool round, int64_t lo, int64_t hi, int64_t& v) {
  if (!decint(d, shift, round, v)) return CV_RANGE;
  return v < lo || v > hi ? CV_RANGE : CV_OK;
}

// "h:m" with hours 0 .. 24 and minutes 0 .. 60, the times the scanner takes.
int parsetime(const std::string& t, int16_t& v) {
  size_t c = t.find(':');
  if (c == std::string::npos || c == 0 || c + 1 == t.size() || c > 4 || t.size() - c - 1 > 4)
    return CV_BAD;
  int h = 0, m = 0;
  for (size_t i = 0; i < c; ++i) {
    if (!isdig(t[i])) return CV_BAD;
    h = h * 10 + (t[i] - '0');
  }
  for (size_t i = c + 1; i < t.size(); ++i) {
    if (!isdig(t[i])) return CV_BAD;
    m = m * 10 + (t[i] - '0');
  }
  if (h > 24 || m > 60) return CV_RANGE;
  v = static_cast<int16_t>(h * 100 + m);
  return CV_OK;
}

// The plain form of a date: three numbers of 1-2, 1-2 and 2 or 4 digits
// (the year where the DATETP order puts it) with one '/' or '.' between,
// naming a day of the years 1901-2077 (written 01-99 or 1901-2077), is
// converted without the general scan and its check by conversion back,
// which accept exactly the days of the calendar (every fourth year leap).
// True with v set for such a text; false for every other (also for a
// month or day out of range) to leave it to the general conversion.
constexpr int PLAINYEARLO = 1;    // years as the calendar counts them from 1900
constexpr int PLAINYEARHI = 177;

bool plaindate(const char* p, size_t n, int16_t& v) {
  int val[3] = {0, 0, 0}, len[3] = {0, 0, 0};
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i >= n || (p[i] != '/' && p[i] != '.')) return false;
      ++i;
    }
    while (i < n && isdig(p[i]) && len[k] < 5) {
      val[k] = val[k] * 10 + (p[i++] - '0');
      ++len[k];
    }
  }
  if (i != n) return false;
  const char o = datetp[0];
  const int yk = o == 'I' ? 0 : 2;
  const int mk = o == 'E' ? 1 : (o == 'I' ? 1 : 0);
  const int dk = o == 'E' ? 0 : (o == 'I' ? 2 : 1);
  if (len[mk] < 1 || len[mk] > 2 || len[dk] < 1 || len[dk] > 2 || (len[yk] != 2 && len[yk] != 4))
    return false;
  const int month = val[mk], day = val[dk];
  const int y = len[yk] == 4 ? val[yk] - 1900 : val[yk];
  if (y < PLAINYEARLO || y > PLAINYEARHI || month < 1 || month > 12 || day < 1) return false;
  static constexpr int DAYSIN[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > DAYSIN[month] + (month == 2 && y % 4 == 0 ? 1 : 0)) return false;
  v = mdy2day(month, day, y);
  return true;
}

int parsedate(const std::string& t, int16_t& v) {
  if (t[0] == '*') {
    v = NULLDATE;
    return CV_OK;
  }
  for (char c : t)
    if (!isdig(c) && c != '/' && c != '.') return CV_BAD;
  return prsdate(t.c_str(), &v) == 0 ? CV_OK : CV_BAD;
}
}  // namespace

namespace {
constexpr int FASTDIGITS = 15;  // integer digits the plain form takes at most

// The plain forms [sign] digits [. digits] of an integer or amount field,
// converted without building the decimal: true with r set when the text
// is of that form (the value the general conversion gives), false to
// leave it to the general conversion.
bool plainint(const char* p, size_t n, int16_t typ, int& r, int64_t& v) {
  size_t i = 0;
  bool neg = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) neg = p[i++] == '-';
  uint64_t u = 0;
  size_t nint = 0;
  while (i < n && isdig(p[i])) {
    if (++nint > FASTDIGITS) return false;
    u = u * 10 + static_cast<uint64_t>(p[i++] - '0');
  }
  int frac[3] = {0, 0, 0};
  size_t nfrac = 0;
  if (i < n && p[i] == '.') {
    ++i;
    while (i < n && isdig(p[i])) {
      if (nfrac < 3) frac[nfrac] = p[i] - '0';
      ++nfrac;
      ++i;
    }
  }
  if (i != n || nint + nfrac == 0) return false;
  if (typ == T_AMOUNT) u = u * 100 + static_cast<uint64_t>(frac[0] * 10 + frac[1]) + (frac[2] >= 5 ? 1 : 0);
  v = neg ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
  int64_t lo = typ == T_INTEGER ? INT16_MIN : INT32_MIN, hi = typ == T_INTEGER ? INT16_MAX : INT32_MAX;
  r = v < lo || v > hi ? CV_RANGE : CV_OK;
  return true;
}
}  // namespace

int cvtval(const char* text, size_t n, int16_t typ, int16_t width, unsigned char* out) {
  std::memset(out, 0, static_cast<size_t>(width));
  if (typ == T_STRING) {
    while (n > 0 && text[n - 1] == ' ') --n;
    if (n > static_cast<size_t>(width)) return CV_LONG;
    if (n == 0) return CV_OK;  // blanks only: null, all zero bytes
    std::memcpy(out, text, n);
    std::memset(out + n, ' ', static_cast<size_t>(width) - n);
    return CV_OK;
  }
  size_t a = 0;
  while (a < n && isblank(text[a])) ++a;
  while (n > a && isblank(text[n - 1])) --n;
  if (a == n) {
    if (typ == T_DATE) putw16(out, NULLDATE);
    return CV_OK;
  }
  int r;
  int64_t v = 0;
  if (typ == T_DATE) {
    int16_t dn;
    if (plaindate(text + a, n - a, dn)) {
      putw16(out, dn);
      return CV_OK;
    }
  }
  if ((typ == T_INTEGER || typ == T_LONG || typ == T_AMOUNT) && plainint(text + a, n - a, typ, r, v)) {
    if (r != CV_OK) return r;
    if (typ == T_INTEGER)
      putw16(out, static_cast<int16_t>(v));
    else
      putl32(out, static_cast<int32_t>(v));
    return CV_OK;
  }
  std::string t(text + a, n - a);
  int16_t w16 = 0;
  switch (typ) {
    case T_DATE:
      if ((r = parsedate(t, w16)) == CV_OK) putw16(out, w16);
      return r;
    case T_TIME:
      if ((r = parsetime(t, w16)) == CV_OK) putw16(out, w16);
      return r;
    default:
      break;
  }
  decnum d;
  if (!parsenum(t.data(), t.size(), d)) return CV_BAD;
  switch (typ) {
    case T_INTEGER:
      if ((r = fitint(d, 0, false, INT16_MIN, INT16_MAX, v)) == CV_OK)
        putw16(out, static_cast<int16_t>(v));
      return r;
    case T_LONG:
      if ((r = fitint(d, 0, false, INT32_MIN, INT32_MAX, v)) == CV_OK)
        putl32(out, static_cast<int32_t>(v));
      return r;
    case T_AMOUNT:
      if ((r = fitint(d, 2, true, INT32_MIN, INT32_MAX, v)) == CV_OK)
        putl32(out, static_cast<int32_t>(v));
      return r;
    case T_DAMOUNT:
    case T_FLOAT: {
      errno = 0;
      double x = std::strtod(t.c_str(), nullptr);
      if (!std::isfinite(x)) return CV_RANGE;
      // An amount holds whole hundredths: rounded half away from zero
      // from the decimal text, so that 0.285 becomes 0.29.
      if (typ == T_DAMOUNT && decint(d, 2, true, v)) x = static_cast<double>(v) / 100.0;
      if (x == 0.0) x = 0.0;  // -0.0 would not read as null
      putf64(out, x);
      return CV_OK;
    }
    default:
      return CV_BAD;
  }
}

void splitrow(const char* line, size_t n, char sep, std::vector<piece>& out) {
  out.clear();
  size_t start = 0;
  for (const char* s; start < n && (s = static_cast<const char*>(std::memchr(line + start, sep, n - start)));) {
    const size_t i = static_cast<size_t>(s - line);
    out.push_back(piece{start, i - start});
    start = i + 1;
  }
  if (start < n) out.push_back(piece{start, n - start});
}
