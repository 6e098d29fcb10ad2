// Writing the output line (fline), the heading (prhead), the pagination
// rule (pagestep), and execution's share of the per-statement reset.
#include <cstdio>
#include <cstring>

#include "exec/eval.h"
#include "exec/output.h"
#include "include/loopstate.h"
#include "language/checks.h"
#include "loop/workarea.h"
#include "support/errlog.h"

int32_t pageline = 0;
int16_t colnext = 0;

void lineclear() {
  if (outline != nullptr) std::memset(outline, '\t', static_cast<size_t>(sqlpbufsiz));
  outlen = 0;
  colnext = 0;
}

void exreset() {
  evalreset();
  lineclear();
  pageline = 0;
  rowform = RF_SHOW;
}

void fline(FILE* fp) {
  if (fp == nullptr) {
    std::fputs("Output file descriptor is zero\n", stderr);
    sqlerr("fline");
  }
  if (outline == nullptr) return;
  int n = outlen < 1 ? 1 : outlen;
  if (n > sqlpbufsiz - 1) n = sqlpbufsiz - 1;
  char* b = outline;
  b[n - 1] = '\n';
  b[n] = '\0';
  // Packed result rows keep every TAB: each ends one field, empty or not.
  // Intermediate rows always keep one TAB per field, whatever pagelines says.
  bool keeptabs = rowform == RF_RESULT || (pagelines == 0 && rowform != RF_INTER);
  char prev = '\t';  // a TAB at position 0 counts as following one
  for (int i = 0; i < n - 1; ++i) {
    char c = b[i];
    if (c == '\0') {
      b[i] = ' ';
    } else if (c == '\t') {
      if (fp == outfp)
        b[i] = (headline != nullptr && headline[i] == sepchar) || pagelines == 0 ? sepchar : ' ';
      else if (!keeptabs && prev == '\t')
        b[i] = ' ';
    }
    prev = c;
  }
  std::fwrite(b, 1, static_cast<size_t>(n), fp);
  if (std::ferror(fp)) sqlerr("Temp file write error");
  lineclear();
}

void prhead(FILE* fp) {
  if (pagelines == 0 || fp == nullptr) return;
  int n = 0;
  if (headline != nullptr) {
    n = sqlpbufsiz;
    while (n > 0 && (headline[n - 1] == ' ' || headline[n - 1] == '\0')) --n;
  }
  std::fputc('\n', fp);
  if (n > 0) std::fwrite(headline, 1, static_cast<size_t>(n), fp);
  std::fputc('\n', fp);
  for (int i = 0; i < hdwidth; ++i) std::fputc('-', fp);
  std::fputc('\n', fp);
  pageline = 4;
}

void pagestep(FILE* fp) {
  if (pagelines == 0) return;
  int32_t before = pageline++;
  if (before % pagelines == 0) prhead(fp);
}
