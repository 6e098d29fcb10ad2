// libFuzzer target of the loader's row parser: arbitrary bytes as one row,
// split at the separator and every value converted to every field type.
// Splitting must cover the row exactly; a conversion writes its field's
// width and no more, and an accepted number converts back from its printed
// form to the same stored bytes.
//
// Input: byte 0 chooses the separator, byte 1 the DATETP order; the rest
// is the row.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "include/le.h"
#include "include/types.h"
#include "support/dates.h"
#include "tools/tbload/tbload.h"

namespace {
struct ftype { int16_t typ, width; };
constexpr ftype types[] = {
    {T_STRING, 1}, {T_STRING, 20}, {T_STRING, 240}, {T_INTEGER, 2}, {T_LONG, 4},
    {T_AMOUNT, 4}, {T_DAMOUNT, 8}, {T_FLOAT, 8},    {T_DATE, 2},    {T_TIME, 2},
};
constexpr char seps[] = {'|', ',', '\t', ' ', ';', ':'};
constexpr const char* orders[] = {"AM", "EU", "AS", "XX"};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// An accepted integer printed and converted again gives the same bytes.
void reconvert(const ftype& t, const unsigned char* out) {
  char text[32];
  int n;
  if (t.typ == T_INTEGER) n = std::snprintf(text, sizeof text, "%d", getw16(out));
  else if (t.typ == T_LONG) n = std::snprintf(text, sizeof text, "%d", getl32(out));
  else if (t.typ == T_AMOUNT) {
    int64_t v = getl32(out);
    n = std::snprintf(text, sizeof text, "%s%lld.%02lld", v < 0 ? "-" : "",
                      static_cast<long long>((v < 0 ? -v : v) / 100),
                      static_cast<long long>((v < 0 ? -v : v) % 100));
  } else return;
  unsigned char again[4];
  check(cvtval(text, static_cast<size_t>(n), t.typ, t.width, again) == CV_OK);
  check(std::memcmp(again, out, static_cast<size_t>(t.width)) == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  char sep = data[0] < 128 ? seps[data[0] % sizeof seps] : static_cast<char>(data[0]);
  std::snprintf(datetp, sizeof datetp, "%s", orders[data[1] % 4]);
  // The row in a block of its own size, so that a read past it is caught.
  size_t n = size - 2;
  std::unique_ptr<char[]> line(new char[n ? n : 1]);
  std::memcpy(line.get(), data + 2, n);

  std::vector<piece> pieces;
  splitrow(line.get(), n, sep, pieces);
  size_t at = 0;
  for (const piece& p : pieces) {
    check(p.p_at == at && p.p_at + p.p_len <= n);
    check(std::memchr(line.get() + p.p_at, sep, p.p_len) == nullptr);
    at = p.p_at + p.p_len + 1;
  }
  check(pieces.empty() ? n == 0 : at >= n);

  for (const piece& p : pieces) {
    for (const ftype& t : types) {
      std::unique_ptr<unsigned char[]> out(new unsigned char[static_cast<size_t>(t.width)]);
      int r = cvtval(line.get() + p.p_at, p.p_len, t.typ, t.width, out.get());
      check(r == CV_OK || r == CV_BAD || r == CV_RANGE || r == CV_LONG);
      if (r == CV_OK) reconvert(t, out.get());
    }
  }
  return 0;
}
