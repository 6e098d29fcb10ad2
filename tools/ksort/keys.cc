// Keys of a line: locating fields, reading numbers in the forms the query
// processor writes ("%6d", "%12ld.%.2ld", "%15.5f", day numbers), exact
// comparison, and the 64-bit prefix that settles most comparisons at once.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tools/ksort/ksort.h"

namespace {
bool isblank(char c) { return c == ' ' || c == '\t'; }
bool isdig(char c) { return c >= '0' && c <= '9'; }

// The bytes of w equal to the byte repeated in pat, each flagged by its
// high bit: exact for every byte (no borrow crosses between bytes).
inline uint64_t sepbits(uint64_t w, uint64_t pat) {
  constexpr uint64_t lows = 0x7f7f7f7f7f7f7f7full;
  uint64_t x = w ^ pat;
  return ~(((x & lows) + lows) | x | lows);
}

// The position after `count` fields from p; `all` when the line had them.
const char* skipfields(const char* p, const char* e, int64_t count, int sep, bool& all) {
  all = true;
  if (sep == KS_BLANKSEP) {
    for (; count > 0 && p < e; --count) {
      while (p < e && isblank(*p)) ++p;
      while (p < e && !isblank(*p)) ++p;
    }
    return p;
  }
  if (count <= 0) return p;
  // Fields are short: eight bytes at a time, each separator in them
  // counted off, beats memchr's set-up for every field.
  const char c = static_cast<char>(sep);
#if defined(__SSE2__)
  // Sixteen bytes a step: the separators of a block as the bits of a mask.
  const __m128i vsep = _mm_set1_epi8(c);
  while (e - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vsep)));
    for (; m != 0; m &= m - 1)
      if (--count == 0) return p + std::countr_zero(m) + 1;
    p += 16;
  }
#endif
  const uint64_t pat = 0x0101010101010101ull * static_cast<unsigned char>(c);
  while (e - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);  // first byte lowest
    for (uint64_t t = sepbits(w, pat); t != 0; t &= t - 1)
      if (--count == 0) return p + (std::countr_zero(t) >> 3) + 1;
    p += 8;
  }
  for (; count > 0; --count) {
    while (p < e && *p != c) ++p;
    if (p == e) return all = false, e;
    ++p;
  }
  return p;
}

// Largest digit count whose decimal value always reads back as a distinct
// double, and the powers of ten that doubles hold exactly.
constexpr size_t KS_DBLDIG = 15;
constexpr size_t KS_MAXPOW = 22;
constexpr double pow10[KS_MAXPOW + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Order-preserving image of a double in the unsigned integers.
uint64_t dblorder(double d) {
  if (d == 0) d = 0;  // -0 sorts with 0
  uint64_t u = std::bit_cast<uint64_t>(d);
  return (u >> 63) ? ~u : (u | (uint64_t{1} << 63));
}

// The correctly rounded double of v (monotone in v).  Exact when it comes
// from at most KS_DBLDIG significant digits scaled by an exact power of ten:
// such numbers read as distinct doubles, so equal doubles mean equal numbers.
double numdouble(const ksnum& v, bool& exact) {
  exact = true;
  if (v.n_sign == 0) return 0;
  if (v.n_inf) return v.n_sign * HUGE_VAL;
  size_t lead = 0;  // zeros opening the fraction of a number below 1
  if (v.n_in == 0)
    while (lead < v.n_fn && v.n_fp[lead] == '0') ++lead;
  exact = v.n_in + v.n_fn - lead <= KS_DBLDIG && v.n_fn <= KS_MAXPOW;
  if (exact) {
    uint64_t m = 0;
    for (size_t i = 0; i < v.n_in; ++i) m = m * 10 + static_cast<uint64_t>(v.n_ip[i] - '0');
    for (size_t i = 0; i < v.n_fn; ++i) m = m * 10 + static_cast<uint64_t>(v.n_fp[i] - '0');
    return v.n_sign * (static_cast<double>(m) / pow10[v.n_fn]);
  }
  // The digits lie contiguously in the line: integer digits, ".", fraction.
  const char* first = v.n_in ? v.n_ip : v.n_fp - 1;  // from the point below 1
  const char* last = v.n_fn ? v.n_fp + v.n_fn : v.n_ip + v.n_in;
  double d = 0;
  auto r = std::from_chars(first, last, d, std::chars_format::fixed);
  if (r.ec == std::errc::result_out_of_range) d = (v.n_in ? HUGE_VAL : 0);
  return v.n_sign * d;
}
}  // namespace

ksspan ksfield(const char* line, size_t len, const kskey& k, int sep) {
  const char* e = line + len;
  bool all;
  const char* b = skipfields(line, e, k.k_beg, sep, all);
  if (k.k_end < 0) return {b, static_cast<size_t>(e - b)};
  if (k.k_end <= k.k_beg) return {b, 0};
  const char* q = skipfields(b, e, k.k_end - k.k_beg, sep, all);
  // With a separator, the key ends before the separator that closes it.
  if (sep != KS_BLANKSEP && all) --q;
  return {b, static_cast<size_t>(q - b)};
}

