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

// Converts the text of one field (ended by NUL, TAB or a line end) into
// its stored form at dst; an INTEGER is read as "%ld" and keeps its low 16
// bits.
void convert(const char* text, int16_t type, void* dst) {
  switch (type) {
    case T_INTEGER: {
      long v = 0;
      std::sscanf(text, "%ld", &v);
      putw16(dst, static_cast<int16_t>(v));
      break;
    }
    case T_LONG: {
      long v = 0;
      std::sscanf(text, "%ld", &v);
      putl32(dst, static_cast<int32_t>(v));
      break;
    }
    case T_DATE:
      putw16(dst, workdate(text));
      break;
    case T_AMOUNT: {
      double d = 0;
      std::sscanf(text, "%lf", &d);
      putl32(dst, hundredths(d));
      break;
    }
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
  bool datetext = false;
  for (const char* q = p; !fieldend(*q); ++q)
    if (*q == '/' || *q == '.') datetext = true;
  if (datetext) {
    int16_t dn = 0;
    prsdate(p, &dn);
    return dn;
  }
  long v = std::strtol(p, nullptr, 10);
  return static_cast<int16_t>(v);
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
