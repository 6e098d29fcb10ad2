// The block cache: lookup, fill on a miss, the batch of blocks used longest
// ago given up when it is full, write-back of dirty blocks in runs of
// adjacent blocks.
#include "tools/tbload/bcache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/fileio.h"

namespace {
unsigned char* slotp(bcache& bc, int32_t s) {
  return &bc.bc_data[static_cast<size_t>(s / BCCHUNK)][static_cast<size_t>(s % BCCHUNK) * BCBLOCK];
}

bool cached(const bcache& bc, int64_t b) {
  return b < static_cast<int64_t>(bc.bc_map.size()) && bc.bc_map[static_cast<size_t>(b)] >= 0;
}

// Write the dirty ones of the given slots back in runs of adjacent blocks,
// syncing every BCSYNCBYTES; 0, or -1 with the blocks not written still
// dirty.
int writeback(bcache& bc, std::vector<int32_t>& dirty) {
  dirty.erase(std::remove_if(dirty.begin(), dirty.end(), [&](int32_t s) { return !bc.bc_dirty[s]; }),
              dirty.end());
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
      std::memcpy(&run[k * BCBLOCK], slotp(bc, dirty[i + k]), BCBLOCK);
    int64_t off = bc.bc_blk[dirty[i]] * BCBLOCK;
    int64_t len = static_cast<int64_t>(nb) * BCBLOCK;
    // The last block of the file is written only up to the file's end, so
    // that a write-back never makes the file longer than what was written.
    if (off + len > bc.bc_end) len = bc.bc_end - off;
    ++bc.bc_writes;
    if (fio_pwrite(bc.bc_fd, run.data(), len, off) != len) return -1;
    if ((bc.bc_since += len) >= BCSYNCBYTES) {
      if (fio_sync(bc.bc_fd) != 0) return -1;
      bc.bc_since = 0;
    }
    bc.bc_disk = std::max(bc.bc_disk, off + len);
    for (size_t k = 0; k < nb; ++k) bc.bc_dirty[dirty[i + k]] = 0;
    i = j + 1;
  }
  return 0;
}

// Make room for at least one block: the blocks used longest ago, an eighth
// of the capacity, written back and given up.
int makeroom(bcache& bc) {
  std::vector<int32_t> held;
  held.reserve(static_cast<size_t>(bc.bc_used));
  for (int32_t s = 0; s < bc.bc_top; ++s)
    if (bc.bc_blk[s] >= 0) held.push_back(s);
  int32_t go = std::min<int32_t>(std::max<int32_t>(1, bc.bc_cap / BCBATCHDIV),
                                 static_cast<int32_t>(held.size()));
  if (go <= 0) return 0;
  // Stamps count uses from the start and may wrap: age is measured back
  // from the current clock.
  auto age = [&](int32_t s) { return bc.bc_clock - bc.bc_stamp[s]; };
  std::nth_element(held.begin(), held.begin() + (go - 1), held.end(),
                   [&](int32_t a, int32_t b) { return age(a) > age(b); });
  held.resize(static_cast<size_t>(go));
  std::vector<int32_t> out(held);
  if (writeback(bc, out) != 0) return -1;
  for (int32_t s : held) {
    bc.bc_map[static_cast<size_t>(bc.bc_blk[s])] = -1;
    bc.bc_blk[s] = -1;
    bc.bc_freed.push_back(s);
  }
  bc.bc_used -= go;
  bc.bc_lastblk = -1;
  bc.bc_lastslot = -1;
  return 0;
}