void ksnumread(const char* s, size_t n, ksnum& v) {
  v = ksnum{};
  const char* e = s + n;
  while (s < e && isblank(*s)) ++s;
  int sign = 1;
  if (s < e && (*s == '-' || *s == '+')) sign = (*s++ == '-') ? -1 : 1;
  if (e - s >= 3 && (s[0] | 0x20) == 'i' && (s[1] | 0x20) == 'n' && (s[2] | 0x20) == 'f') {
    v.n_sign = sign;
    v.n_inf = true;
    return;
  }
  while (s < e && *s == '0') ++s;
  v.n_ip = s;
  while (s < e && isdig(*s)) ++s;
  v.n_in = static_cast<size_t>(s - v.n_ip);
  if (s < e && *s == '.') {
    v.n_fp = ++s;
    while (s < e && isdig(*s)) ++s;
    v.n_fn = static_cast<size_t>(s - v.n_fp);
    while (v.n_fn > 0 && v.n_fp[v.n_fn - 1] == '0') --v.n_fn;
  }
  bool zero = v.n_in == 0;
  for (size_t i = 0; zero && i < v.n_fn; ++i) zero = v.n_fp[i] == '0';
  v.n_sign = zero ? 0 : sign;
}

int ksnumcmp(const ksnum& a, const ksnum& b) {
  if (a.n_sign != b.n_sign) return a.n_sign < b.n_sign ? -1 : 1;
  if (a.n_sign == 0) return 0;
  int mag = 0;  // magnitude of a against b
  if (a.n_inf || b.n_inf) {
    mag = a.n_inf == b.n_inf ? 0 : (a.n_inf ? 1 : -1);
  } else if (a.n_in != b.n_in) {
    mag = a.n_in < b.n_in ? -1 : 1;
  } else if ((mag = std::memcmp(a.n_ip, b.n_ip, a.n_in)) == 0) {
    size_t m = a.n_fn < b.n_fn ? a.n_fn : b.n_fn;
    mag = m ? std::memcmp(a.n_fp, b.n_fp, m) : 0;
    if (mag == 0) mag = a.n_fn == b.n_fn ? 0 : (a.n_fn < b.n_fn ? -1 : 1);
  }
  mag = (mag > 0) - (mag < 0);
  return a.n_sign > 0 ? mag : -mag;
}

uint64_t ksnumprefix(const char* s, size_t n, bool& exact) {
  ksnum v;
  ksnumread(s, n, v);
  return dblorder(numdouble(v, exact));
}

namespace {
// ksnumprefix of the numbers the query processor writes (blanks, a sign,
// at most KS_DBLDIG significant digits, a point and fraction digits) read
// in one pass; false for anything else, which takes the full reading.
bool numfast(const char* s, size_t n, uint64_t& p /*out*/) {
  const char* e = s + n;
  while (s < e && isblank(*s)) ++s;
  int sign = 1;
  if (s < e && (*s == '-' || *s == '+')) sign = *s++ == '-' ? -1 : 1;
  while (s < e && *s == '0') ++s;
  uint64_t m = 0;
  size_t digits = 0;  // significant digits taken into m
  for (; s < e && isdig(*s); ++s, ++digits) m = m * 10 + static_cast<uint64_t>(*s - '0');
  size_t frac = 0, zeros = 0;  // fraction digits, and the zeros that end them
  if (s < e && *s == '.') {
    for (++s; s < e && isdig(*s); ++s, ++frac) {
      m = m * 10 + static_cast<uint64_t>(*s - '0');
      if (m != 0) ++digits;  // zeros opening the fraction of a number below 1 are not significant
      zeros = *s == '0' ? zeros + 1 : 0;
    }
  }
  if (s < e && (*s | 0x20) == 'i') return false;  // "inf" and the like
  if (digits > KS_DBLDIG || frac > KS_MAXPOW) return false;
  if (m == 0) {
    p = dblorder(0);
    return true;
  }
  // The zeros that end the fraction are not digits of the number.
  frac -= zeros;
  digits -= zeros;
  for (size_t i = 0; i < zeros; ++i) m /= 10;
  p = dblorder(sign * (static_cast<double>(m) / pow10[frac]));
  return true;
}
}  // namespace

uint64_t ksprefix(const ksopts& o, const char* line, size_t len, bool& exact) {
  const kskey& k = o.o_keys[0];
  ksspan f = ksfield(line, len, k, o.o_sep);
  uint64_t p = 0;
  if (k.k_num) {
    if (numfast(f.s_p, f.s_n, p))
      exact = true;
    else
      p = ksnumprefix(f.s_p, f.s_n, exact);
  } else {
    size_t n = f.s_n < 8 ? f.s_n : 8;
    for (size_t i = 0; i < 8; ++i)
      p = (p << 8) | (i < n ? static_cast<unsigned char>(f.s_p[i]) : 0u);
    // Zero padding makes "a" and "a\0" alike: exact only without NULs.
    exact = f.s_n <= 8 && (n == 0 || !std::memchr(f.s_p, 0, n));
  }
  return k.k_rev ? ~p : p;
}

int kskeycmp(const kskey& k, ksspan fa, ksspan fb) {
  int c;
  if (k.k_num) {
    ksnum va, vb;
    ksnumread(fa.s_p, fa.s_n, va);
    ksnumread(fb.s_p, fb.s_n, vb);
    c = ksnumcmp(va, vb);
  } else {
    size_t m = fa.s_n < fb.s_n ? fa.s_n : fb.s_n;
    c = m ? std::memcmp(fa.s_p, fb.s_p, m) : 0;
    if (c == 0) c = fa.s_n == fb.s_n ? 0 : (fa.s_n < fb.s_n ? -1 : 1);
  }
  return k.k_rev ? -c : c;
}

int kscompare(const ksopts& o, size_t from, const char* a, size_t an, const char* b, size_t bn) {
  for (size_t i = from; i < o.o_keys.size(); ++i) {
    const kskey& k = o.o_keys[i];
    int c = kskeycmp(k, ksfield(a, an, k, o.o_sep), ksfield(b, bn, k, o.o_sep));
    if (c != 0) return c;
  }
  return 0;
}
