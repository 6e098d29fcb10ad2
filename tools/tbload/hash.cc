// Hash slots for the loader.  Slot s (3 words) lies at word address
// HTLSTRT + 3 * s:
//   word 0    low byte record type, high byte check byte (xor of the key
//             bytes; a stored 0 matches every key)
//   word 1-2  record number: 0 empty (ends a probe), -1 freed, else record
// A probe runs s, s + 1, ... wrapping from the last slot to slot 0.  A new
// key takes the first freed slot met before the empty slot that proves it
// new, else that empty slot; the table always keeps one empty slot, so
// every probe ends.
#include <algorithm>
#include <cstring>
#include <vector>

#include "include/le.h"
#include "tools/tbload/tbint.h"

namespace {
constexpr int SLOTBYTES = 6;

// The slots of one probe, each read in place in the block cache (copied
// only when it crosses a block).  Nothing writes the table while a probe
// runs.
struct probe {
  tbctx& ctx;
  explicit probe(tbctx& c) : ctx(c) {}

  int slot(int32_t s, int32_t& rec, int16_t& rt, unsigned char& chk) {
    int64_t off = 2 * (static_cast<int64_t>(ctx.d.htlstrt) + 3 * static_cast<int64_t>(s));
    const unsigned char* p = nullptr;
    unsigned char b[SLOTBYTES];
    int v = bc_view(ctx.bc, off, SLOTBYTES, &p);
    if (v == 1 && bc_read(ctx.bc, off, b, SLOTBYTES) == 0) {
      p = b;
      v = 0;
    }
    if (v != 0) {
      ctx.dberr = "cannot read the hash table";
      return -1;
    }
    rt = p[0];
    chk = p[1];
    rec = getl32(p + 2);
    return 0;
  }
};

// 1 when record rec of rt is live and holds key, 0 when not, -1 on error.
int keyat(tbctx& ctx, int16_t rt, int32_t rec, const unsigned char* key, int n) {
  if (rec < 1 || rec >= ctx.d.hdr[static_cast<size_t>(rt)].nextrec) return 0;
  unsigned char w[4 + MAXKEYLEN + 1];
  if (rdwords(ctx, rt, rec, 1, w, 2 + (n + 1) / 2) != 0) return -1;
  return getw16(w) == rt && std::memcmp(w + 4, key, static_cast<size_t>(n)) == 0;
}
}  // namespace

int32_t tbhash(const tbdict& d, int16_t rt, const unsigned char* key, int n) {
  int32_t h = 1;
  for (int i = 0; i < n; ++i) {
    int32_t c = static_cast<signed char>(key[i]);
    uint32_t u = static_cast<uint32_t>(h) << 7;
    h = static_cast<int32_t>(u + static_cast<uint32_t>(h >> 16) + static_cast<uint32_t>(c) +
                             static_cast<uint32_t>(rt));
  }
  h = static_cast<int32_t>((static_cast<uint32_t>(h) << 2) & 0x7FFFFFFFu);
  return h % d.hslots;
}

unsigned char tbchk(const unsigned char* key, int n) {
  unsigned char c = 0;
  for (int i = 0; i < n; ++i) c ^= key[i];
  return c;
}

int hsearch(tbctx& ctx, int16_t rt, const unsigned char* key, int32_t freed, hfind& out) {
  out = hfind{};
  int n = ctx.d.fsize[static_cast<size_t>(ctx.d.keyfld[static_cast<size_t>(rt)])];
  unsigned char chk = tbchk(key, n);
  int32_t s = tbhash(ctx.d, rt, key, n);
  int32_t firstfree = -1;
  probe pr(ctx);
  for (int32_t k = 0; k < ctx.d.hslots; ++k, s = (s + 1 == ctx.d.hslots ? 0 : s + 1)) {
    int32_t rec;
    int16_t srt;
    unsigned char schk;
    if (pr.slot(s, rec, srt, schk) != 0) return -1;
    if (s == freed) rec = -1;
    if (rec == 0) {
      out.h_target = firstfree >= 0 ? firstfree : s;
      out.h_empty = firstfree < 0;
      return 0;
    }
    if (rec == -1) {
      if (firstfree < 0) firstfree = s;
      continue;
    }
    if (srt != rt || (schk != chk && schk != 0)) continue;
    int m = keyat(ctx, rt, rec, key, n);
    if (m < 0) return -1;
    if (m == 1) {
      out.h_rec = rec;
      return 0;
    }
  }
  out.h_full = true;
  return 0;
}

int hslotof(tbctx& ctx, int16_t rt, const unsigned char* key, int32_t r, int32_t& slot) {
  slot = -1;
  int n = ctx.d.fsize[static_cast<size_t>(ctx.d.keyfld[static_cast<size_t>(rt)])];
  unsigned char chk = tbchk(key, n);
  int32_t s = tbhash(ctx.d, rt, key, n);
  probe pr(ctx);
  for (int32_t k = 0; k < ctx.d.hslots; ++k, s = (s + 1 == ctx.d.hslots ? 0 : s + 1)) {
    int32_t rec;
    int16_t srt;
    unsigned char schk;
    if (pr.slot(s, rec, srt, schk) != 0) return -1;
    if (rec == 0) return 0;
    if (rec == r && srt == rt && schk == chk) {
      slot = s;
      return 0;
    }
  }
  return 0;
}

int hwrite(tbctx& ctx, int32_t slot, int16_t rt, unsigned char chk, int32_t rec) {
  unsigned char b[SLOTBYTES];
  b[0] = static_cast<unsigned char>(rt);
  b[1] = chk;
  putl32(b + 2, rec);
  if (bc_write(ctx.bc, 2 * (static_cast<int64_t>(ctx.d.htlstrt) + 3 * static_cast<int64_t>(slot)), b,
               SLOTBYTES) != 0) {
    ctx.dberr = "cannot write the hash table";
    return -1;
  }
  return 0;
}

int hensure(tbctx& ctx, int64_t need, bool& enough) {
  constexpr int64_t CHUNK = 64 * 1024 / SLOTBYTES;  // slots read at once
  unsigned char b[CHUNK * SLOTBYTES];
  while (ctx.hknown < need && ctx.hscan < ctx.d.hslots) {
    int64_t s = ctx.hscan;
    int64_t k = std::min<int64_t>(CHUNK, ctx.d.hslots - s);
    if (bc_read(ctx.bc, 2 * (ctx.d.htlstrt + 3 * s), b, k * SLOTBYTES) != 0) {
      ctx.dberr = "cannot read the hash table";
      return -1;
    }
    for (int64_t i = 0; i < k; ++i)
      if (getl32(&b[i * SLOTBYTES + 2]) == 0) ++ctx.hknown;
    ctx.hscan = s + k;
  }
  enough = ctx.hknown >= need;
  return 0;
}
