// The index-block cache of the loader's run (see nodecache.h): slots of
// blocks with their use stamps, the batch that makes room, the write-back
// in runs of neighbours, and the descriptor layer over it.
#include "tools/tbload/nodecache.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "support/fileio.h"
#include "tools/tbload/bcache.h"

namespace {
constexpr int NCMAXFD = 8;  // descriptors claimed at most: the open index files
constexpr int32_t NCCHUNK = 4096;  // blocks allocated together as the cache grows (2 MB)
static_assert(static_cast<size_t>(NCCHUNK) * NCBLOCK % BCBIGPAGE == 0);

struct ncfile {
  int fd = -1;
  int64_t size = 0;  // logical size in bytes
  int64_t seq = 0;   // block after the last read: a miss there reads ahead
  std::vector<int32_t> slot;  // per block: its cache slot, -1 none
};

struct ncstate {
  bool on = false;
  bool capture = false;
  int nfiles = 0;
  ncfile files[NCMAXFD];
  int32_t cap = 0;
  int32_t top = 0;   // slots ever used (their memory is allocated)
  int32_t live = 0;  // slots holding a block
  // Slot s lives in chunk s / NCCHUNK: memory is taken as blocks arrive,
  // so that a small load holds only what it touched.
  std::vector<bcmem> chunks;
  std::vector<unsigned char> ahead;  // one read of neighbouring blocks
  // Per slot, kept together so that a block reached at random costs one
  // miss of the processor's cache for its bookkeeping.
  struct slotmeta {
    int64_t blk = -1;     // block, -1 free
    uint32_t stamp = 0;   // the use counter at its last use
    int8_t owner = 0;     // file index
    char dirty = 0, checked = 0;
  };
  std::vector<slotmeta> meta;
  std::vector<int32_t> freed;        // slots given back
  uint32_t clock = 0;
  int64_t raw = 0;
  int lastfd = -1, lastfile = -1;    // one-entry memo of l_claims
} nc;

unsigned char* slotp(int32_t s) {
  return &nc.chunks[static_cast<size_t>(s / NCCHUNK)][static_cast<size_t>(s % NCCHUNK) * NCBLOCK];
}

int fileof(int fd) {
  if (fd == nc.lastfd) return nc.lastfile;
  for (int i = 0; i < nc.nfiles; ++i)
    if (nc.files[i].fd == fd) {
      nc.lastfd = fd;
      nc.lastfile = i;
      return i;
    }
  return -1;
}

bool claims(int fd) {
  if (fileof(fd) >= 0) return true;
  if (!nc.capture || nc.nfiles == NCMAXFD) return false;
  int64_t size = fio_size(fd);
  if (size < 0) return false;
  ncfile& f = nc.files[nc.nfiles];
  f = ncfile{};
  f.fd = fd;
  f.size = size;
  ++nc.nfiles;
  nc.capture = false;
  nc.lastfd = -1;
  return true;
}

bool cached(const ncfile& f, int64_t b) {
  return b < static_cast<int64_t>(f.slot.size()) && f.slot[static_cast<size_t>(b)] >= 0;
}

// Write the dirty ones of the given slots back in runs of neighbours,
// syncing as tbsyncdue says; 0 or -1.
int writeback(std::vector<int32_t>& order) {
  order.erase(std::remove_if(order.begin(), order.end(),
                             [](int32_t s) { return !nc.meta[static_cast<size_t>(s)].dirty; }),
              order.end());
  std::sort(order.begin(), order.end(), [](int32_t a, int32_t b) {
    return nc.meta[static_cast<size_t>(a)].owner != nc.meta[static_cast<size_t>(b)].owner
               ? nc.meta[static_cast<size_t>(a)].owner < nc.meta[static_cast<size_t>(b)].owner
               : nc.meta[static_cast<size_t>(a)].blk < nc.meta[static_cast<size_t>(b)].blk;
  });
  std::vector<unsigned char> run(static_cast<size_t>(NCRUNBLOCKS) * NCBLOCK);
  int rc = 0;
  for (size_t i = 0; i < order.size();) {
    const int fi = nc.meta[static_cast<size_t>(order[i])].owner;
    const ncfile& f = nc.files[fi];
    const int64_t first = nc.meta[static_cast<size_t>(order[i])].blk;
    size_t n = 0;
    while (i + n < order.size() && n < static_cast<size_t>(NCRUNBLOCKS) &&
           nc.meta[static_cast<size_t>(order[i + n])].owner == fi &&
           nc.meta[static_cast<size_t>(order[i + n])].blk == first + static_cast<int64_t>(n)) {
      std::memcpy(&run[n * NCBLOCK], slotp(order[i + n]), NCBLOCK);
      ++n;
    }
    int64_t off = first * NCBLOCK;
    int64_t len = std::min<int64_t>(static_cast<int64_t>(n) * NCBLOCK, f.size - off);
    ++nc.raw;
    if (len > 0 && fio_rawpwrite(f.fd, run.data(), len, off) != len) rc = -1;
    if (len > 0 && tbsyncdue(len) && fio_sync(f.fd) != 0) rc = -1;
    for (size_t k = 0; k < n; ++k) nc.meta[static_cast<size_t>(order[i + k])].dirty = 0;
    i += n;
  }
  return rc;
}

int writeall() {
  std::vector<int32_t> order;
  for (int32_t s = 0; s < nc.top; ++s)
    if (nc.meta[static_cast<size_t>(s)].blk >= 0) order.push_back(s);
  return writeback(order);
}

// Make room: the blocks used longest ago, until at most `keep` are held,
// and at least an eighth of the capacity, written back and given up.
int makeroom(int32_t keep) {
  std::vector<int32_t> held;
  held.reserve(static_cast<size_t>(nc.live));
  for (int32_t s = 0; s < nc.top; ++s)
    if (nc.meta[static_cast<size_t>(s)].blk >= 0) held.push_back(s);
  int32_t go = std::max(nc.live - keep, std::max<int32_t>(1, nc.cap / NCBATCHDIV));
  go = std::min<int32_t>(go, static_cast<int32_t>(held.size()));
  if (go <= 0) return 0;
  // Stamps count uses from the start; they may wrap, so age is measured
  // from the current clock.
  auto age = [](int32_t s) { return nc.clock - nc.meta[static_cast<size_t>(s)].stamp; };
  std::nth_element(held.begin(), held.begin() + (go - 1), held.end(),
                   [&](int32_t a, int32_t b) { return age(a) > age(b); });
  held.resize(static_cast<size_t>(go));
  // The dirty blocks next to those that go are written with them (and
  // stay), so that the writes come in runs however the uses interleave.
  // (Each run of them is widened from its ends only, through blocks not
  // used for half as long as those that go, which are not likely to be
  // written again soon.)
  const uint32_t oldish = age(held.back()) / 2;
  std::vector<int32_t> out(held);
  std::vector<char> going(static_cast<size_t>(nc.top), 0);
  for (int32_t s : held) going[static_cast<size_t>(s)] = 1;
  for (int32_t s : held) {
    if (!nc.meta[static_cast<size_t>(s)].dirty) continue;
    const ncfile& f = nc.files[nc.meta[static_cast<size_t>(s)].owner];
    auto gone = [&](int64_t x) { return x >= 0 && cached(f, x) && going[static_cast<size_t>(f.slot[static_cast<size_t>(x)])] == 1; };
    for (int dir = -1; dir <= 1; dir += 2) {
      if (gone(nc.meta[static_cast<size_t>(s)].blk + dir)) continue;  // not an end of its run
      for (int64_t x = nc.meta[static_cast<size_t>(s)].blk + dir, k = 1; x >= 0 && k < NCRUNBLOCKS && cached(f, x);
           x += dir, ++k) {
        int32_t t = f.slot[static_cast<size_t>(x)];
        if (!nc.meta[static_cast<size_t>(t)].dirty || going[static_cast<size_t>(t)] || age(t) < oldish) break;
        going[static_cast<size_t>(t)] = 2;  // written once
        out.push_back(t);
      }
    }
  }
  int rc = writeback(out);
  for (int32_t s : held) {
    ncfile& f = nc.files[nc.meta[static_cast<size_t>(s)].owner];
    f.slot[static_cast<size_t>(nc.meta[static_cast<size_t>(s)].blk)] = -1;
    nc.meta[static_cast<size_t>(s)].blk = -1;
    nc.meta[static_cast<size_t>(s)].dirty = 0;
    nc.freed.push_back(s);
  }
  nc.live -= go;
  return rc;
}

// A new slot for block b of file fi (its bytes left to the caller); -1
// without memory.
int32_t newslot(int fi, int64_t b) {
  ncfile& f = nc.files[fi];
  int32_t s;
  try {
    if (b >= static_cast<int64_t>(f.slot.size()))
      f.slot.resize(static_cast<size_t>(b) + 1 + static_cast<size_t>(b) / 2, -1);
    if (!nc.freed.empty()) {
      s = nc.freed.back();
      nc.freed.pop_back();
    } else {
      s = nc.top;
      if (s % NCCHUNK == 0 && static_cast<size_t>(s / NCCHUNK) == nc.chunks.size())
        nc.chunks.push_back(bc_bigalloc(static_cast<size_t>(NCCHUNK) * NCBLOCK));
      if (static_cast<size_t>(s) >= nc.meta.size()) {
        size_t n = static_cast<size_t>(s) + NCCHUNK;
        nc.meta.resize(n);
      }
      ++nc.top;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  ++nc.live;
  nc.meta[static_cast<size_t>(s)].blk = b;
  nc.meta[static_cast<size_t>(s)].owner = static_cast<int8_t>(fi);
  nc.meta[static_cast<size_t>(s)].dirty = 0;
  nc.meta[static_cast<size_t>(s)].checked = 0;
  nc.meta[static_cast<size_t>(s)].stamp = ++nc.clock;
  f.slot[static_cast<size_t>(b)] = s;
  return s;
}

// The slot of block b of file fi, read from the file when new; -1 when a
// write-back, a read or an allocation fails.  A miss just after the last
// one of the file in order reads the blocks after b as well, up to the
// first one cached, the file's end or the free slots' end, so that a walk
// through a file costs one read per NCRUNBLOCKS; other misses read b alone.
// With room set the cache makes room first when it is full.
int32_t block(int fi, int64_t b, bool whole, bool room) {
  ncfile& f = nc.files[fi];
  if (cached(f, b)) {
    int32_t s = f.slot[static_cast<size_t>(b)];
    nc.meta[static_cast<size_t>(s)].stamp = ++nc.clock;
    return s;
  }
  if (room && nc.live >= nc.cap && makeroom(nc.cap - 1) != 0) return -1;
  if (whole || b * NCBLOCK >= f.size) {
    int32_t s = newslot(fi, b);
    if (s < 0) return -1;
    std::memset(slotp(s), 0, NCBLOCK);
    return s;
  }
  int64_t n = 1;
  if (b == f.seq)
    while (n < NCRUNBLOCKS && n < nc.cap - nc.live && (b + n) * NCBLOCK < f.size && !cached(f, b + n)) ++n;
  nc.ahead.resize(static_cast<size_t>(NCRUNBLOCKS) * NCBLOCK);
  ++nc.raw;
  int64_t got = fio_rawpread(f.fd, nc.ahead.data(), n * NCBLOCK, b * NCBLOCK);
  if (got < 0) return -1;
  f.seq = b + n;
  // Bytes past the logical end read as zeros (invariant 1).
  int64_t keep = std::min(got, f.size - b * NCBLOCK);
  std::memset(nc.ahead.data() + keep, 0, static_cast<size_t>(n * NCBLOCK - keep));
  int32_t first = -1;
  for (int64_t k = 0; k < n; ++k) {
    int32_t s = newslot(fi, b + k);
    if (s < 0) {
      if (k == 0) return -1;
      break;
    }
    std::memcpy(slotp(s), nc.ahead.data() + k * NCBLOCK, NCBLOCK);
    if (k == 0) first = s;
  }
  return first;
}

int64_t ncread(int fd, void* buf, int64_t n, int64_t off) {
  const int fi = fileof(fd);
  const ncfile& f = nc.files[fi];
  if (off >= f.size) return 0;
  int64_t m = std::min(n, f.size - off);
  unsigned char* out = static_cast<unsigned char*>(buf);
  for (int64_t done = 0; done < m;) {
    int64_t at = off + done, b = at / NCBLOCK, in = at % NCBLOCK;
    int64_t k = std::min<int64_t>(NCBLOCK - in, m - done);
    int32_t s = block(fi, b, false, true);
    if (s < 0) return -1;
    std::memcpy(out + done, slotp(s) + in, static_cast<size_t>(k));
    done += k;
  }
  return m;
}

int64_t ncwrite(int fd, const void* buf, int64_t n, int64_t off) {
  const int fi = fileof(fd);
  const unsigned char* src = static_cast<const unsigned char*>(buf);
  ncfile& f = nc.files[fi];
  // The size grows first, so that a write-back in the middle of this write
  // keeps the blocks it has already filled.
  const int64_t oldsize = f.size;
  f.size = std::max(f.size, off + n);
  for (int64_t done = 0; done < n;) {
    int64_t at = off + done, b = at / NCBLOCK, in = at % NCBLOCK;
    int64_t k = std::min<int64_t>(NCBLOCK - in, n - done);
    // A block written whole, or lying wholly past the old end, needs no read.
    bool whole = k == NCBLOCK || b * NCBLOCK >= oldsize;
    int32_t s = block(fi, b, whole, true);
    if (s < 0) return -1;
    std::memcpy(slotp(s) + in, src + done, static_cast<size_t>(k));
    nc.meta[static_cast<size_t>(s)].dirty = 1;
    nc.meta[static_cast<size_t>(s)].checked = 0;
    done += k;
  }
  return n;
}

const fio_layer layer = {claims, ncread, ncwrite};
}  // namespace

int nc_start(int32_t blocks) {
  nc = ncstate{};
  nc.cap = std::max<int32_t>(1, std::min(blocks, NCMAXBLOCKS));
  nc.on = true;
  fio_setlayer(&layer);
  return 0;
}

void nc_capture(bool on) { nc.capture = nc.on && on; }
int nc_claimed() { return nc.nfiles; }
int nc_flush() { return nc.on ? writeall() : 0; }
int64_t nc_rawcalls() { return nc.raw; }
int32_t nc_held() { return nc.live; }

int nc_stop() {
  if (!nc.on) return 0;
  int rc = writeall();
  fio_setlayer(nullptr);
  nc = ncstate{};
  return rc;
}

int nc_fileof(int fd) { return nc.on ? fileof(fd) : -1; }
int64_t nc_size(int fi) { return nc.files[fi].size; }

int nc_reserve() {
  if (nc.live + NCRESERVE <= nc.cap) return 0;
  return makeroom(std::max<int32_t>(0, nc.cap - NCRESERVE));
}

unsigned char* nc_get(int fi, int64_t b, char** checked) {
  int32_t s = block(fi, b, false, false);
  if (s < 0) return nullptr;
  *checked = &nc.meta[static_cast<size_t>(s)].checked;
  return slotp(s);
}

void nc_wrote(int fi, int64_t b, int count) {
  ncfile& f = nc.files[fi];
  f.size = std::max(f.size, b * NCBLOCK + count);
  int32_t s = f.slot[static_cast<size_t>(b)];
  nc.meta[static_cast<size_t>(s)].dirty = 1;
}

const unsigned char* nc_peek(int fi, int64_t b) {
  const ncfile& f = nc.files[fi];
  return cached(f, b) ? slotp(f.slot[static_cast<size_t>(b)]) : nullptr;
}

void nc_prefetch(int fi, int64_t b) {
  const ncfile& f = nc.files[fi];
  if (!cached(f, b)) return;
  const int32_t s = f.slot[static_cast<size_t>(b)];
  __builtin_prefetch(&nc.meta[static_cast<size_t>(s)]);
  const unsigned char* p = slotp(s);
  for (int k = 0; k < NCBLOCK; k += 64) __builtin_prefetch(p + k);
}

void nc_prefetchmap(int fi, int64_t b) {
  const ncfile& f = nc.files[fi];
  if (b >= 0 && b < static_cast<int64_t>(f.slot.size())) __builtin_prefetch(&f.slot[static_cast<size_t>(b)]);
}

int64_t nc_rawread(int fi, void* buf, int64_t n, int64_t off) {
  ++nc.raw;
  return fio_rawpread(nc.files[fi].fd, buf, n, off);
}
