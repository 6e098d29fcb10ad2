// The block cache: lookup, fill on a miss, the batch of blocks used longest
// ago given up when it is full, small writes to blocks not cached held as
// patches, write-back of dirty blocks in runs of adjacent blocks.
#include "tools/tbload/bcache.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "support/fileio.h"

static_assert(static_cast<size_t>(BCCHUNK) * BCBLOCK % BCBIGPAGE == 0);

namespace {
int64_t unsynced = 0;  // bytes written by the caches since the last sync
}  // namespace

void bcfree::operator()(unsigned char* p) const noexcept { std::free(p); }

bcmem bc_bigalloc(size_t n) {
  void* p = std::aligned_alloc(BCBIGPAGE, n);
  if (p == nullptr) throw std::bad_alloc();
  madvise(p, n, MADV_HUGEPAGE);  // a hint: without it the pages are small
  std::memset(p, 0, n);
  return bcmem(static_cast<unsigned char*>(p));
}

bool tbsyncdue(int64_t n) {
  if ((unsynced += n) < TBSYNCBYTES) return false;
  unsynced = 0;
  return true;
}

namespace {
unsigned char* slotp(bcache& bc, int32_t s) {
  return &bc.bc_data[static_cast<size_t>(s / BCCHUNK)][static_cast<size_t>(s % BCCHUNK) * BCBLOCK];
}

bool cached(const bcache& bc, int64_t b) {
  return b < static_cast<int64_t>(bc.bc_map.size()) && bc.bc_map[static_cast<size_t>(b)].e_slot >= 0;
}

// The entry of the block held in slot s.
bcent& ent(bcache& bc, int32_t s) { return bc.bc_map[static_cast<size_t>(bc.bc_blk[static_cast<size_t>(s)])]; }

// Lay the patches of block b over its bytes p, in the order written, and
// forget them; false when it has none.
bool applypatches(bcache& bc, int64_t b, unsigned char* p) {
  auto it = bc.bc_pmap.find(b);
  if (it == bc.bc_pmap.end()) return false;
  for (int32_t i = it->second.first; i >= 0; i = bc.bc_patch[static_cast<size_t>(i)].p_next) {
    const bcpatch& q = bc.bc_patch[static_cast<size_t>(i)];
    std::memcpy(p + (q.p_off - b * BCBLOCK), q.p_b, q.p_len);
  }
  bc.bc_pmap.erase(it);
  return true;
}

// Write the dirty ones of the given slots back in runs of adjacent blocks,
// syncing as tbsyncdue says; 0, or -1 with the blocks not written still
// dirty.
int writeback(bcache& bc, std::vector<int32_t>& dirty) {
  dirty.erase(std::remove_if(dirty.begin(), dirty.end(), [&](int32_t s) { return !ent(bc, s).e_dirty; }),
              dirty.end());
  std::sort(dirty.begin(), dirty.end(),
            [&](int32_t a, int32_t b) { return bc.bc_blk[a] < bc.bc_blk[b]; });
  std::vector<unsigned char> run(static_cast<size_t>(BCRUNBLOCKS) * BCBLOCK);
  size_t i = 0;
  while (i < dirty.size()) {
    // A run of neighbours, joined across single clean cached blocks
    // (written with it as they are: the file holds those bytes), so that
    // the writes below come in fewer, longer runs.
    const int64_t first = bc.bc_blk[dirty[i]];
    size_t j = i;
    for (;;) {
      if (j + 1 >= dirty.size()) break;
      const int64_t cur = bc.bc_blk[dirty[j]], next = bc.bc_blk[dirty[j + 1]];
      if (next - first >= BCRUNBLOCKS) break;
      if (next != cur + 1 && (next != cur + 2 || !cached(bc, cur + 1))) break;
      ++j;
    }
    const int64_t nb = bc.bc_blk[dirty[j]] - first + 1;
    for (size_t k = i; k <= j; ++k) {
      const int64_t at = bc.bc_blk[dirty[k]] - first;
      std::memcpy(&run[static_cast<size_t>(at) * BCBLOCK], slotp(bc, dirty[k]), BCBLOCK);
      if (k < j && bc.bc_blk[dirty[k + 1]] != bc.bc_blk[dirty[k]] + 1)
        std::memcpy(&run[static_cast<size_t>(at + 1) * BCBLOCK],
                    slotp(bc, bc.bc_map[static_cast<size_t>(first + at + 1)].e_slot), BCBLOCK);
    }
    int64_t off = first * BCBLOCK;
    int64_t len = nb * BCBLOCK;
    // The last block of the file is written only up to the file's end, so
    // that a write-back never makes the file longer than what was written.
    if (off + len > bc.bc_end) len = bc.bc_end - off;
    ++bc.bc_writes;
    if (fio_pwrite(bc.bc_fd, run.data(), len, off) != len) return -1;
    if (tbsyncdue(len) && fio_sync(bc.bc_fd) != 0) return -1;
    bc.bc_disk = std::max(bc.bc_disk, off + len);
    for (size_t k = i; k <= j; ++k) ent(bc, dirty[k]).e_dirty = 0;
    i = j + 1;
  }
  return 0;
}

// Every patch written to the file: the patched blocks read and written in
// spans (with the uncached blocks between neighbours not far apart);
// 0 or -1.
int putpatches(bcache& bc) {
  if (bc.bc_pmap.empty()) {
    bc.bc_patch.clear();
    return 0;
  }
  std::vector<int64_t> blocks;
  blocks.reserve(bc.bc_pmap.size());
  for (const auto& e : bc.bc_pmap) blocks.push_back(e.first);
  std::sort(blocks.begin(), blocks.end());
  std::vector<unsigned char> span(static_cast<size_t>(BCRUNBLOCKS) * BCBLOCK);
  size_t i = 0;
  while (i < blocks.size()) {
    const int64_t first = blocks[i];
    size_t j = i;
    for (;;) {
      if (j + 1 >= blocks.size()) break;
      int64_t next = blocks[j + 1];
      if (next - blocks[j] > BCPATCHGAP + 1 || next - first >= BCRUNBLOCKS) break;
      bool clear = true;  // no cached block between: the file holds them
      for (int64_t x = blocks[j] + 1; x < next && clear; ++x) clear = !cached(bc, x);
      if (!clear) break;
      ++j;
    }
    const int64_t nb = blocks[j] - first + 1;
    const int64_t off = first * BCBLOCK;
    ++bc.bc_reads;
    int64_t got = fio_pread(bc.bc_fd, span.data(), nb * BCBLOCK, off);
    if (got < 0) return -1;
    std::memset(span.data() + got, 0, static_cast<size_t>(nb * BCBLOCK - got));
    for (size_t k = i; k <= j; ++k)
      applypatches(bc, blocks[k], span.data() + (blocks[k] - first) * BCBLOCK);
    int64_t len = std::min(nb * BCBLOCK, bc.bc_end - off);
    ++bc.bc_writes;
    if (fio_pwrite(bc.bc_fd, span.data(), len, off) != len) return -1;
    if (tbsyncdue(len) && fio_sync(bc.bc_fd) != 0) return -1;
    bc.bc_disk = std::max(bc.bc_disk, off + len);
    i = j + 1;
  }
  bc.bc_patch.clear();
  return 0;
}

// A small write into block b, which is not cached and lies on disk, held
// as a patch; 0 or -1.
int addpatch(bcache& bc, int64_t b, int64_t off, const unsigned char* in, int64_t k) {
  bcpatch q;
  q.p_off = off;
  q.p_len = static_cast<uint8_t>(k);
  std::memcpy(q.p_b, in, static_cast<size_t>(k));
  int32_t at = static_cast<int32_t>(bc.bc_patch.size());
  try {
    bc.bc_patch.push_back(q);
    auto it = bc.bc_pmap.find(b);
    if (it == bc.bc_pmap.end()) {
      bc.bc_pmap.emplace(b, std::make_pair(at, at));
    } else {
      bc.bc_patch[static_cast<size_t>(it->second.second)].p_next = at;
      it->second.second = at;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (static_cast<int32_t>(bc.bc_patch.size()) >= BCPATCHLOG) return putpatches(bc);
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
  auto age = [&](int32_t s) { return bc.bc_clock - ent(bc, s).e_stamp; };
  // The blocks outside the areas reached at random go first (oldest
  // first), then the oldest of those inside.
  auto first = std::stable_partition(held.begin(), held.end(), [&](int32_t s) { return !ent(bc, s).e_indense; });
  const int32_t outside = static_cast<int32_t>(first - held.begin());
  auto older = [&](int32_t a, int32_t b) { return age(a) > age(b); };
  if (outside >= go) {
    std::nth_element(held.begin(), held.begin() + (go - 1), first, older);
  } else {
    std::nth_element(first, held.begin() + (go - 1), held.end(), older);
  }
  held.resize(static_cast<size_t>(go));
  // The dirty blocks next to those that go are written with them (and
  // stay), so that the writes come in runs however the uses interleave.
  // (Each run of them is widened from its ends only, through blocks not
  // used for half as long as those that go, which are not likely to be
  // written again soon.)
  uint32_t youngest = UINT32_MAX;
  for (int32_t s : held) youngest = std::min(youngest, age(s));
  const uint32_t oldish = youngest / 2;
  std::vector<int32_t> out(held);
  std::vector<char> going(static_cast<size_t>(bc.bc_top), 0);
  for (int32_t s : held) going[static_cast<size_t>(s)] = 1;
  auto gone = [&](int64_t x) { return x >= 0 && cached(bc, x) && going[static_cast<size_t>(bc.bc_map[static_cast<size_t>(x)].e_slot)] == 1; };
  for (int32_t s : held) {
    if (!ent(bc, s).e_dirty) continue;
    for (int dir = -1; dir <= 1; dir += 2) {
      if (gone(bc.bc_blk[s] + dir)) continue;  // not an end of its run
      for (int64_t x = bc.bc_blk[s] + dir, k = 1; x >= 0 && k < BCRUNBLOCKS && cached(bc, x); x += dir, ++k) {
        int32_t t = bc.bc_map[static_cast<size_t>(x)].e_slot;
        if (!ent(bc, t).e_dirty || going[static_cast<size_t>(t)] || age(t) < oldish) break;
        going[static_cast<size_t>(t)] = 2;  // written once
        out.push_back(t);
      }
    }
  }
  if (writeback(bc, out) != 0) return -1;
  for (int32_t s : held) {
    ent(bc, s) = bcent{};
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
      bc.bc_map.resize(static_cast<size_t>(b) + 1 + static_cast<size_t>(b) / 2);
    if (!bc.bc_freed.empty()) {
      s = bc.bc_freed.back();
      bc.bc_freed.pop_back();
    } else {
      s = bc.bc_top;
      if (s % BCCHUNK == 0 && static_cast<size_t>(s / BCCHUNK) == bc.bc_data.size())
        bc.bc_data.push_back(bc_bigalloc(static_cast<size_t>(BCCHUNK) * BCBLOCK));
      if (static_cast<size_t>(s) >= bc.bc_blk.size()) {
        bc.bc_blk.resize(static_cast<size_t>(s) + BCCHUNK, -1);
      }
      ++bc.bc_top;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  ++bc.bc_used;
  bc.bc_blk[s] = b;
  bcent& e = bc.bc_map[static_cast<size_t>(b)];
  e.e_slot = s;
  e.e_dirty = 0;
  e.e_stamp = ++bc.bc_clock;
  char in = 0;
  for (const auto& a : bc.bc_dense)
    if (b * BCBLOCK < a.second && (b + 1) * BCBLOCK > a.first) in = 1;
  e.e_indense = in;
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
    s = bc.bc_map[static_cast<size_t>(b)].e_slot;
  } else {
    if (bc.bc_used >= bc.bc_cap && makeroom(bc) != 0) return -1;
    int64_t off = b * BCBLOCK;
    if (off >= bc.bc_disk) {
      s = newslot(bc, b);
      if (s < 0) return -1;
      std::memset(slotp(bc, s), 0, BCBLOCK);
    } else {
      // The blocks read: b and the ones after it for a pass in order, the
      // aligned run around b in an area reached at random, else b alone.
      int64_t first = b, n = 1;
      const int64_t ondisk = (bc.bc_disk + BCBLOCK - 1) / BCBLOCK;
      bool dense = false;
      for (const auto& a : bc.bc_dense)
        if (off >= a.first && off < a.second) {
          dense = true;
          first = std::max(a.first / BCBLOCK, b - b % BCRUNBLOCKS);
          n = std::min({(a.second + BCBLOCK - 1) / BCBLOCK, first + BCRUNBLOCKS, ondisk}) - first;
          break;
        }
      if (dense) {
        while (bc.bc_used + n > bc.bc_cap && bc.bc_used > 0)
          if (makeroom(bc) != 0) return -1;
        if (n > bc.bc_cap - bc.bc_used) {  // a cache smaller than a run
          first = b;
          n = 1;
        }
      } else {
        while (b == bc.bc_seq && n < BCRUNBLOCKS && n < bc.bc_cap - bc.bc_used && b + n < ondisk &&
               !cached(bc, b + n))
          ++n;
      }
      bc.bc_ahead.resize(static_cast<size_t>(BCRUNBLOCKS) * BCBLOCK);
      ++bc.bc_reads;
      int64_t got = fio_pread(bc.bc_fd, bc.bc_ahead.data(), n * BCBLOCK, first * BCBLOCK);
      if (got < 0) return -1;
      if (!dense) bc.bc_seq = b + n;
      std::memset(bc.bc_ahead.data() + got, 0, static_cast<size_t>(n * BCBLOCK - got));
      s = -1;
      for (int64_t k = 0; k < n; ++k) {
        if (cached(bc, first + k)) continue;  // it may hold newer bytes
        int32_t t = newslot(bc, first + k);
        if (t < 0) break;
        std::memcpy(slotp(bc, t), bc.bc_ahead.data() + k * BCBLOCK, BCBLOCK);
        // Patched bytes reach the file only through the block now.
        if (!bc.bc_pmap.empty() && applypatches(bc, first + k, slotp(bc, t)))
          bc.bc_map[static_cast<size_t>(first + k)].e_dirty = 1;
        if (first + k == b) s = t;
      }
      if (s < 0) return -1;
    }
  }
  bc.bc_map[static_cast<size_t>(b)].e_stamp = ++bc.bc_clock;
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
  bc.bc_map.assign(static_cast<size_t>(size / BCBLOCK + 1), bcent{});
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
  const bool small = n <= BCPATCHMAX;
  while (n > 0) {
    int64_t b = off / BCBLOCK;
    int64_t at = off % BCBLOCK;
    int64_t k = std::min<int64_t>(n, BCBLOCK - at);
    if (small && b != bc.bc_lastblk && !cached(bc, b) && b * BCBLOCK < bc.bc_disk) {
      if (addpatch(bc, b, off, in, k) != 0) return -1;
      in += k;
      off += k;
      n -= k;
      continue;
    }
    int32_t s = bc_slot(bc, b);
    if (s < 0) return -1;
    std::memcpy(slotp(bc, s) + at, in, static_cast<size_t>(k));
    bc.bc_map[static_cast<size_t>(b)].e_dirty = 1;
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
  bc.bc_map[static_cast<size_t>(off / BCBLOCK)].e_dirty = 1;
  *p = slotp(bc, s) + in;
  return 0;
}

const unsigned char* bc_peek(const bcache& bc, int64_t off) {
  if (off < 0) return nullptr;
  int64_t b = off / BCBLOCK;
  if (!cached(bc, b)) return nullptr;
  int32_t s = bc.bc_map[static_cast<size_t>(b)].e_slot;
  return &bc.bc_data[static_cast<size_t>(s / BCCHUNK)][static_cast<size_t>(s % BCCHUNK) * BCBLOCK] + off % BCBLOCK;
}

void bc_touch(const bcache& bc, int64_t off) {
  if (off < 0) return;
  const size_t b = static_cast<size_t>(off / BCBLOCK);
  if (b < bc.bc_map.size()) __builtin_prefetch(&bc.bc_map[b]);
}

void bc_densearea(bcache& bc, int64_t from, int64_t to) {
  if (from < to) bc.bc_dense.emplace_back(from, to);
}

int bc_flush(bcache& bc) {
  if (putpatches(bc) != 0) return -1;
  std::vector<int32_t> dirty;
  for (int32_t s = 0; s < bc.bc_top; ++s)
    if (bc.bc_blk[s] >= 0 && ent(bc, s).e_dirty) dirty.push_back(s);
  return writeback(bc, dirty);
}

int bc_extend(bcache& bc, int64_t size) {
  bc.bc_end = std::max(bc.bc_end, size);
  if (size <= bc.bc_disk) return 0;
  if (fio_truncate(bc.bc_fd, size) != 0) return -1;
  bc.bc_disk = size;
  return 0;
}
