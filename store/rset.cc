// Record-set files: one bit per record number behind an 8-byte head, read
// and written through one RSBLOCK-byte block buffer per open set.  Query
// execution creates, clears and combines the files; this module marks
// bits, writes the buffer back and walks the members.
//
// A block is what the file holds of it, zero-filled beyond the file's end
// (the last block of a set file is usually short, and a set file made
// empty reads as zeros).  A set file that cannot be read or written ends
// the run: a member lost there would silently drop rows from an answer.
#include <cstring>

#include "include/dict.h"
#include "include/le.h"
#include "store/recio.h"
#include "store/select.h"
#include "support/errlog.h"
#include "support/fileio.h"
#include "support/openlayer.h"

namespace {
int32_t blockof(int32_t r) { return (r + 64) / 1024; }
int byteof(int32_t r) { return RSHEAD + r / 8; }  // in the file

// Loads block k into the buffer, writing a dirty one back first.  Returns
// the byte count read (0 beyond the end).
int64_t load(rset* s, int32_t k) {
  if (s->rs_blk == k) return RSBLOCK;
  if (s->rs_dirty) rsflush(s);
  std::memset(s->rs_buf, 0, RSBLOCK);
  int64_t got = rsread(s->rs_fd, s->rs_buf, RSBLOCK, int64_t(k) * RSBLOCK);
  s->rs_blk = k;
  s->rs_dirty = 0;
  return got;
}
}  // namespace

int64_t rsread(int fd, void* buf, int64_t n, int64_t off) {
  int64_t got = fio_pread(fd, buf, n, off);
  if (got < 0) error("Unable to read a record set work file", 0);
  return got;
}

void rswrite(int fd, const void* buf, int64_t n, int64_t off) {
  if (fio_pwrite(fd, buf, n, off) != n) error("Unable to write a record set work file", 0);
}

void rsmark(rset* set, int32_t r, int16_t on) {
  if (set == nullptr || set->rs_buf == nullptr || set->rs_fd < 0 || r < 0) return;
  int32_t k = blockof(r);
  load(set, k);
  int i = byteof(r) - k * RSBLOCK;
  unsigned char bit = static_cast<unsigned char>(0x80 >> (r % 8));
  unsigned char was = set->rs_buf[i];
  set->rs_buf[i] = on ? (was | bit) : (was & ~bit);
  if (set->rs_buf[i] != was) set->rs_dirty = 1;
}

int16_t rsflush(rset* set) {
  if (set == nullptr || !set->rs_dirty || set->rs_blk < 0) return 0;
  set->rs_dirty = 0;
  rswrite(set->rs_fd, set->rs_buf, RSBLOCK, int64_t(set->rs_blk) * RSBLOCK);
  return 0;
}

int16_t rsfirst(rset* set) {
  if (set == nullptr) return -1;
  set->rs_pos = 0;
  return rsnext(set);
}

int16_t rsnext(rset* set) {
  if (set == nullptr || set->rs_buf == nullptr || set->rs_fd < 0) return -1;
  int16_t rt = set->rs_rt;
  dbopen("file.db", 0);
  chkrt(rt, "rsnext");
  int32_t limit = hdrcached(rt).nextrec;  // no record lies at or beyond it
  int32_t r = set->rs_pos + 1;
  if (r < 1) r = 1;
  for (;;) {
    if (r >= limit) {
      hdrread(rt);
      limit = hdrcached(rt).nextrec;
      if (r >= limit) return -1;
    }
    int32_t k = blockof(r);
    // A block that the file does not reach ends the walk.
    if (load(set, k) <= 0) return -1;
    int i = byteof(r) - k * RSBLOCK;
    unsigned char b = set->rs_buf[i];
    if (b == 0) {
      r = (r / 8 + 1) * 8;  // the next byte's first record
      continue;
    }
    if (b & (0x80 >> (r % 8))) {
      int32_t prev = loc(rt, nullptr);
      rloc(rt, r);
      unsigned char w[2];
      gett(rt, 1, w, 1);
      if (getw16(w) > 0) {
        set->rs_pos = r;
        return 1;
      }
      rsmark(set, r, 0);
      rloc(rt, prev);
    }
    ++r;
  }
}

void rsclose(int* handle) {
  if (handle == nullptr || *handle < 0) return;
  if (clsfil(*handle) < 0) fio_close(*handle);
  *handle = -1;
}
