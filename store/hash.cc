// Key access by hashing: the hash function, the probe sequence with its
// read buffer, key lookup (access, ukeyacc) and freeing a slot (hdelete).
//
// Slot (3 words at HTLSTRT + 3 * s):
//   0   1 byte  record type
//   1   1 byte  check byte: xor of the key bytes, 0 matches any key
//   2   long    record number: 0 empty (ends a probe), -1 freed
//
// Invariants: a probe never reads outside [HTLSTRT, HTLEND) (hprobe sizes
// every refill to the table's end, also after wrapping round), and every
// walk ends after one full round of the table even when no slot is empty.
#include "store/hash.h"

#include <cstring>
#include <vector>

#include "include/dict.h"
#include "include/le.h"
#include "include/types.h"
#include "store/recio.h"
#include "support/errlog.h"
#include "support/patterns.h"

namespace {
constexpr int SLOTBYTES = 2 * HSLOTW;
constexpr int16_t NOTFOUND = -2;
unsigned char hbuf[HBUFSLOTS * SLOTBYTES];
int hbufn = 0;  // slots in the buffer
int hbufi = 0;  // next slot to take

int32_t tableslots() { return (HTLEND - HTLSTRT) / HSLOTW; }

// The words of a record that hold the key: from word 3, (keylen + 1) / 2.
std::vector<unsigned char> reckey(int16_t rt, int16_t kl) {
  std::vector<unsigned char> k(static_cast<size_t>(kl) + 1);
  gett(rt, 3, k.data(), static_cast<int16_t>((kl + 1) / 2));
  return k;
}
}  // namespace

int32_t hashkey(int16_t rt, const void* key) {
  const signed char* k = static_cast<const signed char*>(key);
  int16_t kl = keylen(rt);
  uint32_t h = 1;
  for (int i = 0; i < kl; ++i) {
    int32_t hs = static_cast<int32_t>(h);
    h = (h << 7) + static_cast<uint32_t>(hs >> 16) + static_cast<uint32_t>(int32_t(k[i])) +
        static_cast<uint32_t>(int32_t(rt));
  }
  h = (h << 2) & 0x7FFFFFFFu;
  if (hslots <= 0) return HTLSTRT;
  int32_t s = static_cast<int32_t>(h % static_cast<uint32_t>(hslots));
  return HTLSTRT + HSLOTW * s;
}

unsigned char chkbyte(int16_t rt, const void* key) {
  const unsigned char* k = static_cast<const unsigned char*>(key);
  unsigned char c = 0;
  for (int i = 0; i < keylen(rt); ++i) c ^= k[i];
  return c;
}

void hcheck(int32_t addr) {
  if (addr >= HTLSTRT && addr <= HTLEND) return;
  char note[96];
  std::snprintf(note, sizeof note, "(hcheck) HTLEND %ld HTLSTRT %ld lloc %ld", long(HTLEND),
                long(HTLSTRT), long(addr));
  error(note, 1);
}

void hprobe(int32_t* addr, int32_t* rec, int16_t* rt, unsigned char* chk, bool first) {
  if (!first) *addr += HSLOTW;
  hcheck(*addr);
  if (first || hbufi >= hbufn) {
    int32_t a = *addr;
    int n;
    if (a + HSLOTW * HBUFSLOTS <= HTLEND) {
      n = HBUFSLOTS;
    } else if (a < HTLEND) {
      n = (HTLEND - a) / HSLOTW;
    } else {
      a = *addr = HTLSTRT;
      n = tableslots() < HBUFSLOTS ? tableslots() : HBUFSLOTS;
    }
    dread(dbfd, a, hbuf, n * HSLOTW);
    hbufn = n;
    hbufi = 0;
  }
  const unsigned char* s = hbuf + SLOTBYTES * hbufi++;
  *rt = s[0];
  *chk = s[1];
  *rec = getl32(s + 2);
}

int16_t access(int16_t rt, const void* key) {
  dbopen("file.db", 0);
  chkrt(rt, "access");
  int16_t kl = keylen(rt);
  if (kl == 0) return -1;
  unsigned char chk = chkbyte(rt, key);
  int32_t addr = hashkey(rt, key);
  int32_t rounds = tableslots();
  for (int32_t i = 0; i < rounds; ++i) {
    int32_t rec;
    int16_t srt;
    unsigned char c;
    hprobe(&addr, &rec, &srt, &c, i == 0);
    if (rec == 0) break;
    if (rec == -1 || srt != rt || (c != chk && c != 0)) continue;
    rloc(rt, rec);
    unsigned char w[4];
    gett(rt, 1, w, 2);
    if (getw16(w) != rt) continue;
    std::vector<unsigned char> k = reckey(rt, kl);
    if (std::memcmp(k.data(), key, static_cast<size_t>(kl)) == 0) return getw16(w + 2) < 0 ? 1 : 0;
  }
  rloc(rt, 0);
  return NOTFOUND;
}

int16_t ukeyacc(int16_t rt, const sarg* args) {
  dbopen("file.db", 0);
  chkrt(rt, "ukeyacc");
  int16_t kl = keylen(rt);
  if (kl == 0) return -2;
  int nw = (kl + 1) / 2 + 2;
  if (2 * nw > KEYIMAGE) error("ukeyacc", static_cast<int16_t>(nw));
  std::vector<unsigned char> image(static_cast<size_t>(2 * nw + 2), 0);
  int m = 0;
  for (int f = fldrange[rt].first; f != 0 && f <= fldrange[rt].last; ++f) {
    const fldent& e = fldtab[f];
    if (e.f_rt != rt || e.f_typ == T_COMBINED || e.f_off > nw) continue;
    const sarg* a = args;
    while (a->field != 0 &&
           !(a->field == f && a->op == SA_EQ && a->high == nullptr &&
             patpos(static_cast<int16_t>(f), static_cast<const char*>(a->value)) == 0))
      ++a;
    if (a->field == 0) return -2;
    size_t sz = static_cast<size_t>(fieldsize(static_cast<int16_t>(f)));
    size_t at = 2 * static_cast<size_t>(e.f_off);
    if (at + sz > image.size()) image.resize(at + sz, 0);
    std::memcpy(image.data() + at, a->value, sz);
    if (m == 0 || e.f_off < m) m = e.f_off;
  }
  if (m == 0) return -2;
  if (image.size() < 2 * static_cast<size_t>(m) + kl) image.resize(2 * static_cast<size_t>(m) + kl, 0);
  return access(rt, image.data() + 2 * m) == 0 ? 0 : -1;
}

void hdelete(int16_t rt, int32_t r) {
  int16_t kl = keylen(rt);
  if (kl == 0) return;
  std::vector<unsigned char> k = reckey(rt, kl);
  unsigned char chk = chkbyte(rt, k.data());
  int32_t addr = hashkey(rt, k.data());
  int32_t rounds = tableslots();
  for (int32_t i = 0; i < rounds; ++i) {
    int32_t rec;
    int16_t srt;
    unsigned char c;
    hprobe(&addr, &rec, &srt, &c, i == 0);
    if (rec == 0) return;
    if (rec == r && srt == rt && c == chk) {
      hcheck(addr);
      unsigned char slot[SLOTBYTES];
      slot[0] = static_cast<unsigned char>(rt);
      slot[1] = 0;
      putl32(slot + 2, -1);
      dwrit(dbfd, addr, slot, HSLOTW);
      hbufn = 0;  // the buffer no longer shows the table
      return;
    }
  }
}
