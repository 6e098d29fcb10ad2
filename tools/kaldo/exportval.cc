// kaldo export: the text forms of stored values (amounts in hundredths,
// ISO dates, hh:mm times, shortest exact doubles, strings in UTF-8 from
// the database's character set) and the output sink.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "include/types.h"
#include "support/dates.h"
#include "tools/kaldo/export.h"

namespace {
// Code page 437, bytes 128 ... 255, as Unicode code points.
constexpr uint16_t CP437HI[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
constexpr int DBLTEXT = 32;   // longest shortest-form double
constexpr int DAMTEXT = 400;  // "%.2f" of the largest double: 309 digits and more

// v must lie in 0 to 99, because the tens digit is added to '0' without a check.
void twodig(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}
}  // namespace

// Unless cs is CS_UTF8, c must be 128 or more: the table index is c - 128, and smaller bytes would
// come out as two-byte forms. Callers pass ASCII through themselves.
void exutf8(std::string& out, unsigned char c, excharset cs) {
  uint32_t u = c;
  if (cs == CS_UTF8) {
    out += static_cast<char>(c);
    return;
  }
  if (cs == CS_CP437) u = CP437HI[c - 128];
  // Code points below 0x800 take two bytes, the others three. In code page 437, 0x81 is U+00FC and
  // gives C3 BC, while 0xC4 is U+2500 and gives E2 94 80.
  if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (u & 0x3F));
}

void exstring(std::string& out, const unsigned char* p, size_t n, excharset cs, bool convert) {
  // The zero byte is looked for first, so blanks in front of it are trimmed as well. An all-blank
  // value becomes an empty string, not a null.
  size_t end = 0;
  while (end < n && p[end] != 0) ++end;  // a zero byte ends the value
  while (end > 0 && p[end - 1] == ' ') --end;
  for (size_t i = 0; i < end; ++i) {
    if (p[i] < 128 || !convert) out += static_cast<char>(p[i]);
    else exutf8(out, p[i], cs);
  }
}

// A quote inside the name is doubled, as SQL requires; blanks are kept.
void exident(std::string& out, const std::string& name, excharset cs, bool convert) {
  out += '"';
  for (unsigned char c : name) {
    if (c == '"') out += "\"\"";
    else if (c >= 128 && convert) exutf8(out, c, cs);
    else out += static_cast<char>(c);
  }
  out += '"';
}

void exhundredths(std::string& out, int64_t v) {
  // Negating as unsigned also works for the lowest int64_t, whose positive value has no signed
  // form. The sign is written apart, so -5 gives -0.05 although 5 / 100 is 0.
  uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  if (v < 0) out += '-';
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, a / 100);
  out.append(buf, r.ptr);
  out += '.';
  twodig(out, static_cast<int>(a % 100));
}

bool exdamount(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  char buf[DAMTEXT];
  int n = std::snprintf(buf, sizeof buf, "%.2f", v);
  // snprintf returns the length it needed, so a cut-off text is refused rather than appended.
  if (n < 0 || n >= static_cast<int>(sizeof buf)) return false;
  out.append(buf, static_cast<size_t>(n));
  return true;
}

void exdouble(std::string& out, double v) {
  char buf[DBLTEXT];
  // Without a precision, to_chars gives the shortest text that reads back as the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

bool exisodate(std::string& out, int16_t dn) {
  // Nothing is appended for the null date; false tells the caller to write a null.
  if (dn == NULLDATE) return false;
  int m, d, y;
  day2mdy(dn, &m, &d, &y);
  // Y = 0 is both the year 1900 (below every held date) and the year
  // written 00 after 2077.
  int year = y != 0 ? 1900 + y : (dn > 0 ? 2078 : 1900);
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, m, d);
  out.append(buf, static_cast<size_t>(n));
  return true;
}

void extime(std::string& out, int16_t v) {
  // Widening to int first lets -32768 be negated.
  int a = v < 0 ? -static_cast<int>(v) : v;
  if (v < 0) out += '-';
  int h = a / 100;
  // Hours can reach 327, so a third digit comes first when needed: 1430 gives 14:30 and 12345
  // gives 123:45.
  if (h >= 100) out += static_cast<char>('0' + h / 100);
  twodig(out, h % 100);
  out += ':';
  twodig(out, a % 100);
}

void exput(exsink& s, const char* p, size_t n) {
  // The buffer may pass EXOUTBUF by the last piece. What stays below the limit is written only by
  // a later flush, so a final exflush is needed.
  s.s_buf.append(p, n);
  if (s.s_buf.size() >= EXOUTBUF) exflush(s);
}

int exflush(exsink& s) {
  size_t done = 0;
  // write may take only part of the buffer, so the loop goes on from done. Once s_failed is set,
  // no later call writes again.
  while (!s.s_failed && done < s.s_buf.size()) {
    ssize_t w = write(s.s_fd, s.s_buf.data() + done, s.s_buf.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that takes nothing sets no errno, so EIO stands in and the loop cannot spin.
      s.s_errno = w < 0 ? errno : EIO;
      s.s_failed = true;
      break;
    }
    done += static_cast<size_t>(w);
  }
  s.s_bytes += static_cast<int64_t>(done);
  // Cleared after a failure too, so that output still arriving does not pile up in memory; s_bytes
  // counts only what was written.
  s.s_buf.clear();
  return s.s_failed ? -1 : 0;
}
