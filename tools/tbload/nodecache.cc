// The index-block cache of the loader's run (see nodecache.h).
#include "tools/tbload/nodecache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "support/fileio.h"

namespace {
constexpr int NCMAXFD = 8;  // descriptors claimed at most: the open index files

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
  std::vector<unsigned char> data;
  std::vector<int64_t> blk;
  std::vector<int8_t> owner;  // file index per slot
  std::vector<char> dirty;
  int64_t raw = 0;
  int lastfd = -1, lastfile = -1;  // one-entry memo of l_claims
} nc;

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
  for (size_t i = 0; i < order.size();) {
    const int fi = nc.owner[static_cast<size_t>(order[i])];
    const ncfile& f = nc.files[fi];
    const int64_t first = nc.blk[static_cast<size_t>(order[i])];
    size_t n = 0;
    while (i + n < order.size() && n < static_cast<size_t>(NCRUNBLOCKS) &&
           nc.owner[static_cast<size_t>(order[i + n])] == fi &&
           nc.blk[static_cast<size_t>(order[i + n])] == first + static_cast<int64_t>(n)) {
      std::memcpy(&run[n * NCBLOCK], &nc.data[static_cast<size_t>(order[i + n]) * NCBLOCK], NCBLOCK);
      ++n;
    }
    int64_t off = first * NCBLOCK;
    int64_t len = std::min<int64_t>(static_cast<int64_t>(n) * NCBLOCK, f.size - off);
    ++nc.raw;
    if (len > 0 && fio_rawpwrite(f.fd, run.data(), len, off) != len) rc = -1;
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

// The slot of block b of file fi, read from the file when new; null when a
// write-back or read fails.
unsigned char* block(int fi, int64_t b, bool whole) {
  ncfile& f = nc.files[fi];
  if (b < static_cast<int64_t>(f.slot.size()) && f.slot[static_cast<size_t>(b)] >= 0)
    return &nc.data[static_cast<size_t>(f.slot[static_cast<size_t>(b)]) * NCBLOCK];
  if (nc.used == nc.cap && drop() != 0) return nullptr;
  int32_t s = nc.used++;
  unsigned char* p = &nc.data[static_cast<size_t>(s) * NCBLOCK];
  std::memset(p, 0, NCBLOCK);
  if (!whole && b * NCBLOCK < f.size) {
    ++nc.raw;
    if (fio_rawpread(f.fd, p, NCBLOCK, b * NCBLOCK) < 0) {
      --nc.used;
      return nullptr;
    }
  }
  nc.blk[static_cast<size_t>(s)] = b;
  nc.owner[static_cast<size_t>(s)] = static_cast<int8_t>(fi);
  nc.dirty[static_cast<size_t>(s)] = 0;
  if (b >= static_cast<int64_t>(f.slot.size())) {
    try {
      f.slot.resize(static_cast<size_t>(b) + 1 + static_cast<size_t>(b) / 2, -1);
    } catch (const std::bad_alloc&) {
      --nc.used;
      return nullptr;
    }
  }
  f.slot[static_cast<size_t>(b)] = s;
  return p;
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
    nc.data.assign(static_cast<size_t>(blocks) * NCBLOCK, 0);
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
