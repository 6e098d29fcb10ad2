// Writing the output line (fline), the heading (prhead), the pagination
// rule (pagestep), and execution's share of the per-statement reset.
#include <bit>
#include <cstdint>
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
  // Beyond those bytes the line holds TABs already, so a short row is
  // cleared with one store of a fixed width.
  constexpr int SHORTCLEAR = 16;
  int n = outdirty > outlen + 2 ? outdirty : outlen + 2;
  if (n > sqlpbufsiz) n = sqlpbufsiz;
  if (outline != nullptr && n > 0) {
    if (n <= SHORTCLEAR && sqlpbufsiz >= SHORTCLEAR)
      std::memset(outline, '\t', SHORTCLEAR);
    else
      std::memset(outline, '\t', static_cast<size_t>(n));
  }
  outlen = 0;
  outdirty = 0;
  colnext = 0;
}

uint32_t stmtgen = 1;

void exreset() {
  evalreset();
  ++stmtgen;
  outdirty = sqlpbufsiz;  // the whole line: it may be new
  lineclear();
  pageline = 0;
  rowform = RF_SHOW;
}

namespace {

// The bytes of w equal to the byte repeated in pat, each flagged by its
// high bit (exact: no borrow crosses between bytes).
uint64_t bytesof(uint64_t w, uint64_t pat) {
  constexpr uint64_t lows = 0x7f7f7f7f7f7f7f7full;
  uint64_t x = w ^ pat;
  return ~(((x & lows) + lows) | x | lows);
}

// The first n bytes of an intermediate row as written: each NUL a blank,
// and each TAB that directly follows another TAB as built (or stands at
// position 0) a blank.  Eight bytes at a time: rows are written by the
// million.
void blanktabs(char* b, int n) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  bool prevtab = true;  // position 0 counts as following a TAB
  int i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, b + i, 8);
      uint64_t tab = bytesof(w, ones * '\t');
      uint64_t after = (tab << 8) | (prevtab ? 0x80u : 0u);  // flags of the bytes after a TAB
      uint64_t hit = bytesof(w, 0) | (tab & after);
      prevtab = (tab >> 63) != 0;
      if (hit == 0) continue;
      uint64_t m = (hit >> 7) * 0xff;  // whole bytes
      w = (w & ~m) | (ones * ' ' & m);
      std::memcpy(b + i, &w, 8);
    }
  }
  for (; i < n; ++i) {
    char c = b[i];
    bool tab = c == '\t';
    if (c == '\0' || (tab && prevtab)) b[i] = ' ';
    prevtab = tab;
  }
}

// Writes the row to fp.  Work files are fully buffered: a row that fits in
// the room left in the stream's buffer is copied there as putc does a
// byte, without the general write's bookkeeping (rows go by the million).
// One thread: no stream lock.
void putrow(const char* b, int n, FILE* fp) {
#ifdef __GLIBC__
  if (fp != outfp && fp->_IO_write_ptr != nullptr && fp->_IO_write_end - fp->_IO_write_ptr >= n) {
    std::memcpy(fp->_IO_write_ptr, b, static_cast<size_t>(n));
    fp->_IO_write_ptr += n;
    return;
  }
#endif
  fwrite_unlocked(b, 1, static_cast<size_t>(n), fp);
}

}  // namespace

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
    blanktabs(b, n - 1);
  }
  if (outdirty < n + 1) outdirty = static_cast<int16_t>(n + 1);
  putrow(b, n, fp);
  if (ferror_unlocked(fp)) sqlerr("Temp file write error");
  lineclear();
}

namespace {

// The used length of the heading line: the position after its last byte
// that is neither a blank nor a NUL.  The line is blank-filled at every
// reset, so its tail is skipped a block of blanks at a time.
int headused() {
  if (headline == nullptr || sqlpbufsiz <= 0) return 0;
  constexpr int BLANKRUN = 64;
  static constexpr char blanks[BLANKRUN + 1] =
      "                                                                ";
  int n = sqlpbufsiz;
  while (n >= BLANKRUN && std::memcmp(headline + n - BLANKRUN, blanks, BLANKRUN) == 0) n -= BLANKRUN;
  while (n > 0 && (headline[n - 1] == ' ' || headline[n - 1] == '\0')) --n;
  return n;
}

}  // namespace

void headtext(std::string& out) {
  int n = headused();
  out.push_back('\n');
  if (n > 0) out.append(headline, static_cast<size_t>(n));
  out.push_back('\n');
  if (hdwidth > 0) out.append(static_cast<size_t>(hdwidth), '-');
  out.push_back('\n');
}

void prhead(FILE* fp) {
  if (pagelines == 0 || fp == nullptr) return;
  static std::string text;  // kept: one allocation for the program's headings
  text.clear();
  headtext(text);
  std::fwrite(text.data(), 1, text.size(), fp);
  pageline = 4;
}

void pagestep(FILE* fp) {
  if (pagelines == 0) return;
  int32_t before = pageline++;
  if (before % pagelines == 0) prhead(fp);
}
