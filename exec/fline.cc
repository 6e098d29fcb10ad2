// Writing the output line (fline), the heading (prhead), the pagination
// rule (pagestep), and execution's share of the per-statement reset.
#include <cstdio>
#include <cstring>
#include <string>

#include "exec/eval.h"
#include "exec/output.h"
#include "include/loopstate.h"
#include "language/checks.h"
#include "loop/workarea.h"
#include "support/errlog.h"

int32_t pageline = 0;
int16_t colnext = 0;

void lineclear() {
  // Only the bytes a row can have set: those putval wrote, and those up to
  // the used length and the two after it (fline's line end and NUL, and
  // the separator an insert puts after the last value).
  int n = outdirty > outlen + 2 ? outdirty : outlen + 2;
  if (n > sqlpbufsiz) n = sqlpbufsiz;
  if (outline != nullptr && n > 0) std::memset(outline, '\t', static_cast<size_t>(n));
  outlen = 0;
  outdirty = 0;
  colnext = 0;
}

void exreset() {
  evalreset();
  outdirty = sqlpbufsiz;  // the whole line: it may be new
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
  if (fp == outfp) {
    for (int i = 0; i < n - 1; ++i) {
      char c = b[i];
      if (c == '\0')
        b[i] = ' ';
      else if (c == '\t')
        b[i] = (headline != nullptr && headline[i] == sepchar) || pagelines == 0 ? sepchar : ' ';
    }
  } else if (keeptabs) {
    for (int i = 0; i < n - 1; ++i)
      if (b[i] == '\0') b[i] = ' ';
  } else {
    // From the end, so that each TAB still sees the byte before it as
    // built; a TAB at position 0 counts as following one.
    for (int i = n - 2; i >= 1; --i) {
      char c = b[i];
      b[i] = c == '\0' || (c == '\t' && b[i - 1] == '\t') ? ' ' : c;
    }
    if (n >= 2 && (b[0] == '\0' || b[0] == '\t')) b[0] = ' ';
  }
  if (outdirty < n + 1) outdirty = static_cast<int16_t>(n + 1);
  fwrite_unlocked(b, 1, static_cast<size_t>(n), fp);  // one thread: no stream lock
  if (std::ferror(fp)) sqlerr("Temp file write error");
  lineclear();
}

void headtext(std::string& out) {
  int n = 0;
  if (headline != nullptr) {
    n = sqlpbufsiz;
    while (n > 0 && (headline[n - 1] == ' ' || headline[n - 1] == '\0')) --n;
  }
  out.push_back('\n');
  if (n > 0) out.append(headline, static_cast<size_t>(n));
  out.push_back('\n');
  if (hdwidth > 0) out.append(static_cast<size_t>(hdwidth), '-');
  out.push_back('\n');
}

void prhead(FILE* fp) {
  if (pagelines == 0 || fp == nullptr) return;
  std::string text;
  headtext(text);
  std::fwrite(text.data(), 1, text.size(), fp);
  pageline = 4;
}

void pagestep(FILE* fp) {
  if (pagelines == 0) return;
  int32_t before = pageline++;
  if (before % pagelines == 0) prhead(fp);
}
