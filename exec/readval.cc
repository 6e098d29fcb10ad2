// Reading values back from the program's own work files: one carried field
// of an intermediate row (txtval) and the next field of a result file
// (readval).  A DATE may come as a date text, "*" (null) or a day number,
// the last being the form that work files are written in.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/eval.h"
#include "include/le.h"
#include "include/types.h"
#include "support/dates.h"

int rvterm = EOF;

namespace {

bool fieldend(char c) { return c == '\0' || c == '\t' || c == '\n'; }

// An AMOUNT text in units to hundredths, rounded half away from zero.
int32_t hundredths(double d) {
  double h = d > 0 ? d * 100 + 0.5 : d * 100 - 0.5;
  if (!(h < 2147483647.0)) return INT32_MAX;
  if (!(h > -2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(h);
}

bool isspc(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isdig(char c) { return c >= '0' && c <= '9'; }

// Digits that any 64-bit sum of them holds exactly.
constexpr int FASTDIGITS = 17;
// Integer digits of an AMOUNT text that its double still reads back to
// the exact hundredths (15 significant digits in all).
constexpr int FASTAMTDIGITS = 13;

// "%ld" of the text: blanks, a sign and up to FASTDIGITS digits read here
// (what the work files hold), anything longer by sscanf itself.
long readlong(const char* text) {
  const char* p = text;
  while (isspc(*p)) ++p;
  bool neg = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t v = 0;
  int n = 0;
  for (; isdig(*p) && n <= FASTDIGITS; ++p, ++n) v = v * 10 + (*p - '0');
  if (n > FASTDIGITS) {
    long w = 0;
    std::sscanf(text, "%ld", &w);
    return w;
  }
  return static_cast<long>(neg ? -v : v);
}

// The hundredths of an AMOUNT text as "%lf" and rounding give them.  The
// texts the program writes ("%12ld.%.2ld": digits, a point, two digits)
// are read exactly here: their doubles lie far closer than half a
// hundredth to the value, so the rounding of the double gives the same.
int32_t readamount(const char* text) {
  const char* p = text;
  while (isspc(*p)) ++p;
  bool neg = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t v = 0;
  int n = 0;
  for (; isdig(*p) && n <= FASTAMTDIGITS; ++p, ++n) v = v * 10 + (*p - '0');
  if (n >= 1 && n <= FASTAMTDIGITS && p[0] == '.' && isdig(p[1]) && isdig(p[2]) && !isdig(p[3]) &&
      p[3] != 'e' && p[3] != 'E') {
    v = v * 100 + (p[1] - '0') * 10 + (p[2] - '0');
    if (neg) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
  }
  double d = 0;
  std::sscanf(text, "%lf", &d);
  return hundredths(d);
}

// Converts the text of one field (ended by NUL, TAB or a line end) into
// its stored form at dst; an INTEGER is read as "%ld" and keeps its low 16
// bits.
void convert(const char* text, int16_t type, void* dst) {
  switch (type) {
    case T_INTEGER:
      putw16(dst, static_cast<int16_t>(readlong(text)));
      break;
    case T_LONG:
      putl32(dst, static_cast<int32_t>(readlong(text)));
      break;
    case T_DATE:
      putw16(dst, workdate(text));
      break;
    case T_AMOUNT:
      putl32(dst, readamount(text));
      break;
    case T_DAMOUNT: case T_FLOAT: {
      double d = 0;
      std::sscanf(text, "%lf", &d);
      putf64(dst, d);
      break;
    }
    case T_TIME: {
      int h = 0, m = 0;
      std::sscanf(text, "%d:%d", &h, &m);
      putw16(dst, static_cast<int16_t>(h * 100 + m));
      break;
    }
  }
}

}  // namespace

int16_t workdate(const char* text) {
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == '*') return NULLDATE;
  {
    // The work files' form, a day number alone in its field, read at once:
    // digits up to the field's end hold no date text.
    const char* d = *p == '-' || *p == '+' ? p + 1 : p;
    int64_t v = 0;
    int n = 0;
    for (; isdig(*d) && n <= FASTDIGITS; ++d, ++n) v = v * 10 + (*d - '0');
    if (n >= 1 && n <= FASTDIGITS && fieldend(*d)) return static_cast<int16_t>(*p == '-' ? -v : v);
  }
  bool datetext = false;
  for (const char* q = p; !fieldend(*q); ++q)
    if (*q == '/' || *q == '.') datetext = true;
  if (datetext) {
    int16_t dn = 0;
    prsdate(p, &dn);
    return dn;
  }
  // A day number as the work files hold it, read here; anything else as
  // strtol reads it.
  const char* d = *p == '-' || *p == '+' ? p + 1 : p;
  int64_t v = 0;
  int n = 0;
  for (; isdig(*d) && n <= FASTDIGITS; ++d, ++n) v = v * 10 + (*d - '0');
  if (n >= 1 && n <= FASTDIGITS) return static_cast<int16_t>(*p == '-' ? -v : v);
  return static_cast<int16_t>(std::strtol(p, nullptr, 10));
}

void* txtval(char* text, int16_t type, void* dst) {
  if (type == T_STRING) return text;
  convert(text, type, dst);
  return dst;
}

void* readval(FILE* fp, void* dst, int16_t type, int dstsize) {
  char work[RVWORKSIZ];
  char* out = type == T_STRING ? static_cast<char*>(dst) : work;
  int cap = type == T_STRING ? dstsize : RVWORKSIZ;
  int n = 0;
  int c = std::fgetc(fp);
  if (c == EOF) {
    std::clearerr(fp);
    rvterm = EOF;
    return noval();
  }
  while (c != EOF && c != '\t' && c != '\n') {
    if (n < cap - 1) out[n++] = static_cast<char>(c);
    c = std::fgetc(fp);
  }
  rvterm = c;
  if (c == EOF) std::clearerr(fp);
  if (cap > 0) out[n] = '\0';
  if (type != T_STRING) convert(work, type, dst);
  return dst;
}
