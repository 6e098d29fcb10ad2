// The index-block cache of the loader's run (see nodecache.h).
#include "tools/tbload/nodecache.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "support/fileio.h"

namespace {
constexpr int NCMAXFD = 8;  // descriptors claimed at most: the open index files
constexpr int32_t NCCHUNK = 1024;  // blocks allocated together as the cache grows (512 KB)

struct ncfile {
  int fd = -1;
  int64_t size = 0;  // logical size in bytes
  std::vector<int32_t> slot;  // per block: its cache slot, -1 none
};

struct ncstate {
  bool on = false;
  bool capture = false;
  int nfiles = 0;
  ncfile files[NCMAXFD];
  int32_t cap = 0, used = 0;
  // Slot s lives in chunk s / NCCHUNK: memory is taken as blocks arrive,
  // up to cap, so that a small load holds only what it touched.
  std::vector<std::unique_ptr<unsigned char[]>> chunks;
  std::vector<unsigned char> ahead;  // one read of neighbouring blocks
  std::vector<int64_t> blk;
  std::vector<int8_t> owner;  // file index per slot
  std::vector<char> dirty;
  int64_t raw = 0;
  int lastfd = -1, lastfile = -1;  // one-entry memo of l_claims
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
  f.fd = fd;
  f.size = size;
  f.slot.clear();
  ++nc.nfiles;
  nc.capture = false;
  nc.lastfd = -1;
  return true;
}

// Write the dirty blocks back in runs of neighbours; 0 or -1.
int writeback() {
  std::vector<int32_t> order;
  for (int32_t s = 0; s < nc.used; ++s)
    if (nc.dirty[static_cast<size_t>(s)]) order.push_back(s);
  std::sort(order.begin(), order.end(), [](int32_t a, int32_t b) {
    return nc.owner[static_cast<size_t>(a)] != nc.owner[static_cast<size_t>(b)]
               ? nc.owner[static_cast<size_t>(a)] < nc.owner[static_cast<size_t>(b)]
               : nc.blk[static_cast<size_t>(a)] < nc.blk[static_cast<size_t>(b)];
  });
  std::vector<unsigned char> run(static_cast<size_t>(NCRUNBLOCKS) * NCBLOCK);
  int rc = 0;
  int64_t since = 0;  // bytes written since the last sync
  for (size_t i = 0; i < order.size();) {
    const int fi = nc.owner[static_cast<size_t>(order[i])];
    const ncfile& f = nc.files[fi];
    const int64_t first = nc.blk[static_cast<size_t>(order[i])];
    size_t n = 0;
    while (i + n < order.size() && n < static_cast<size_t>(NCRUNBLOCKS) &&
           nc.owner[static_cast<size_t>(order[i + n])] == fi &&
           nc.blk[static_cast<size_t>(order[i + n])] == first + static_cast<int64_t>(n)) {
      std::memcpy(&run[n * NCBLOCK], slotp(order[i + n]), NCBLOCK);
      ++n;
    }
    int64_t off = first * NCBLOCK;
    int64_t len = std::min<int64_t>(static_cast<int64_t>(n) * NCBLOCK, f.size - off);
    ++nc.raw;
    if (len > 0 && fio_rawpwrite(f.fd, run.data(), len, off) != len) rc = -1;
    if (len > 0 && (since += len) >= NCSYNCBYTES) {
      if (fio_sync(f.fd) != 0) rc = -1;
      since = 0;
    }
    for (size_t k = 0; k < n; ++k) nc.dirty[static_cast<size_t>(order[i + k])] = 0;
    i += n;
  }
  return rc;
}

// Forget every block (after writing the dirty ones back).
int drop() {
  int rc = writeback();
  for (int i = 0; i < nc.nfiles; ++i) nc.files[i].slot.clear();
  nc.used = 0;
  return rc;
}

bool cached(const ncfile& f, int64_t b) {
  return b < static_cast<int64_t>(f.slot.size()) && f.slot[static_cast<size_t>(b)] >= 0;
}

// A new slot for block b of file fi (its bytes left to the caller); -1
// without memory.
int32_t newslot(int fi, int64_t b) {
  ncfile& f = nc.files[fi];
  int32_t s = nc.used;
  try {
    if (s % NCCHUNK == 0 && static_cast<size_t>(s / NCCHUNK) == nc.chunks.size())
      nc.chunks.push_back(std::make_unique<unsigned char[]>(static_cast<size_t>(NCCHUNK) * NCBLOCK));
    if (b >= static_cast<int64_t>(f.slot.size()))
      f.slot.resize(static_cast<size_t>(b) + 1 + static_cast<size_t>(b) / 2, -1);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  ++nc.used;
  nc.blk[static_cast<size_t>(s)] = b;
  nc.owner[static_cast<size_t>(s)] = static_cast<int8_t>(fi);
  nc.dirty[static_cast<size_t>(s)] = 0;
  f.slot[static_cast<size_t>(b)] = s;
  return s;
}

// The slot of block b of file fi, read from the file when new; null when a
// write-back, a read or an allocation fails.  A read takes the blocks after
// b as well, up to the first one cached, the file's end or a free slot's
// lack, so that a walk through a file costs one read per NCRUNBLOCKS.
unsigned char* block(int fi, int64_t b, bool whole) {
  ncfile& f = nc.files[fi];
  if (cached(f, b)) return slotp(f.slot[static_cast<size_t>(b)]);
  if (nc.used == nc.cap && drop() != 0) return nullptr;
  if (whole || b * NCBLOCK >= f.size) {
    int32_t s = newslot(fi, b);
    if (s < 0) return nullptr;
    std::memset(slotp(s), 0, NCBLOCK);
    return slotp(s);
  }
  int64_t n = 1;
  while (n < NCRUNBLOCKS && n < nc.cap - nc.used && (b + n) * NCBLOCK < f.size && !cached(f, b + n)) ++n;
  nc.ahead.resize(static_cast<size_t>(NCRUNBLOCKS) * NCBLOCK);
  ++nc.raw;
  int64_t got = fio_rawpread(f.fd, nc.ahead.data(), n * NCBLOCK, b * NCBLOCK);
  if (got < 0) return nullptr;
  std::memset(nc.ahead.data() + got, 0, static_cast<size_t>(n * NCBLOCK - got));
  int32_t first = -1;
  for (int64_t k = 0; k < n; ++k) {
    int32_t s = newslot(fi, b + k);
    if (s < 0) {
      if (k == 0) return nullptr;
      break;
    }
    std::memcpy(slotp(s), nc.ahead.data() + k * NCBLOCK, NCBLOCK);
    if (k == 0) first = s;
  }
  return slotp(first);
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
    unsigned char* p = block(fi, b, false);
    if (p == nullptr) return -1;
    std::memcpy(out + done, p + in, static_cast<size_t>(k));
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
    unsigned char* p = block(fi, b, whole);
    if (p == nullptr) return -1;
    std::memcpy(p + in, src + done, static_cast<size_t>(k));
    nc.dirty[static_cast<size_t>(f.slot[static_cast<size_t>(b)])] = 1;
    done += k;
  }
  return n;
}

const fio_layer layer = {claims, ncread, ncwrite};
}  // namespace

int nc_start(int32_t blocks) {
  nc = ncstate{};
  try {
    nc.blk.assign(static_cast<size_t>(blocks), 0);
    nc.owner.assign(static_cast<size_t>(blocks), 0);
    nc.dirty.assign(static_cast<size_t>(blocks), 0);
  } catch (const std::bad_alloc&) {
    nc = ncstate{};
    return -1;
  }
  nc.cap = blocks;
  nc.on = true;
  fio_setlayer(&layer);
  return 0;
}

void nc_capture(bool on) { nc.capture = nc.on && on; }
int nc_claimed() { return nc.nfiles; }
int nc_flush() { return nc.on ? writeback() : 0; }
int64_t nc_rawcalls() { return nc.raw; }

int nc_stop() {
  if (!nc.on) return 0;
  int rc = writeback();
  fio_setlayer(nullptr);
  nc = ncstate{};
  return rc;
}
