// The block cache: lookup, fill on a miss, write-back of dirty blocks in
// runs of adjacent blocks.
#include "tools/tbload/bcache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/fileio.h"

namespace {
// Write back and forget every block, so that the cache can be refilled.
int bc_empty(bcache& bc) {
  if (bc_flush(bc) != 0) return -1;
  bc.bc_map.clear();
  bc.bc_used = 0;
  bc.bc_lastblk = -1;
  bc.bc_lastslot = -1;
  return 0;
}

// The slot holding block b, reading it in on a miss; -1 on failure.
int32_t bc_slot(bcache& bc, int64_t b) {
  if (b == bc.bc_lastblk) return bc.bc_lastslot;
  auto it = bc.bc_map.find(b);
  int32_t s;
  if (it != bc.bc_map.end()) {
    s = it->second;
  } else {
    if (bc.bc_used == bc.bc_cap && bc_empty(bc) != 0) return -1;
    s = bc.bc_used++;
    unsigned char* p = &bc.bc_data[static_cast<size_t>(s) * BCBLOCK];
    int64_t off = b * BCBLOCK;
    int64_t got = 0;
    if (off < bc.bc_disk) {
      ++bc.bc_reads;
      got = fio_pread(bc.bc_fd, p, BCBLOCK, off);
      if (got < 0) {
        --bc.bc_used;
        return -1;
      }
    }
    std::memset(p + got, 0, static_cast<size_t>(BCBLOCK - got));
    bc.bc_blk[s] = b;
    bc.bc_dirty[s] = 0;
    bc.bc_map.emplace(b, s);
  }
  bc.bc_lastblk = b;
  bc.bc_lastslot = s;
  return s;
}
}  // namespace

int bc_init(bcache& bc, int fd, int32_t blocks) {
  if (blocks < 1) blocks = 1;
  bc = bcache{};
  bc.bc_fd = fd;
  bc.bc_cap = blocks;
  int64_t size = fio_size(fd);
  if (size < 0) return -1;
  bc.bc_disk = size;
  bc.bc_end = size;
  bc.bc_data.assign(static_cast<size_t>(blocks) * BCBLOCK, 0);
  bc.bc_blk.assign(static_cast<size_t>(blocks), -1);
  bc.bc_dirty.assign(static_cast<size_t>(blocks), 0);
  bc.bc_map.reserve(static_cast<size_t>(blocks) * 2);
  return 0;
}

int bc_read(bcache& bc, int64_t off, void* buf, int64_t n) {
  if (off < 0 || n < 0 || off > INT64_MAX - n) return -1;
  unsigned char* out = static_cast<unsigned char*>(buf);
  while (n > 0) {
    int64_t b = off / BCBLOCK;
    int64_t in = off % BCBLOCK;
    int64_t k = std::min<int64_t>(n, BCBLOCK - in);
    int32_t s = bc_slot(bc, b);
    if (s < 0) return -1;
    std::memcpy(out, &bc.bc_data[static_cast<size_t>(s) * BCBLOCK + in], static_cast<size_t>(k));
    out += k;
    off += k;
    n -= k;
  }
  return 0;
}

int bc_write(bcache& bc, int64_t off, const void* buf, int64_t n) {
  if (off < 0 || n < 0 || off > INT64_MAX - n) return -1;
  bc.bc_end = std::max(bc.bc_end, off + n);
  const unsigned char* in = static_cast<const unsigned char*>(buf);
  while (n > 0) {
    int64_t b = off / BCBLOCK;
    int64_t at = off % BCBLOCK;
    int64_t k = std::min<int64_t>(n, BCBLOCK - at);
    int32_t s = bc_slot(bc, b);
    if (s < 0) return -1;
    std::memcpy(&bc.bc_data[static_cast<size_t>(s) * BCBLOCK + at], in, static_cast<size_t>(k));
    bc.bc_dirty[s] = 1;
    in += k;
    off += k;
    n -= k;
  }
  return 0;
}

int bc_flush(bcache& bc) {
  std::vector<int32_t> dirty;
  for (int32_t s = 0; s < bc.bc_used; ++s)
    if (bc.bc_dirty[s]) dirty.push_back(s);
  std::sort(dirty.begin(), dirty.end(),
            [&](int32_t a, int32_t b) { return bc.bc_blk[a] < bc.bc_blk[b]; });
  std::vector<unsigned char> run(static_cast<size_t>(BCRUNBLOCKS) * BCBLOCK);
  size_t i = 0;
  while (i < dirty.size()) {
    size_t j = i;
    while (j + 1 < dirty.size() && j + 1 - i < BCRUNBLOCKS &&
           bc.bc_blk[dirty[j + 1]] == bc.bc_blk[dirty[j]] + 1)
      ++j;
    size_t nb = j - i + 1;
    for (size_t k = 0; k < nb; ++k)
      std::memcpy(&run[k * BCBLOCK], &bc.bc_data[static_cast<size_t>(dirty[i + k]) * BCBLOCK],
                  BCBLOCK);
    int64_t off = bc.bc_blk[dirty[i]] * BCBLOCK;
    int64_t len = static_cast<int64_t>(nb) * BCBLOCK;
    // The last block of the file is written only up to the file's end, so
    // that a flush never makes the file longer than what was written.
    if (off + len > bc.bc_end) len = bc.bc_end - off;
    ++bc.bc_writes;
    if (fio_pwrite(bc.bc_fd, run.data(), len, off) != len) return -1;
    bc.bc_disk = std::max(bc.bc_disk, off + len);
    for (size_t k = 0; k < nb; ++k) bc.bc_dirty[dirty[i + k]] = 0;
    i = j + 1;
  }
  return 0;
}

int bc_extend(bcache& bc, int64_t size) {
  bc.bc_end = std::max(bc.bc_end, size);
  if (size <= bc.bc_disk) return 0;
  if (fio_truncate(bc.bc_fd, size) != 0) return -1;
  bc.bc_disk = size;
  return 0;
}