// A new slot for block b (its bytes left to the caller); -1 without memory.
int32_t newslot(bcache& bc, int64_t b) {
  int32_t s;
  try {
    if (b >= static_cast<int64_t>(bc.bc_map.size()))
      bc.bc_map.resize(static_cast<size_t>(b) + 1 + static_cast<size_t>(b) / 2, -1);
    if (!bc.bc_freed.empty()) {
      s = bc.bc_freed.back();
      bc.bc_freed.pop_back();
    } else {
      s = bc.bc_top;
      if (s % BCCHUNK == 0 && static_cast<size_t>(s / BCCHUNK) == bc.bc_data.size())
        bc.bc_data.push_back(std::make_unique<unsigned char[]>(static_cast<size_t>(BCCHUNK) * BCBLOCK));
      if (static_cast<size_t>(s) >= bc.bc_blk.size()) {
        bc.bc_blk.resize(static_cast<size_t>(s) + BCCHUNK, -1);
        bc.bc_dirty.resize(static_cast<size_t>(s) + BCCHUNK, 0);
        bc.bc_stamp.resize(static_cast<size_t>(s) + BCCHUNK, 0);
      }
      ++bc.bc_top;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  ++bc.bc_used;
  bc.bc_blk[s] = b;
  bc.bc_dirty[s] = 0;
  bc.bc_stamp[s] = ++bc.bc_clock;
  bc.bc_map[static_cast<size_t>(b)] = s;
  return s;
}

// The slot holding block b, reading it in on a miss; -1 on failure.  A
// miss just after the last block read (a pass in file order) reads the
// blocks after b as well, up to the first one cached, the end on disk or
// the last free slot, so that the pass costs a read per BCRUNBLOCKS; other
// misses read b alone, so that scattered reads do not fill the cache.
int32_t bc_slot(bcache& bc, int64_t b) {
  if (b == bc.bc_lastblk) return bc.bc_lastslot;
  int32_t s;
  if (cached(bc, b)) {
    s = bc.bc_map[static_cast<size_t>(b)];
  } else {
    if (bc.bc_used >= bc.bc_cap && makeroom(bc) != 0) return -1;
    int64_t off = b * BCBLOCK;
    if (off >= bc.bc_disk) {
      s = newslot(bc, b);
      if (s < 0) return -1;
      std::memset(slotp(bc, s), 0, BCBLOCK);
    } else {
      int64_t n = 1;
      while (b == bc.bc_seq && n < BCRUNBLOCKS && n < bc.bc_cap - bc.bc_used && (b + n) * BCBLOCK < bc.bc_disk &&
             !cached(bc, b + n))
        ++n;
      bc.bc_ahead.resize(static_cast<size_t>(BCRUNBLOCKS) * BCBLOCK);
      ++bc.bc_reads;
      int64_t got = fio_pread(bc.bc_fd, bc.bc_ahead.data(), n * BCBLOCK, off);
      if (got < 0) return -1;
      bc.bc_seq = b + n;
      std::memset(bc.bc_ahead.data() + got, 0, static_cast<size_t>(n * BCBLOCK - got));
      s = -1;
      for (int64_t k = 0; k < n; ++k) {
        int32_t t = newslot(bc, b + k);
        if (t < 0) break;
        std::memcpy(slotp(bc, t), bc.bc_ahead.data() + k * BCBLOCK, BCBLOCK);
        if (k == 0) s = t;
      }
      if (s < 0) return -1;
    }
  }
  bc.bc_stamp[s] = ++bc.bc_clock;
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
  bc.bc_map.assign(static_cast<size_t>(size / BCBLOCK + 1), -1);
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
    std::memcpy(out, slotp(bc, s) + in, static_cast<size_t>(k));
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
    std::memcpy(slotp(bc, s) + at, in, static_cast<size_t>(k));
    bc.bc_dirty[s] = 1;
    in += k;
    off += k;
    n -= k;
  }
  return 0;
}

int bc_view(bcache& bc, int64_t off, int64_t n, const unsigned char** p) {
  if (off < 0 || n < 0 || off > INT64_MAX - n) return -1;
  int64_t in = off % BCBLOCK;
  if (in + n > BCBLOCK) return 1;
  int32_t s = bc_slot(bc, off / BCBLOCK);
  if (s < 0) return -1;
  *p = slotp(bc, s) + in;
  return 0;
}

int bc_wview(bcache& bc, int64_t off, int64_t n, unsigned char** p) {
  if (off < 0 || n < 0 || off > INT64_MAX - n) return -1;
  int64_t in = off % BCBLOCK;
  if (in + n > BCBLOCK) return 1;
  int32_t s = bc_slot(bc, off / BCBLOCK);
  if (s < 0) return -1;
  bc.bc_end = std::max(bc.bc_end, off + n);
  bc.bc_dirty[s] = 1;
  *p = slotp(bc, s) + in;
  return 0;
}

int bc_flush(bcache& bc) {
  std::vector<int32_t> dirty;
  for (int32_t s = 0; s < bc.bc_top; ++s)
    if (bc.bc_blk[s] >= 0 && bc.bc_dirty[s]) dirty.push_back(s);
  return writeback(bc, dirty);
}

int bc_extend(bcache& bc, int64_t size) {
  bc.bc_end = std::max(bc.bc_end, size);
  if (size <= bc.bc_disk) return 0;
  if (fio_truncate(bc.bc_fd, size) != 0) return -1;
  bc.bc_disk = size;
  return 0;
}
