// Record addresses and word-range reads and writes of records and headers,
// all through the block cache.  Record r of rt lies in extent
// e = (r - 1) / perext at position i = (r - 1) % perext, at word address
// 256 * (volbase[extvol[e]] + extent[e]) + reclen * i.
#include "include/le.h"
#include "tools/tbload/tbint.h"

int64_t recoff(const tbctx& ctx, int16_t rt, int32_t r) {
  const rthdr& h = ctx.d.hdr[static_cast<size_t>(rt)];
  if (r < 1 || r >= h.nextrec + 1 || h.perext < 1) return -1;
  // 32-bit division: record numbers and extent sizes are positive longs.
  const uint32_t q = static_cast<uint32_t>(r - 1), per = static_cast<uint32_t>(h.perext);
  int64_t e = q / per;
  if (e >= NEXTENT || h.extent[e] == 0) return -1;
  int64_t i = q - static_cast<uint32_t>(e) * per;
  int64_t a = BLOCKWORDS * (static_cast<int64_t>(ctx.d.volbase[h.extvol[e]]) + h.extent[e]) +
              static_cast<int64_t>(ctx.d.reclen[static_cast<size_t>(rt)]) * i;
  return 2 * a;
}

namespace {
int64_t wordoff(tbctx& ctx, int16_t rt, int32_t r, int w, int n) {
  int64_t off = recoff(ctx, rt, r);
  if (off < 0 || w < 1 || n < 0 || w + n - 1 > ctx.d.reclen[static_cast<size_t>(rt)]) {
    ctx.dberr = "record " + std::to_string(r) + " of " + ctx.d.rtname[static_cast<size_t>(rt)] +
                " lies outside its record area";
    return -1;
  }
  return off + 2 * (w - 1);
}
}  // namespace

int rdwords(tbctx& ctx, int16_t rt, int32_t r, int w, void* buf, int n) {
  int64_t off = wordoff(ctx, rt, r, w, n);
  if (off < 0) return -1;
  if (bc_read(ctx.bc, off, buf, 2 * n) != 0) {
    ctx.dberr = "cannot read the database file";
    return -1;
  }
  return 0;
}

int wrwords(tbctx& ctx, int16_t rt, int32_t r, int w, const void* buf, int n) {
  int64_t off = wordoff(ctx, rt, r, w, n);
  if (off < 0) return -1;
  if (bc_write(ctx.bc, off, buf, 2 * n) != 0) {
    ctx.dberr = "cannot write the database file";
    return -1;
  }
  return 0;
}

int wrhdr(tbctx& ctx, int16_t rt) {
  unsigned char img[RTHDRSIZE];
  hdrencode(ctx.d.hdr[static_cast<size_t>(rt)], img);
  if (bc_write(ctx.bc, HDRSIZE + RTHDRSIZE * (rt - 1), img, RTHDRSIZE) != 0) {
    ctx.dberr = "cannot write the database file";
    return -1;
  }
  return 0;
}
