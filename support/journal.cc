// The rollback journal (support/journal.h): the unit's state, the hooks
// under the descriptor interface that hold a unit's writes to journaled
// files and record old blocks, the groups in which both reach the disk, the
// end of a unit, and the rollback shared by jrollback and jrecover.
//
// Within a unit a journaled file has a logical image: its disk content,
// cut at jf_cut, held blocks (jf_map) laid over it, jf_lsize long.  A
// group (jflush) writes the new journal records and syncs the journal,
// then brings the file to the image.  A held block is dirty until a group
// writes it, then clean: a clean block (its disk content) stays in memory
// for the reads and writes that follow, until its slot is taken for
// another block, or the group came from a sync of a journaled file (the
// caller bounds what it leaves held).  Invariants:
//  5. Every held block below jf_orig was recorded in the journal (or in
//     U.pend) when it was first held, from its disk bytes, which no group
//     had written yet (a cut records the blocks it cuts first).
//  6. Reads, sizes and writes of a journaled file see the image, through
//     any descriptor of the file.
//  7. U.nheld counts the dirty slots; no more than U.heldmax slots exist.
#include "support/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "include/le.h"
#include "support/fileio.h"

namespace {
constexpr char JMAGIC[8] = {'K', 'A', 'L', 'D', 'O', 'J', 'N', 'L'};
constexpr int32_t JVERSION = 2;         // written; 1 is read as well
constexpr int32_t JZEROSVERSION = 2;    // the first version with 'Z' records
constexpr int JZEROPAY = 4;             // payload bytes of a 'Z' record
constexpr int64_t JZEROWRITE = 64 * 1024;  // zeros written at once at rollback
constexpr int64_t JREADWIN = 1 << 20;   // bytes of the journal read at once at rollback
constexpr int64_t JHELDMAX = 106496;    // blocks held, dirty or clean (52 MB)
constexpr size_t JPENDMAX = 256 * 1024; // record bytes gathered before they go to the journal
constexpr int64_t JRUNBLOCKS = 128;     // held blocks joined into one write
constexpr int64_t JCHUNK = 4096;        // slots allocated together (2 MB)
constexpr size_t JLARGEPAGE = 2 << 20;  // a large page of the processor
constexpr size_t JSMALLCHUNKS = 2;      // chunks of small pages before large ones
constexpr int64_t JKEEPREAD = 2;        // reads of at most this many blocks are kept
constexpr int64_t JWINDOW = 8;          // blocks read together into the pool
constexpr int JFDMEMO = 64;             // descriptors whose file fileof remembers
constexpr int64_t JLEARN = 4096;        // window blocks brought to a file before their use is judged
constexpr int64_t JMAPPAGE = 1024;      // slot numbers in a page of the block map (4 KB)
constexpr int64_t JMAPFAR = int64_t(1) << 26;  // blocks from here on mapped by hash

// CRC-32 (reflected, polynomial 0xEDB88320), sixteen bytes a step:
// t[k][b] is the CRC of byte b followed by k zero bytes.
constexpr int CRCSTEP = 16;
uint32_t crctab[CRCSTEP][256];

uint32_t crc32(uint32_t seed, const unsigned char* p, size_t n) {
  if (crctab[0][1] == 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      crctab[0][i] = c;
    }
    for (int k = 1; k < CRCSTEP; ++k)
      for (int i = 0; i < 256; ++i) crctab[k][i] = crctab[0][crctab[k - 1][i] & 0xFF] ^ (crctab[k - 1][i] >> 8);
  }
  auto word = [](const unsigned char* q) {
    return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  };
  uint32_t c = ~seed;
  for (; n >= CRCSTEP; p += CRCSTEP, n -= CRCSTEP) {
    uint32_t a = c ^ word(p), b = word(p + 4), d = word(p + 8), e = word(p + 12);
    c = crctab[15][a & 0xFF] ^ crctab[14][(a >> 8) & 0xFF] ^ crctab[13][(a >> 16) & 0xFF] ^ crctab[12][a >> 24] ^
        crctab[11][b & 0xFF] ^ crctab[10][(b >> 8) & 0xFF] ^ crctab[9][(b >> 16) & 0xFF] ^ crctab[8][b >> 24] ^
        crctab[7][d & 0xFF] ^ crctab[6][(d >> 8) & 0xFF] ^ crctab[5][(d >> 16) & 0xFF] ^ crctab[4][d >> 24] ^
        crctab[3][e & 0xFF] ^ crctab[2][(e >> 8) & 0xFF] ^ crctab[1][(e >> 16) & 0xFF] ^ crctab[0][e >> 24];
  }
  for (; n > 0; ++p, --n) c = crctab[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

// Block number -> slot: a table of pages of JMAPPAGE slot numbers each,
// a page made when a block in its range is first held, so that a lookup
// is two loads and the map costs 4 bytes a block of the file's reached
// ranges.  Blocks beyond JMAPFAR (files larger than 32 GB) go to a hash
// table instead, so that a far offset does not size the page table.
class blockmap {
 public:
  int32_t find(int64_t b) const {
    if (n_ == 0) return -1;
    if (b < JMAPFAR) {
      size_t p = static_cast<size_t>(b / JMAPPAGE);
      if (p >= pages_.size() || !pages_[p]) return -1;
      return pages_[p][b % JMAPPAGE];
    }
    auto it = far_.find(b);
    return it == far_.end() ? -1 : it->second;
  }
  // false without memory (nothing changed)
  bool insert(int64_t b, int32_t v) {
    try {
      if (b >= JMAPFAR) {
        if (far_.insert_or_assign(b, v).second) ++n_;
        return true;
      }
      size_t p = static_cast<size_t>(b / JMAPPAGE);
      if (p >= pages_.size()) pages_.resize(p + 1);
      if (!pages_[p]) {
        pages_[p].reset(new int32_t[JMAPPAGE]);
        std::fill_n(pages_[p].get(), JMAPPAGE, -1);
      }
      int32_t& e = pages_[p][b % JMAPPAGE];
      if (e < 0) ++n_;
      e = v;
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  void erase(int64_t b) {
    if (n_ == 0) return;
    if (b >= JMAPFAR) {
      n_ -= far_.erase(b);
      return;
    }
    size_t p = static_cast<size_t>(b / JMAPPAGE);
    if (p >= pages_.size() || !pages_[p]) return;
    int32_t& e = pages_[p][b % JMAPPAGE];
    if (e >= 0) --n_;
    e = -1;
  }
  bool empty() const { return n_ == 0; }
  // Calls f(block, slot) for every held block in block order; false
  // without memory for the far blocks' order (nothing visited then).
  template <class F>
  bool each(F f) const {
    std::vector<std::pair<int64_t, int32_t>> far;
    try {
      far.assign(far_.begin(), far_.end());
    } catch (const std::bad_alloc&) {
      return false;
    }
    std::sort(far.begin(), far.end());
    for (size_t p = 0; p < pages_.size(); ++p) {
      if (!pages_[p]) continue;
      for (int64_t k = 0; k < JMAPPAGE; ++k)
        if (pages_[p][k] >= 0) f(static_cast<int64_t>(p) * JMAPPAGE + k, pages_[p][k]);
    }
    for (const auto& e : far) f(e.first, e.second);
    return true;
  }

 private:
  std::vector<std::unique_ptr<int32_t[]>> pages_;
  std::unordered_map<int64_t, int32_t> far_;
  size_t n_ = 0;
};

// A journaled file of the unit.
struct jfile {
  std::string jf_name;           // in the database's directory
  dev_t jf_dev = 0;
  ino_t jf_ino = 0;
  bool jf_new = false;           // absent when the unit began
  int16_t jf_id = -1;            // file number once its 'F' record is made
  int64_t jf_orig = 0;           // size at its first write in the unit; -1 new
  int64_t jf_disk = 0;           // size on disk
  int64_t jf_cut = 0;            // disk bytes from here on are cut off
  int64_t jf_lsize = 0;          // size of the image
  int jf_wfd = -1;               // descriptor of the groups' writes
  std::vector<uint64_t> jf_done; // blocks below jf_orig already recorded
  blockmap jf_map;               // held blocks: block -> slot in U.held
  int64_t jf_ndirty = 0;         // of them, dirty
  int64_t jf_changes = 0;        // writes and cuts in the unit (jstamp)
  int64_t jf_extras = 0;         // blocks a window brought besides those read
  int64_t jf_hits = 0;           // of them, asked for later
  bool jf_sized = false;         // jf_disk, jf_cut, jf_lsize are set
};

// What a slot of U.held holds, in one word: the block (bits 0-41) and its
// file's index in U.files plus one (bits 42-61, 0 a free slot).  Whether
// the slot is dirty, and whether it was used since the search for a slot
// last passed, are bits of U.dirtybits and U.refbits, which the hooks test
// and set without reaching the slots' table.
constexpr int64_t JMAXBLOCK = int64_t(1) << 42;  // blocks of a file that can be held (2 PB)
constexpr int32_t JMAXFILES = (1 << 20) - 1;     // files whose blocks can be held
class slotuse {
 public:
  slotuse() = default;
  slotuse(int32_t file, int64_t block) : w_(static_cast<uint64_t>(block) | static_cast<uint64_t>(file + 1) << 42) {}
  int32_t su_file() const { return static_cast<int32_t>((w_ >> 42) & JMAXFILES) - 1; }  // -1 free
  int64_t su_block() const { return static_cast<int64_t>(w_ & (JMAXBLOCK - 1)); }

 private:
  uint64_t w_ = 0;
};

// The slots' memory, JCHUNK slots at a time, mapped straight from the
// system (no allocator's header page beside each chunk, and given back
// whole at the unit's end).
struct chunkfree {
  size_t n = 0;
  void operator()(unsigned char* p) const { ::munmap(p, n); }
};
using chunkptr = std::unique_ptr<unsigned char[], chunkfree>;

// A whole chunk past the first JSMALLCHUNKS is one large page where the
// system offers them (one fault instead of 512 as a big pool fills; a
// unit that holds little keeps small pages, taken as they are touched):
// mapped with room to align it, the room given back.
chunkptr mapchunk(size_t n, bool first) {
  bool large = n == JLARGEPAGE && !first;
  size_t len = large ? n + JLARGEPAGE : n;
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  unsigned char* at = static_cast<unsigned char*>(p);
  if (large) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    size_t head = (JLARGEPAGE - a % JLARGEPAGE) % JLARGEPAGE;
    if (head > 0) ::munmap(p, head);
    ::munmap(at + head + n, JLARGEPAGE - head);
    at += head;
    ::madvise(at, n, MADV_HUGEPAGE);  // a hint: without it the chunk has small pages
  }
  return chunkptr(at, chunkfree{n});
}

struct unit {
  int depth = 0;
  std::string dir, base, jpath;
  int jfd = -1;
  bool dirsynced = false;
  bool broken = false;            // a group failed: the unit cannot go on
  bool busy = false;              // inside a hook: calls reach the files
  bool pending = false;           // some image differs from its disk content
  bool keepreads = false;         // short reads go through the pool (jkeepreads)
  uint32_t nonce = 0;
  int64_t jsize = 0;              // bytes in the journal file
  int64_t jsynced = 0;            // of them, bytes synced
  int64_t serial = 0;             // number of the unit in this process (junit)
  int16_t nextid = 0;
  std::vector<unsigned char> pend;  // records not yet written
  size_t lastz = SIZE_MAX;          // offset in pend of its last record when that is a 'Z'
  int16_t lastzid = -1;             // of that record: its file
  int64_t lastzend = 0;             // and the block after its last
  std::vector<chunkptr> held;       // JCHUNK slots of JBLOCK bytes each
  std::vector<slotuse> uses;        // per slot
  std::vector<uint64_t> dirtybits;  // per slot: dirty
  std::vector<uint64_t> refbits;    // per slot: used since the hand passed
  std::vector<uint64_t> extrabits;  // per slot: brought by a window, not yet asked for
  std::vector<int32_t> freeslots;
  size_t hand = 0;                  // where the search for a clean slot goes on
  int64_t nheld = 0;                // dirty slots
  int64_t heldmax = JHELDMAX;
  std::vector<jfile> files;
  std::vector<std::pair<dev_t, ino_t>> others;  // written files not journaled
  // What fileof found for a descriptor below JFDMEMO: the file's index in
  // files (-1 none), good while fio_identgen(fd) is gen.
  struct fdmemo {
    uint64_t gen = 0;
    int32_t file = -1;
  };
  fdmemo memo[JFDMEMO];
  jstats st;
};
unit U;

bool isdirty(size_t s) { return (U.dirtybits[s / 64] >> (s % 64)) & 1; }
bool isref(size_t s) { return (U.refbits[s / 64] >> (s % 64)) & 1; }
bool isextra(size_t s) { return (U.extrabits[s / 64] >> (s % 64)) & 1; }
void setbit(std::vector<uint64_t>& v, size_t s, bool on) {
  uint64_t m = uint64_t(1) << (s % 64);
  v[s / 64] = on ? v[s / 64] | m : v[s / 64] & ~m;
}
// Slot s of f asked for by a read or a write: a window's block counts as
// a hit of f's windows.
void asked(jfile& f, size_t s) {
  if (!isextra(s)) return;
  setbit(U.extrabits, s, false);
  ++f.jf_hits;
}
int64_t units = 0;  // units begun in this process

std::string dirof(const std::string& path) {
  size_t s = path.rfind('/');
  if (s == std::string::npos) return ".";
  return s == 0 ? "/" : path.substr(0, s);
}

std::string baseof(const std::string& path) {
  size_t s = path.rfind('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

// Names journaled beside the database base: itself, field.idx,
// bt<digits>.idx.
bool journaled(const std::string& name, const std::string& base = U.base) {
  if (name == base || name == "field.idx") return true;
  if (name.size() < 9 || name.compare(0, 2, "bt") != 0 ||
      name.compare(name.size() - 4, 4, ".idx") != 0)
    return false;
  for (size_t i = 2; i + 4 < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

int syncdir(const std::string& dir) {
  int fd = fio_open(dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return -1;
  int r = fio_sync(fd);
  int saved = errno;
  fio_close(fd);
  errno = saved;
  return r;
}

// Adds the directory's journaled files not yet known; those found after
// the unit began are new to it.
int scandir(bool atbegin) {
  DIR* d = ::opendir(U.dir.c_str());
  if (d == nullptr) return -1;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!journaled(name)) continue;
    struct stat st;
    if (::stat((U.dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    bool known = false;
    for (const jfile& f : U.files)
      if (f.jf_dev == st.st_dev && f.jf_ino == st.st_ino) known = true;
    if (known) continue;
    jfile f;
    f.jf_name = name;
    f.jf_dev = st.st_dev;
    f.jf_ino = st.st_ino;
    f.jf_new = !atbegin;
    U.files.push_back(std::move(f));
  }
  ::closedir(d);
  return 0;
}

// The index in U.files of the journaled file behind fd, or -1.
int32_t lookup(int fd) {
  uint64_t dev, ino;
  if (fio_ident(fd, &dev, &ino) != 0) return -1;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < U.files.size(); ++i)
      if (U.files[i].jf_dev == dev && U.files[i].jf_ino == ino) return static_cast<int32_t>(i);
    for (const auto& o : U.others)
      if (o.first == dev && o.second == ino) return -1;
    if (pass == 0) scandir(false);
  }
  U.others.emplace_back(static_cast<dev_t>(dev), static_cast<ino_t>(ino));
  return -1;
}

// The journaled file behind fd, or null; asked at every hook, so what
// was found for a descriptor is remembered while it names the same file.
jfile* fileof(int fd) {
  if (fd == U.jfd) return nullptr;
  bool memo = fd >= 0 && fd < JFDMEMO;
  if (memo) {
    uint64_t g = fio_identgen(fd);
    if (g != 0 && U.memo[fd].gen == g) return U.memo[fd].file >= 0 ? &U.files[static_cast<size_t>(U.memo[fd].file)] : nullptr;
  }
  int32_t i = lookup(fd);
  if (memo) U.memo[fd] = unit::fdmemo{fio_identgen(fd), i};
  return i >= 0 ? &U.files[static_cast<size_t>(i)] : nullptr;
}

int addrec(char kind, int16_t id, int64_t value, const void* payload, int32_t len) {
  if (fio_allocfails()) return -1;
  try {
    size_t at = U.pend.size();
    // Room for a spill's worth at once, so that it never doubles past it.
    if (U.pend.capacity() == 0) U.pend.reserve(JPENDMAX + JHDRSIZE + JRECHEAD + JBLOCK + 4);
    U.pend.resize(at + JRECHEAD + static_cast<size_t>(len) + 4);
    unsigned char* p = U.pend.data() + at;
    p[0] = static_cast<unsigned char>(kind);
    p[1] = 0;
    putw16(p + 2, id);
    putl32(p + 4, static_cast<int32_t>(value & 0xFFFFFFFF));
    putl32(p + 8, static_cast<int32_t>(value >> 32));
    putw16(p + 12, static_cast<int16_t>(len));
    if (len > 0) std::memcpy(p + JRECHEAD, payload, static_cast<size_t>(len));
    putl32(p + JRECHEAD + len, static_cast<int32_t>(crc32(U.nonce, p, JRECHEAD + static_cast<size_t>(len))));
    U.lastz = kind == 'Z' ? at : SIZE_MAX;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  return 0;
}

// The file's 'F' record and image, at its first change in the unit.
int touch(jfile& f, int fd) {
  if (f.jf_id >= 0) return 0;
  int64_t disk = fio_size(fd);  // the disk's: the hooks pass while busy
  if (disk < 0) return -1;
  int64_t orig = f.jf_new ? -1 : disk;
  if (addrec('F', U.nextid, orig, f.jf_name.data(), static_cast<int32_t>(f.jf_name.size())) != 0)
    return -1;
  f.jf_id = U.nextid++;
  f.jf_orig = orig;
  f.jf_disk = f.jf_cut = f.jf_lsize = disk;
  f.jf_sized = true;
  if (orig > 0) f.jf_done.assign(static_cast<size_t>((orig + JBLOCK - 1) / JBLOCK + 63) / 64, 0);
  return 0;
}

bool isdone(const jfile& f, int64_t b) {
  return b * JBLOCK < f.jf_orig && ((f.jf_done[static_cast<size_t>(b / 64)] >> (b % 64)) & 1);
}
void setdone(jfile& f, int64_t b) { f.jf_done[static_cast<size_t>(b / 64)] |= uint64_t(1) << (b % 64); }

const unsigned char zeroblock[JBLOCK] = {};

// The record of block b of f, whose old bytes are p[0, len): a block of
// zeros (a file made at its full size and not yet filled) joins the 'Z'
// record just before it when that ends at b, else starts one, so that such
// a file costs its journal a few bytes instead of its size.
int addblock(jfile& f, int64_t b, const unsigned char* p, int32_t len) {
  if ((len >= 8 && getl32(p) != 0) || std::memcmp(p, zeroblock, static_cast<size_t>(len)) != 0) {
    if (addrec('B', f.jf_id, b, p, len) != 0) return -1;
  } else if (U.lastz != SIZE_MAX && U.lastzid == f.jf_id && U.lastzend == b &&
             getl32(U.pend.data() + U.lastz + JRECHEAD) < INT32_MAX) {
    unsigned char* z = U.pend.data() + U.lastz;
    putl32(z + JRECHEAD, getl32(z + JRECHEAD) + 1);
    putl32(z + JRECHEAD + JZEROPAY, static_cast<int32_t>(crc32(U.nonce, z, JRECHEAD + JZEROPAY)));
    U.lastzend = b + 1;
  } else {
    unsigned char one[JZEROPAY];
    putl32(one, 1);
    if (addrec('Z', f.jf_id, b, one, JZEROPAY) != 0) return -1;
    U.lastzid = f.jf_id;
    U.lastzend = b + 1;
  }
  setdone(f, b);
  ++U.st.js_blocks;
  return 0;
}

// Reads disk bytes [from, to) into p, zeros where the disk has none (past
// its end or its cut).  0 or -1.
int diskread(jfile& f, int fd, unsigned char* p, int64_t from, int64_t to) {
  int64_t lim = std::min(to, std::min(f.jf_disk, f.jf_cut));
  int64_t got = 0;
  if (lim > from) {
    got = fio_rawpread(fd, p, lim - from, from);
    if (got < 0) return -1;
  }
  if (got < to - from) std::memset(p + got, 0, static_cast<size_t>(to - from - got));
  return 0;
}

int spill();

// Records blocks [b, last] not yet in the journal from their disk bytes.
int record(jfile& f, int fd, int64_t b, int64_t last) {
  std::vector<unsigned char> buf;
  while (b <= last && b * JBLOCK < f.jf_orig) {
    if (isdone(f, b)) { ++b; continue; }
    int64_t r = b;
    while (r + 1 <= last && (r + 1) * JBLOCK < f.jf_orig && !isdone(f, r + 1)) ++r;
    int64_t from = b * JBLOCK, to = std::min((r + 1) * JBLOCK, f.jf_orig);
    try {
      buf.resize(static_cast<size_t>(to - from));
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return -1;
    }
    if (diskread(f, fd, buf.data(), from, to) != 0) return -1;
    for (int64_t k = b; k <= r; ++k) {
      int64_t at = (k - b) * JBLOCK;
      int32_t len = static_cast<int32_t>(std::min<int64_t>(JBLOCK, to - from - at));
      if (addblock(f, k, buf.data() + at, len) != 0) return -1;
    }
    b = r + 1;
  }
  return spill();
}

// Records block b (below the old end, not yet recorded) from p, its disk
// bytes as diskread gives them.
int recorded(jfile& f, int64_t b, const unsigned char* p) {
  int32_t len = static_cast<int32_t>(std::min<int64_t>(JBLOCK, f.jf_orig - b * JBLOCK));
  if (addblock(f, b, p, len) != 0) return -1;
  return spill();
}

unsigned char* slot(int64_t s) { return U.held[static_cast<size_t>(s / JCHUNK)].get() + s % JCHUNK * JBLOCK; }

// The pending records appended to the journal, not yet synced (the
// journal made, with its header, at the first of them).  On failure they
// stay pending and the journal's size is unchanged.
int writerecords() {
  if (U.pend.empty()) return 0;
  if (U.jfd < 0) {
    struct stat st;
    int mode = ::stat((U.dir + "/" + U.base).c_str(), &st) == 0 ? (st.st_mode & 0666) : 0644;
    U.jfd = fio_open(U.jpath.c_str(), O_RDWR | O_CREAT | O_TRUNC, mode);
    if (U.jfd < 0) return -1;
    unsigned char h[JHDRSIZE] = {};
    std::memcpy(h, JMAGIC, 8);
    putl32(h + 8, JVERSION);
    putl32(h + 12, static_cast<int32_t>(U.nonce));
    putl32(h + 20, static_cast<int32_t>(crc32(0, h, 20)));
    U.pend.insert(U.pend.begin(), h, h + JHDRSIZE);
    if (U.lastz != SIZE_MAX) U.lastz += JHDRSIZE;
  }
  int64_t n = static_cast<int64_t>(U.pend.size());
  if (fio_rawpwrite(U.jfd, U.pend.data(), n, U.jsize) != n) return -1;
  fio_writeback(U.jfd, U.jsize, n);  // on its way to the disk before the group's sync
  U.jsize += n;
  U.st.js_bytes = U.jsize;
  U.pend.clear();
  U.lastz = SIZE_MAX;
  return 0;
}

// Records gathered beyond JPENDMAX go to the journal ahead of their group,
// so that a group's old blocks are not all held in memory at once.
int spill() { return U.pend.size() >= JPENDMAX ? writerecords() : 0; }

// Invariant 1: the pending records written and the journal synced (with
// its directory entry at the first group).
int putrecords() {
  if (writerecords() != 0) return -1;
  if (U.jsize == U.jsynced) return 0;
  if (fio_sync(U.jfd) != 0) return -1;
  U.jsynced = U.jsize;
  ++U.st.js_syncs;
  if (!U.dirsynced) {
    if (syncdir(U.dir) != 0) return -1;
    U.dirsynced = true;
  }
  return 0;
}

bool changed(const jfile& f) { return f.jf_ndirty > 0 || f.jf_cut < f.jf_disk || f.jf_lsize != f.jf_disk; }

// Brings file number fi to its image; its dirty blocks become clean.
int putfile(int32_t fi) {
  jfile& f = U.files[static_cast<size_t>(fi)];
  if (!changed(f)) return 0;
  if (f.jf_wfd < 0) {
    f.jf_wfd = fio_open((U.dir + "/" + f.jf_name).c_str(), O_RDWR, 0);
    if (f.jf_wfd < 0) return -1;
  }
  if (f.jf_cut < f.jf_disk) {
    if (fio_truncate(f.jf_wfd, f.jf_cut) != 0) return -1;
    f.jf_disk = f.jf_cut;
  }
  // The dirty blocks in block order (as the block map has them: no list
  // made and sorted), a run of neighbouring ones in one write straight
  // from their slots.
  int32_t runslots[JRUNBLOCKS];
  const unsigned char* parts[JRUNBLOCKS];
  int64_t lens[JRUNBLOCKS];
  int64_t runstart = 0, runlen = 0;
  int err = 0;
  auto putrun = [&]() {
    if (runlen == 0 || err != 0) return;
    int64_t off = runstart * JBLOCK;
    int64_t len = std::min(runlen * JBLOCK, f.jf_lsize - off);
    if (len > 0) {
      int cnt = 0;
      for (int64_t k = 0; k < runlen && k * JBLOCK < len; ++k) {
        parts[cnt] = slot(runslots[k]);
        lens[cnt++] = std::min<int64_t>(JBLOCK, len - k * JBLOCK);  // the last may end early
      }
      if (fio_rawpwritev(f.jf_wfd, parts, lens, cnt, off) != len) {
        err = errno != 0 ? errno : EIO;
        return;
      }
      f.jf_disk = std::max(f.jf_disk, off + len);
    }
    for (int64_t k = 0; k < runlen; ++k) {
      setbit(U.dirtybits, static_cast<size_t>(runslots[k]), false);
      --f.jf_ndirty;
      --U.nheld;
    }
  };
  bool visited = f.jf_map.each([&](int64_t b, int32_t s) {
    if (!isdirty(static_cast<size_t>(s))) return;
    if (runlen > 0 && b == runstart + runlen && runlen < JRUNBLOCKS) {
      runslots[runlen++] = s;
      return;
    }
    putrun();
    runstart = b;
    runslots[0] = s;
    runlen = 1;
  });
  putrun();
  if (!visited) err = ENOMEM;
  if (err != 0) {
    errno = err;
    return -1;
  }
  if (f.jf_disk != f.jf_lsize) {
    if (fio_truncate(f.jf_wfd, f.jf_lsize) != 0) return -1;
  }
  fio_writeback(f.jf_wfd, 0, 0);  // on its way to the disk before the unit's end
  f.jf_disk = f.jf_cut = f.jf_lsize;
  return 0;
}

// Every slot given back (a group made by a sync keeps nothing).
void dropslots() {
  for (jfile& f : U.files) f.jf_map = blockmap{};
  U.held.clear();
  U.uses.clear();
  U.dirtybits.clear();
  U.refbits.clear();
  U.extrabits.clear();
  U.freeslots.clear();
  U.hand = 0;
}

// One group: the records, then every file brought to its image.  keep:
// the held blocks stay, clean.
int jflush(bool keep = true) {
  if (U.broken) { errno = EIO; return -1; }
  bool work = false;
  for (const jfile& f : U.files)
    if (f.jf_id >= 0 && changed(f)) work = true;
  if (work) {
    U.broken = true;  // until the group is safely down
    if (putrecords() != 0) return -1;
    for (size_t i = 0; i < U.files.size(); ++i)
      if (U.files[i].jf_id >= 0 && putfile(static_cast<int32_t>(i)) != 0) return -1;
    U.broken = false;
  }
  U.pending = false;  // nothing done: nothing would reach a file
  if (!keep) dropslots();
  return 0;
}

// A slot for a new held block: a free one, a new one while there are
// fewer than heldmax, else the next clean one (its block let go).  -1
// (errno set) without memory; there is a clean slot when nheld < heldmax.
int32_t takeslot() {
  if (!U.freeslots.empty()) {
    int32_t s = U.freeslots.back();
    U.freeslots.pop_back();
    return s;
  }
  if (static_cast<int64_t>(U.uses.size()) < U.heldmax) {
    int64_t s = static_cast<int64_t>(U.uses.size());
    try {
      if (s % JCHUNK == 0) {
        size_t n = static_cast<size_t>(std::min(JCHUNK, U.heldmax - s)) * JBLOCK;
        U.held.push_back(mapchunk(n, U.held.size() < JSMALLCHUNKS));
        // The slots' table at its full size at once: no copy as it grows,
        // and its pages are only taken as slots come into use.
        if (s == 0) {
          size_t most = static_cast<size_t>(std::min<int64_t>(U.heldmax, JHELDMAX));
          U.uses.reserve(most);
          U.dirtybits.reserve(most / 64 + 1);
          U.refbits.reserve(most / 64 + 1);
          U.extrabits.reserve(most / 64 + 1);
        }
      }
      if (s % 64 == 0) {
        U.dirtybits.push_back(0);
        U.refbits.push_back(0);
        U.extrabits.push_back(0);
      }
      U.uses.emplace_back();
    } catch (const std::bad_alloc&) {
      U.held.resize(static_cast<size_t>((s + JCHUNK - 1) / JCHUNK));
      errno = ENOMEM;
      return -1;
    }
    return static_cast<int32_t>(U.uses.size() - 1);
  }
  // A clean slot used since the hand last passed gets one more round.
  for (size_t n = 0; n < 2 * U.uses.size(); ++n) {
    size_t k = U.hand;
    U.hand = (U.hand + 1) % U.uses.size();
    if (isdirty(k)) continue;
    if (isref(k)) {
      setbit(U.refbits, k, false);
      continue;
    }
    slotuse& u = U.uses[k];
    if (u.su_file() >= 0) U.files[static_cast<size_t>(u.su_file())].jf_map.erase(u.su_block());
    u = slotuse{};
    setbit(U.extrabits, k, false);
    return static_cast<int32_t>(k);
  }
  errno = EIO;  // not reached: fewer dirty slots than slots
  return -1;
}

void freeslot(int32_t s) {
  slotuse& u = U.uses[static_cast<size_t>(s)];
  if (u.su_file() >= 0) {
    jfile& f = U.files[static_cast<size_t>(u.su_file())];
    f.jf_map.erase(u.su_block());
    if (isdirty(static_cast<size_t>(s))) {
      --f.jf_ndirty;
      --U.nheld;
    }
  }
  u = slotuse{};
  setbit(U.dirtybits, static_cast<size_t>(s), false);
  setbit(U.refbits, static_cast<size_t>(s), false);
  setbit(U.extrabits, static_cast<size_t>(s), false);
  U.freeslots.push_back(s);
}

// A dirty held copy of block b of f (its image bytes), made on first use.
unsigned char* holdblock(jfile& f, int fd, int64_t b, bool whole /*every byte is to be written*/) {
  int32_t fi = static_cast<int32_t>(&f - U.files.data());
  int32_t had = f.jf_map.find(b);
  if (had >= 0) {
    size_t h = static_cast<size_t>(had);
    setbit(U.refbits, h, true);
    asked(f, h);
    if (!isdirty(h)) {
      // A clean block read before its first write: its disk bytes, which
      // the journal has yet to receive.
      if (b * JBLOCK < f.jf_orig && !isdone(f, b) && recorded(f, b, slot(had)) != 0) return nullptr;
      setbit(U.dirtybits, h, true);
      ++f.jf_ndirty;
      ++U.nheld;
      U.pending = true;
    }
    return slot(had);
  }
  // A slot names blocks below JMAXBLOCK of the first JMAXFILES files (a
  // file system keeps no file that large).
  if (b >= JMAXBLOCK || fi >= JMAXFILES) {
    errno = EFBIG;
    return nullptr;
  }
  if (U.nheld >= U.heldmax) {
    if (jflush() != 0) return nullptr;
  }
  // A block still to be recorded and read for its image is read once:
  // its record is the image's first bytes up to the old end.
  bool both = !whole && b * JBLOCK < f.jf_orig && !isdone(f, b);
  if (!both && record(f, fd, b, b) != 0) return nullptr;
  if (fio_allocfails()) return nullptr;
  int32_t s = takeslot();
  if (s < 0) return nullptr;
  unsigned char* p = slot(s);
  if (whole) {
    std::memset(p, 0, JBLOCK);
  } else if (diskread(f, fd, p, b * JBLOCK, (b + 1) * JBLOCK) != 0 ||
             (both && recorded(f, b, p) != 0)) {
    U.freeslots.push_back(s);
    return nullptr;
  }
  if (!f.jf_map.insert(b, s)) {
    U.freeslots.push_back(s);
    errno = ENOMEM;
    return nullptr;
  }
  U.uses[static_cast<size_t>(s)] = slotuse{fi, b};
  setbit(U.dirtybits, static_cast<size_t>(s), true);
  setbit(U.refbits, static_cast<size_t>(s), true);
  setbit(U.extrabits, static_cast<size_t>(s), false);
  ++f.jf_ndirty;
  ++U.nheld;
  U.pending = true;
  return p;
}

// Brings blocks [first, last] of f into the pool, clean, as the disk has
// them; while the pool has room the rest of their window of JWINDOW blocks
// comes along in the same read.  0, or -1 on a read error.
int keepblocks(jfile& f, int fd, int64_t first, int64_t last) {
  last = std::min({last, (f.jf_lsize - 1) / JBLOCK, JMAXBLOCK - 1});
  if (&f - U.files.data() >= JMAXFILES) return 0;
  bool missing = false;
  for (int64_t k = first; k <= last && !missing; ++k) missing = f.jf_map.find(k) < 0;
  if (!missing) return 0;
  int64_t room = U.heldmax - static_cast<int64_t>(U.uses.size()) + static_cast<int64_t>(U.freeslots.size());
  int64_t from = first, to = last;
  // A window while the pool has room and the file's window blocks have
  // been asked for (one in four, once JLEARN were brought): the blocks
  // beside those read are of use in a database file whose records are
  // reached all over it, seldom in an index whose nodes lie in no order.
  if (room >= 2 * JWINDOW && (f.jf_extras < JLEARN || f.jf_hits * 4 >= f.jf_extras)) {
    from = first / JWINDOW * JWINDOW;
    to = std::min(std::max(last, from + JWINDOW - 1), (f.jf_lsize - 1) / JBLOCK);
  }
  unsigned char win[(JWINDOW + JKEEPREAD) * JBLOCK];
  if (diskread(f, fd, win, from * JBLOCK, (to + 1) * JBLOCK) != 0) return -1;
  int32_t fi = static_cast<int32_t>(&f - U.files.data());
  for (int64_t k = from; k <= to; ++k) {
    if (f.jf_map.find(k) >= 0) continue;  // held already (perhaps dirty)
    int32_t s = takeslot();
    if (s < 0) break;  // every slot dirty: the read goes to the file
    std::memcpy(slot(s), win + (k - from) * JBLOCK, JBLOCK);
    if (!f.jf_map.insert(k, s)) {
      U.freeslots.push_back(s);
      break;
    }
    U.uses[static_cast<size_t>(s)] = slotuse{fi, k};
    bool extra = k < first || k > last;
    setbit(U.dirtybits, static_cast<size_t>(s), false);
    setbit(U.refbits, static_cast<size_t>(s), !extra);
    setbit(U.extrabits, static_cast<size_t>(s), extra);
    f.jf_extras += extra;
  }
  return 0;
}

// The hooks run with U.busy set, so that their own calls reach the files.
struct busyflag {
  busyflag() { U.busy = true; }
  ~busyflag() { U.busy = false; }
};

int64_t hookwrite(int fd, const void* buf, int64_t n, int64_t off) {
  if (U.busy) return FIO_PASS;
  busyflag b;
  jfile* f = fileof(fd);
  if (f == nullptr) return FIO_PASS;
  ++f->jf_changes;
  if (U.broken) { errno = EIO; return -1; }
  if (touch(*f, fd) != 0) return -1;
  // Blocks below the old end are recorded a run at a time.
  int64_t first = off / JBLOCK, last = (off + n - 1) / JBLOCK;
  bool fresh = false;
  for (int64_t k = first; k <= last && !fresh; ++k) fresh = f->jf_map.find(k) < 0;
  if (fresh && U.nheld + (last - first + 1) > U.heldmax && jflush() != 0) return -1;
  // A write within one block is recorded by holdblock, which reads the
  // block once for both its record and its image.
  if (fresh && last > first && record(*f, fd, first, last) != 0) return -1;
  // The size first: a group that falls inside the loop writes the blocks
  // held so far up to it.
  f->jf_lsize = std::max(f->jf_lsize, off + n);
  const unsigned char* in = static_cast<const unsigned char*>(buf);
  for (int64_t k = first; k <= last; ++k) {
    int64_t from = std::max(off, k * JBLOCK), to = std::min(off + n, (k + 1) * JBLOCK);
    bool whole = from == k * JBLOCK && to == (k + 1) * JBLOCK;
    unsigned char* p = holdblock(*f, fd, k, whole);
    if (p == nullptr) return -1;
    std::memcpy(p + (from - k * JBLOCK), in + (from - off), static_cast<size_t>(to - from));
  }
  return n;
}

// Reads, sizes and syncs pass straight on while every image is its disk
// content (no system call to tell the file).
int64_t hookread(int fd, void* buf, int64_t n, int64_t off) {
  if (U.busy) return FIO_PASS;
  busyflag b;
  jfile* f = fileof(fd);
  if (f == nullptr) return FIO_PASS;
  // A short read goes through the pool when the unit asked for it: its
  // blocks are kept, clean, for the reads and writes that follow.  (Not on
  // a descriptor that a layer serves: it keeps its own blocks.)
  int64_t first = off / JBLOCK, last = (off + n - 1) / JBLOCK;
  if (U.keepreads && last - first < JKEEPREAD && !fio_layered(fd)) {
    if (!f->jf_sized) {
      int64_t disk = fio_size(fd);  // the disk's: the hooks pass while busy
      if (disk < 0) return -1;
      f->jf_disk = f->jf_cut = f->jf_lsize = disk;
      f->jf_sized = true;
    }
    if (keepblocks(*f, fd, first, last) != 0) return -1;
  } else if (f->jf_id < 0 || (!U.pending && U.uses.empty())) {
    return FIO_PASS;
  }
  if (f->jf_map.empty() && f->jf_cut >= f->jf_disk && f->jf_lsize == f->jf_disk) return FIO_PASS;
  if (off >= f->jf_lsize) return 0;
  int64_t lim = std::min(off + n, f->jf_lsize);
  unsigned char* out = static_cast<unsigned char*>(buf);
  // Held blocks from memory; the stretches between them from the disk,
  // each in one read.
  int64_t gap = off;  // start of the stretch not yet read
  for (int64_t k = off / JBLOCK; k <= (lim - 1) / JBLOCK; ++k) {
    int32_t s = f->jf_map.find(k);
    if (s < 0) continue;
    setbit(U.refbits, static_cast<size_t>(s), true);
    asked(*f, static_cast<size_t>(s));
    int64_t from = std::max(off, k * JBLOCK), to = std::min(lim, (k + 1) * JBLOCK);
    if (gap < from && diskread(*f, fd, out + (gap - off), gap, from) != 0) return -1;
    std::memcpy(out + (from - off), slot(s) + (from - k * JBLOCK), static_cast<size_t>(to - from));
    gap = to;
  }
  if (gap < lim && diskread(*f, fd, out + (gap - off), gap, lim) != 0) return -1;
  return lim - off;
}

// A cut records the blocks it cuts first; the part block at the new end
// is held with its tail cleared.
int64_t hooktruncate(int fd, int64_t size) {
  if (U.busy) return FIO_PASS;
  busyflag b;
  jfile* f = fileof(fd);
  if (f == nullptr) return FIO_PASS;
  ++f->jf_changes;
  if (U.broken) { errno = EIO; return -1; }
  if (touch(*f, fd) != 0) return -1;
  if (size < f->jf_lsize) {
    if (record(*f, fd, size / JBLOCK, (f->jf_lsize - 1) / JBLOCK) != 0) return -1;
    if (size % JBLOCK != 0) {
      unsigned char* p = holdblock(*f, fd, size / JBLOCK, false);
      if (p == nullptr) return -1;
      std::memset(p + size % JBLOCK, 0, static_cast<size_t>(JBLOCK - size % JBLOCK));
    }
    int64_t keep = (size + JBLOCK - 1) / JBLOCK;
    int32_t fi = static_cast<int32_t>(f - U.files.data());
    for (size_t k = 0; k < U.uses.size(); ++k)
      if (U.uses[k].su_file() == fi && U.uses[k].su_block() >= keep) freeslot(static_cast<int32_t>(k));
    f->jf_cut = std::min(f->jf_cut, size);
  }
  f->jf_lsize = size;
  U.pending = true;  // the size at least differs from the disk's
  return 0;
}

int64_t hooksize(int fd) {
  if (U.busy || !U.pending) return FIO_PASS;
  busyflag b;
  jfile* f = fileof(fd);
  if (f == nullptr || f->jf_id < 0) return FIO_PASS;
  return f->jf_lsize;
}

// A sync of a journaled file makes the unit's held writes durable first,
// and lets every held block go.
int64_t hooksync(int fd) {
  if (U.busy || (!U.pending && U.uses.empty())) return FIO_PASS;
  busyflag b;
  jfile* f = fileof(fd);
  if (f == nullptr) return FIO_PASS;
  return jflush(false) == 0 ? FIO_PASS : -1;
}

const fio_hooks hooks = {hookwrite, hookread, hooktruncate, hooksize, hooksync};

uint32_t newnonce() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t x = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^
               (static_cast<uint64_t>(::getpid()) << 40);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

void reset() {
  fio_sethooks(nullptr);
  if (U.jfd >= 0) fio_close(U.jfd);
  for (jfile& f : U.files)
    if (f.jf_wfd >= 0) fio_close(f.jf_wfd);
  jstats st = U.st;
  U = unit{};
  U.st = st;
}

// A window over the journal file for sequential reading.
struct reader {
  int fd;
  int64_t size;
  std::vector<unsigned char> win;
  int64_t wstart = 0, wlen = 0;
  // n bytes at pos into out; false when beyond the end or on a read error
  // (err set).
  bool get(int64_t pos, int64_t n, unsigned char* out, bool& err) {
    if (pos < 0 || n < 0 || pos + n > size) return false;
    if (pos < wstart || pos + n > wstart + wlen) {
      int64_t want = std::max<int64_t>(n, JREADWIN);
      win.resize(static_cast<size_t>(want));
      int64_t got = fio_rawpread(fd, win.data(), want, pos);
      if (got < 0) { err = true; return false; }
      wstart = pos;
      wlen = got;
      if (got < n) return false;
    }
    std::memcpy(out, win.data() + (pos - wstart), static_cast<size_t>(n));
    return true;
  }
};

struct rfile {
  int fd = -1;
  std::string path;
  int64_t orig = 0;
  std::unordered_set<int64_t> done;
};

// Blocks [from, to) of f given back their zeros, but for those an earlier
// record restored (invariant 2); neighbouring ones in one write.  0 or -1.
int putzeros(rfile& f, int64_t from, int64_t to) {
  static const unsigned char none[JZEROWRITE] = {};
  int64_t b = from;
  while (b < to) {
    if (!f.done.insert(b).second) {
      ++b;
      continue;
    }
    int64_t e = b + 1;
    while (e < to && (e - b) * JBLOCK < JZEROWRITE && f.done.insert(e).second) ++e;
    int64_t off = b * JBLOCK, len = std::min(e * JBLOCK, f.orig) - off;
    if (fio_rawpwrite(f.fd, none, len, off) != len) return -1;
    b = e;
  }
  return 0;
}

// A name an 'F' record may carry: one of the database's own files.
bool goodname(const unsigned char* p, int32_t n, const std::string& base) {
  if (n < 1 || n > JMAXNAME) return false;
  std::string s(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  for (char c : s)
    if (c == '/' || c == '\0') return false;
  return journaled(s, base);
}

int failed(std::string* why, const std::string& text) {
  if (why) *why = text + ": " + std::strerror(errno);
  return JR_FAILED;
}

// Rolls the journal at jpath back into the files of dir (invariants 2-4).
int replay(const std::string& jpath, const std::string& dir, const std::string& base, std::string* why) {
  int jfd = fio_open(jpath.c_str(), O_RDONLY, 0);
  if (jfd < 0) return errno == ENOENT ? JR_NONE : failed(why, "cannot open " + jpath);
  std::vector<rfile> files;
  struct closer {
    int jfd;
    std::vector<rfile>& files;
    ~closer() {
      fio_close(jfd);
      for (rfile& f : files)
        if (f.fd >= 0) fio_close(f.fd);
    }
  } close{jfd, files};
  int64_t size = fio_size(jfd);
  if (size < 0) return failed(why, "cannot read " + jpath);
  reader rd{jfd, size, {}};
  bool err = false;
  unsigned char h[JHDRSIZE];
  bool whole = rd.get(0, JHDRSIZE, h, err);
  if (err) return failed(why, "cannot read " + jpath);
  int32_t version = whole ? getl32(h + 8) : 0;
  if (!whole || std::memcmp(h, JMAGIC, 8) != 0 || version < 1 || version > JVERSION ||
      static_cast<uint32_t>(getl32(h + 20)) != crc32(0, h, 20)) {
    if (::unlink(jpath.c_str()) != 0 || syncdir(dir) != 0) return failed(why, "cannot remove " + jpath);
    return JR_DISCARDED;
  }
  uint32_t nonce = static_cast<uint32_t>(getl32(h + 12));
  std::vector<unsigned char> rec(JRECHEAD + JBLOCK + 4);
  int64_t pos = JHDRSIZE;
  for (;;) {
    if (!rd.get(pos, JRECHEAD, rec.data(), err)) break;
    char kind = static_cast<char>(rec[0]);
    int16_t id = getw16(rec.data() + 2);
    int64_t value = static_cast<int64_t>(static_cast<uint32_t>(getl32(rec.data() + 4))) |
                    (static_cast<int64_t>(getl32(rec.data() + 8)) << 32);
    int32_t len = static_cast<uint16_t>(getw16(rec.data() + 12));
    bool zeros = kind == 'Z' && version >= JZEROSVERSION;
    if ((kind != 'F' && kind != 'B' && !zeros) || rec[1] != 0 ||
        (zeros ? len != JZEROPAY : len > (kind == 'F' ? JMAXNAME : JBLOCK)))
      break;
    if (!rd.get(pos + JRECHEAD, len + 4, rec.data() + JRECHEAD, err)) break;
    if (static_cast<uint32_t>(getl32(rec.data() + JRECHEAD + len)) !=
        crc32(nonce, rec.data(), JRECHEAD + static_cast<size_t>(len)))
      break;
    pos += JRECHEAD + len + 4;
    const unsigned char* pay = rec.data() + JRECHEAD;
    if (kind == 'F') {
      if (id < 0 || id > static_cast<int16_t>(files.size())) break;
      if (id < static_cast<int16_t>(files.size())) continue;  // invariant 2
      if (!goodname(pay, len, base) || value < -1) break;
      rfile f;
      f.path = dir + "/" + std::string(reinterpret_cast<const char*>(pay), static_cast<size_t>(len));
      f.orig = value;
      f.fd = fio_open(f.path.c_str(), O_RDWR, 0);
      if (f.fd < 0 && !(errno == ENOENT && value <= 0)) return failed(why, "cannot open " + f.path);
      files.push_back(std::move(f));
    } else if (zeros) {
      // Blocks [value, value + n) of zeros, each up to the old end.
      if (id < 0 || id >= static_cast<int16_t>(files.size())) break;
      rfile& f = files[static_cast<size_t>(id)];
      int64_t n = getl32(pay);
      if (n < 1 || value < 0 || value > INT64_MAX / JBLOCK - n || (value + n - 1) * JBLOCK >= f.orig) break;
      if (f.fd < 0) continue;
      if (putzeros(f, value, value + n) != 0) return failed(why, "cannot write " + f.path);
    } else {
      if (id < 0 || id >= static_cast<int16_t>(files.size())) break;
      rfile& f = files[static_cast<size_t>(id)];
      if (value < 0 || value > (INT64_MAX - JBLOCK) / JBLOCK || value * JBLOCK + len > f.orig) break;
      if (f.fd < 0 || !f.done.insert(value).second) continue;
      if (fio_rawpwrite(f.fd, pay, len, value * JBLOCK) != len) return failed(why, "cannot write " + f.path);
    }
  }
  if (err) return failed(why, "cannot read " + jpath);
  bool removed = false;
  for (rfile& f : files) {
    if (f.fd < 0) continue;
    if (f.orig < 0) {
      fio_close(f.fd);
      f.fd = -1;
      if (::unlink(f.path.c_str()) != 0 && errno != ENOENT) return failed(why, "cannot remove " + f.path);
      removed = true;
      continue;
    }
    if (fio_truncate(f.fd, f.orig) != 0) return failed(why, "cannot truncate " + f.path);
    if (fio_sync(f.fd) != 0) return failed(why, "cannot sync " + f.path);
  }
  (void)removed;
  if (::unlink(jpath.c_str()) != 0) return failed(why, "cannot remove " + jpath);
  if (syncdir(dir) != 0) return failed(why, "cannot sync " + dir);
  return JR_ROLLEDBACK;
}
}  // namespace

std::string jname(const std::string& dbpath) { return dbpath + JSUFFIX; }

bool jactive() { return U.depth > 0; }

int64_t junit() { return U.depth > 0 ? U.serial : 0; }

void jkeepreads() {
  if (U.depth > 0) U.keepreads = true;
}

int64_t jstamp(int fd) {
  if (U.depth == 0 || U.busy) return -1;
  busyflag b;
  jfile* f = fileof(fd);
  return f != nullptr ? f->jf_changes : -1;
}

jstats jcounters() { return U.st; }

int jbegin(const char* dbpath) {
  if (U.depth > 0) {
    ++U.depth;
    return 0;
  }
  std::string path = dbpath;
  if (jpresent(dbpath) && jrecover(dbpath) == JR_FAILED) return -1;
  U = unit{};
  U.dir = dirof(path);
  U.base = baseof(path);
  U.jpath = jname(path);
  U.nonce = newnonce();
  U.serial = ++units;
  if (const char* e = std::getenv(JHELDENV)) U.heldmax = std::max<int64_t>(1, std::atoll(e));
  if (scandir(true) != 0) {
    U = unit{};
    return -1;
  }
  U.depth = 1;
  fio_sethooks(&hooks);
  return 0;
}

int jend() {
  if (U.depth == 0) return 0;
  if (--U.depth > 0) return 0;
  int rc;
  {
    busyflag b;
    rc = jflush();
  }
  fio_sethooks(nullptr);
  if (rc != 0) {
    int saved = errno;
    U.depth = 1;
    jrollback();
    errno = saved != 0 ? saved : EIO;
    return -1;
  }
  // The files first: once the journal is gone the unit is complete.
  for (const jfile& f : U.files) {
    if (f.jf_wfd < 0) continue;
    if (fio_sync(f.jf_wfd) != 0) {
      int saved = errno;
      reset();
      errno = saved;
      return -1;
    }
  }
  bool had = U.jfd >= 0;
  std::string jpath = U.jpath, dir = U.dir;
  reset();
  if (!had) return 0;
  if (::unlink(jpath.c_str()) != 0) return -1;
  return syncdir(dir) == 0 ? 0 : 1;
}

int jrollback() {
  if (U.depth == 0) return 0;
  fio_sethooks(nullptr);
  // Held writes never reached the files; what a group wrote is undone
  // from the journal.
  bool had = U.jfd >= 0;
  std::string jpath = U.jpath, dir = U.dir, base = U.base;
  reset();
  if (!had) return 0;
  return replay(jpath, dir, base, nullptr) == JR_FAILED ? -1 : 0;
}

bool jpresent(const char* dbpath) {
  struct stat st;
  return ::lstat(jname(dbpath).c_str(), &st) == 0;
}

int jrecover(const char* dbpath, std::string* why) {
  std::string path = dbpath;
  if (!jpresent(dbpath)) return JR_NONE;
  return replay(jname(path), dirof(path), baseof(path), why);
}
