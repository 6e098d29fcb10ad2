// Writing the output line (fline), the heading (prhead), the pagination
// rule (pagestep), and execution's share of the per-statement reset.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "exec/eval.h"
#include "exec/exec.h"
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
int inusel = 0;

void exreset() {
  evalreset();
  ++stmtgen;
  inusel = 0;  // no selection runs between statements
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
#ifdef __SSE2__
  // Sixteen bytes at a time: the TABs shifted one byte on mark the TABs
  // that follow a TAB.
  const __m128i tabs = _mm_set1_epi8('\t'), nuls = _mm_setzero_si128(), blanks = _mm_set1_epi8(' ');
  for (; i + 16 <= n; i += 16) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i tab = _mm_cmpeq_epi8(w, tabs);
    __m128i after = _mm_or_si128(_mm_slli_si128(tab, 1), _mm_cvtsi32_si128(prevtab ? 0xff : 0));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(w, nuls), _mm_and_si128(tab, after));
    prevtab = (_mm_movemask_epi8(tab) & 0x8000) != 0;
    if (_mm_movemask_epi8(hit) == 0) continue;
    w = _mm_or_si128(_mm_andnot_si128(hit, w), _mm_and_si128(hit, blanks));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), w);
  }
#endif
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

// The bytes of a row for the user, a block at a time: each NUL a blank,
// each TAB the separator where the heading has one (or everywhere when
// pagelines is 0), else a blank.  The bytes after the last whole block are
// left to the caller.
#ifdef __SSE2__
constexpr int SHOWSTEP = 16;
void showtabs(char* b, int n) {
  const __m128i tabs = _mm_set1_epi8('\t'), nuls = _mm_setzero_si128(), blanks = _mm_set1_epi8(' ');
  const __m128i seps = _mm_set1_epi8(sepchar);
  bool allsep = pagelines == 0;
  for (int i = 0; i + SHOWSTEP <= n; i += SHOWSTEP) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i tab = _mm_cmpeq_epi8(w, tabs);
    __m128i nul = _mm_cmpeq_epi8(w, nuls);
    __m128i any = _mm_or_si128(tab, nul);
    if (_mm_movemask_epi8(any) == 0) continue;
    __m128i sep = nuls;
    if (allsep)
      sep = tab;
    else if (headline != nullptr)
      sep = _mm_and_si128(tab, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(headline + i)), seps));
    __m128i blank = _mm_andnot_si128(sep, any);
    w = _mm_or_si128(_mm_andnot_si128(any, w), _mm_or_si128(_mm_and_si128(sep, seps), _mm_and_si128(blank, blanks)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), w);
  }
}
#else
constexpr int SHOWSTEP = 1;
void showtabs(char*, int) {}
#endif

// Writes the row to fp.  A row that fits in the room left in a fully
// buffered stream's buffer is copied there as putc does a byte, without
// the general write's bookkeeping (rows go by the million); a line
// buffered stream leaves no room, so each of its rows takes the general
// write.  One thread: no stream lock.
// Work files (intermediate rows, a subquery's results) get a buffer of
// WORKBUFSIZ before their first row, so that a million rows take a few
// hundred writes.  A buffer belongs to one stream address: a stream closed
// and another opened at the same address takes it over.  Past WORKBUFMAX
// addresses a stream keeps the buffer stdio gives it.
constexpr size_t WORKBUFSIZ = 256 * 1024;
constexpr size_t WORKBUFMAX = 16;
struct workbuf {
  FILE* w_fp;
  std::unique_ptr<char[]> w_buf;
};
std::vector<workbuf> workbufs;

void workbuffer(FILE* fp) {
#ifdef __GLIBC__
  if (fp == outfp || fp == stdout || fp == stderr || fp->_IO_buf_base != nullptr) return;  // already in use
  constexpr int unbuffered = 0x0002, linebuf = 0x0200;  // the stream's flags for these modes
  if ((fp->_flags & (unbuffered | linebuf)) != 0 || isatty(fileno(fp)) != 0) return;
  char* buf = nullptr;
  for (workbuf& w : workbufs)
    if (w.w_fp == fp) buf = w.w_buf.get();
  if (buf == nullptr) {
    if (workbufs.size() >= WORKBUFMAX) return;
    workbufs.push_back(workbuf{fp, std::make_unique<char[]>(WORKBUFSIZ)});
    buf = workbufs.back().w_buf.get();
  }
  std::setvbuf(fp, buf, _IOFBF, WORKBUFSIZ);
#else
  (void)fp;
#endif
}

void putrow(const char* b, int n, FILE* fp) {
#ifdef __GLIBC__
  if (fp->_IO_buf_base == nullptr) workbuffer(fp);
  if (fp->_IO_write_ptr != nullptr && fp->_IO_write_end - fp->_IO_write_ptr >= n) {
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
    showtabs(b, n - 1);
    for (int i = n - 1 - (n - 1) % SHOWSTEP; i < n - 1; ++i) {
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
  int n = sqlpbufsiz;
#ifdef __SSE2__
  const __m128i blanks = _mm_set1_epi8(' ');
  auto blank16 = [&](const char* p) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), blanks);
  };
  for (; n >= BLANKRUN; n -= BLANKRUN) {
    const char* p = headline + n - BLANKRUN;
    __m128i all = _mm_and_si128(_mm_and_si128(blank16(p), blank16(p + 16)), _mm_and_si128(blank16(p + 32), blank16(p + 48)));
    if (_mm_movemask_epi8(all) != 0xffff) break;
  }
#else
  static constexpr char blanks[BLANKRUN + 1] =
      "                                                                ";
  while (n >= BLANKRUN && std::memcmp(headline + n - BLANKRUN, blanks, BLANKRUN) == 0) n -= BLANKRUN;
#endif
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
