// Key encoding (mkkey, keypart): each key part is turned into bytes whose
// unsigned comparison gives the order of the values.  Doubles take a
// 10-byte decimal form of 20 nibbles built by the nibble writer nblldr.
//
//   nibble 0      0xA for zero, 0xC otherwise
//   nibbles 1-4   exponent group: 0xA / 0xC, then |e| in 3 decimal digits;
//                 complemented when e < 0
//   nibbles 5-19  the 15 digits of |m| printed "%1.14f", point left out
//   all 20 complemented for a negative value; a descending part is the
//   complement of its ascending bytes; the null amount is 10 zero bytes.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "btree/btint.h"
#include "include/dict.h"
#include "include/types.h"
#include "support/errlog.h"

namespace {
constexpr int DBLKEY = 10;    // bytes of an encoded double
constexpr int EMAX = 999;     // exponent limit of the decimal form

// Write the decimal digits of text into an area of nnib nibbles, from its
// last nibble backwards.  A digit that does not fit is reported and dropped.
void nblldr(unsigned char* area, int nnib, const char* text, const char* what) {
  int len = static_cast<int>(std::strlen(text));
  int nib = nnib - 1;
  for (int i = len - 1; i >= 0; --i) {
    char c = text[i];
    if (c < '0' || c > '9') continue;
    if (nib < 0) {
      logerr("btldub", what, c, 0, "");
      return;
    }
    unsigned char d = static_cast<unsigned char>(c - '0');
    unsigned char& b = area[nib / 2];
    b = (nib & 1) ? static_cast<unsigned char>((b & 0xF0) | d)
                  : static_cast<unsigned char>((b & 0x0F) | (d << 4));
    --nib;
  }
}

void setnib(unsigned char* a, int i, int v) {
  a[i / 2] = (i & 1) ? static_cast<unsigned char>((a[i / 2] & 0xF0) | v)
                     : static_cast<unsigned char>((a[i / 2] & 0x0F) | (v << 4));
}
int getnib(const unsigned char* a, int i) { return (i & 1) ? a[i / 2] & 0x0F : a[i / 2] >> 4; }

void btldub(double v, unsigned char out[DBLKEY]) {
  int e = 0;
  double m = v == 0.0 ? 0.0 : std::frexp(v, &e);
  if (!std::isfinite(v)) { m = std::isnan(v) ? 0.0 : (v < 0 ? -0.5 : 0.5); e = EMAX; }
  if (e > EMAX) e = EMAX;
  if (e < -EMAX) e = -EMAX;
  unsigned char ex[2] = {0, 0};
  char text[32];
  snprintf(text, sizeof text, "%03d", e < 0 ? -e : e);
  nblldr(ex, 3, text, "nblldr");
  std::memset(out, 0, DBLKEY);
  snprintf(text, sizeof text, "%1.14f", std::fabs(m));
  nblldr(out, 2 * DBLKEY, text, "2nd nblldr");
  setnib(out, 0, v == 0.0 ? 0xA : 0xC);
  setnib(out, 1, e == 0 ? 0xA : 0xC);
  for (int i = 0; i < 3; ++i) setnib(out, 2 + i, getnib(ex, i));
  if (e < 0)
    for (int i = 1; i <= 4; ++i) setnib(out, i, 15 - getnib(out, i));
  if (v < 0)
    for (int i = 0; i < DBLKEY; ++i) out[i] = static_cast<unsigned char>(~out[i]);
}

int partlen(int16_t typ, int16_t len) {
  switch (typ) {
    case T_INTEGER: case T_DATE: case T_TIME: return 2;
    case T_LONG: case T_AMOUNT: return 4;
    case T_DAMOUNT: case T_FLOAT: return DBLKEY;
    default: return len > 0 ? len : 0;
  }
}
}  // namespace

int keypart(const void* val, int16_t typ, int16_t len, bool asc, unsigned char* out) {
  int n = partlen(typ, len);
  if (val == nullptr) {
    std::memset(out, 0, n);
    return n;
  }
  const unsigned char* v = static_cast<const unsigned char*>(val);
  switch (typ) {
    case T_INTEGER: case T_DATE: case T_TIME: {
      uint16_t u = static_cast<uint16_t>(getw16(v)) ^ 0x8000;
      out[0] = static_cast<unsigned char>(u >> 8);
      out[1] = static_cast<unsigned char>(u);
      break;
    }
    case T_LONG: case T_AMOUNT: {
      uint32_t u = static_cast<uint32_t>(getl32(v)) ^ 0x80000000u;
      for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(u >> (24 - 8 * i));
      break;
    }
    case T_DAMOUNT: case T_FLOAT:
      if (typ == T_DAMOUNT && getw16(v) == static_cast<int16_t>(0x8000))
        std::memset(out, 0, DBLKEY);
      else
        btldub(getf64(v), out);
      break;
    default:
      std::memcpy(out, v, n);
  }
  if (!asc)
    for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(~out[i]);
  return n;
}

int mkkey(const void* const* vals, int32_t recaddr) {
  unsigned char* key = srchent + ENTHEAD;
  int room = entroom - ENTHEAD;
  int total = 0;
  bool missing = false;
  for (int k = 0; k < MXKYPART && hdr.kyd[k].fld > 0; ++k) {
    int16_t f = hdr.kyd[k].fld;
    if (f > nfld || static_cast<size_t>(f) >= fldtab.size()) return -1;
    const fldent& fe = fldtab[f];
    const void* v = nullptr;
    if (!missing) {
      v = *vals;
      if (v == nullptr) missing = true;
      else ++vals;
    }
    int n = partlen(fe.f_typ, fe.f_len);
    if (total + n > room) return total + n;  // longer than the key: the caller reports it
    keypart(v, fe.f_typ, fe.f_len, hdr.kyd[k].csens != 'D', key + total);
    total += n;
  }
  e_setchild(srchent, 0);
  e_setrec(srchent, recaddr);
  srchent[8] = static_cast<unsigned char>(total);
  srchent[9] = 0xFF;
  packed = false;
  return total;
}
