// The loader's block cache over the database file: 512-byte blocks read on
// demand and written back in runs, so that a bulk load costs a few large
// writes instead of a system call per field.  It is bounded: when it is
// full, the blocks used longest ago go (the dirty ones written back
// first), a batch at a time, so that the blocks reached at random (the
// hash table, the owners) stay while the records written in file order
// pass through.  All of its I/O goes through the descriptor interface of
// support/fileio.h.
//
// Invariants:
//  1. A block is in the cache at most once (bc_map gives its slot).
//  2. A dirty block holds the newest bytes of its range; the file holds them
//     only after it is written back (bc_flush, or when the cache makes room).
//  3. Bytes at or beyond the end of the file read as zero.
//  4. A small write into a block that is not cached and lies on disk (the
//     member link of a record written long ago) is held as a patch instead
//     of reading the block: a block with patches is never cached; they are
//     laid over it, in the order written, when it is read in, and reach
//     the file at bc_flush or when too many are held.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

constexpr int BCBLOCK = 512;         // block size: the database's allocation unit
constexpr int BCDEFBLOCKS = 69632;   // default capacity: 34 MB of blocks, taken as used
constexpr int BCRUNBLOCKS = 128;     // blocks joined into one write at flush, or one read
// Bytes written by the run's two caches (this one and the index blocks')
// since the last sync: when they pass TBSYNCBYTES, the cache writing syncs
// its file, which makes every write held below the descriptor interface
// for the run's unit durable (the journal writes its group), so that few
// stay held at a time (each group costs its syncs: fewer, larger ones
// wait less in all).
constexpr int64_t TBSYNCBYTES = 4 << 20;
// Count n bytes written; true when a sync is due (the count restarts).
bool tbsyncdue(int64_t n);
constexpr int32_t BCCHUNK = 4096;    // blocks allocated together as the cache fills (2 MB)
// Cache memory is taken in pieces of BCBIGPAGE bytes, aligned to it and
// backed by large pages where the system has them, so that blocks reached
// at random do not each cost a walk of the page tables.
constexpr size_t BCBIGPAGE = size_t{2} << 20;
struct bcfree {
  void operator()(unsigned char* p) const noexcept;
};
using bcmem = std::unique_ptr<unsigned char[], bcfree>;
// n bytes of zeros (n a multiple of BCBIGPAGE); throws std::bad_alloc.
bcmem bc_bigalloc(size_t n);
constexpr int32_t BCBATCHDIV = 8;    // making room frees an eighth of the capacity
constexpr int BCPATCHMAX = 8;        // bytes of a write held as a patch at most
constexpr int32_t BCPATCHLOG = 65536;  // patches held before they are written
constexpr int64_t BCPATCHGAP = 8;    // blocks between patched ones read and written with them

struct bcpatch {
  int64_t p_off = 0;                 // byte offset
  int32_t p_next = -1;               // next patch of the same block
  uint8_t p_len = 0;
  unsigned char p_b[BCPATCHMAX] = {};
};

// What the cache knows of one block of the file, kept together so that a
// block reached at random costs one miss of the processor's cache for its
// bookkeeping.
struct bcent {
  int32_t e_slot = -1;                 // its slot, -1 not cached
  uint32_t e_stamp = 0;                // while cached: the use counter at its last use
  char e_dirty = 0;                    // while cached: holds bytes the file does not
  char e_indense = 0;                  // while cached: it lies in an area reached at random
};

struct bcache {
  int bc_fd = -1;
  int64_t bc_disk = 0;                 // bytes the file holds on disk
  int64_t bc_end = 0;                  // bytes it holds once flushed
  int32_t bc_cap = 0;                  // capacity in blocks
  int32_t bc_used = 0;                 // slots holding a block
  int32_t bc_top = 0;                  // slots ever used (their memory is allocated)
  // Slot s lives in chunk s / BCCHUNK; chunks are allocated as slots are
  // first used, so that the memory held follows the file's size.
  std::vector<bcmem> bc_data;
  std::vector<unsigned char> bc_ahead; // one read of neighbouring blocks
  std::vector<int64_t> bc_blk;         // block number per slot, -1 free
  std::vector<int32_t> bc_freed;       // slots given back
  std::vector<bcent> bc_map;           // per block number
  uint32_t bc_clock = 0;
  int64_t bc_lastblk = -1;             // one-entry memo of the last lookup
  int32_t bc_lastslot = -1;
  int64_t bc_seq = 0;                  // block after the last read: a miss there reads ahead
  // Byte ranges reached at random (the hash table, the owners' records):
  // a miss there reads the aligned run of blocks around it.
  std::vector<std::pair<int64_t, int64_t>> bc_dense;
  std::vector<bcpatch> bc_patch;       // patches in the order written
  // block -> its first and last patch
  std::unordered_map<int64_t, std::pair<int32_t, int32_t>> bc_pmap;
  int64_t bc_reads = 0, bc_writes = 0; // system calls made (for tests)
};

// Attach the cache to an open descriptor; capacity in blocks (at least 1).
// Memory is taken as blocks are first used, so a file smaller than the
// capacity is held whole and costs only its own size.
int bc_init(bcache& bc /*out*/, int fd, int32_t blocks);
// Copy n bytes at byte offset off out of / into the cache; 0 or -1 (I/O
// failure or a negative offset).
int bc_read(bcache& bc, int64_t off, void* buf /*out*/, int64_t n);
int bc_write(bcache& bc, int64_t off, const void* buf, int64_t n);
// The n bytes at off in place when they lie in one block: 0 with *p set
// (valid until the next call on the cache), 1 when they cross a block
// (use bc_read), -1 on failure.  bc_wview marks the block written.
int bc_view(bcache& bc, int64_t off, int64_t n, const unsigned char** p /*out*/);
int bc_wview(bcache& bc, int64_t off, int64_t n, unsigned char** p /*out*/);
// Where the byte at off is cached, or null; nothing is read and the
// cache's order of use is left alone (for prefetching).
const unsigned char* bc_peek(const bcache& bc, int64_t off);
// The cache's bookkeeping of the block holding the byte at off brought
// towards the processor (for a bc_peek to come); nothing is read.
void bc_touch(const bcache& bc, int64_t off);
// Bytes [from, to) will be reached at random, most of them: a miss there
// reads the aligned run of BCRUNBLOCKS blocks around it, and making room
// gives up the blocks outside such areas first (the records written in
// file order pass through), so that the areas stay whole when the cache
// can hold them.
void bc_densearea(bcache& bc, int64_t from, int64_t to);
// Write every dirty block back; 0 or -1.
int bc_flush(bcache& bc);
// Make the file at least size bytes long (the tail reads as zeros).
int bc_extend(bcache& bc, int64_t size);
