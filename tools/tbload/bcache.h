// The loader's block cache over the database file: 512-byte blocks read on
// demand, written back when the cache is full and at the end, so that a bulk
// load costs a few large writes instead of a system call per field.  All of
// its I/O goes through the descriptor interface of support/fileio.h.
//
// Invariants:
//  1. A block is in the cache at most once (bc_map gives its slot).
//  2. A dirty block holds the newest bytes of its range; the file holds them
//     only after bc_flush.
//  3. Bytes at or beyond the end of the file read as zero.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

constexpr int BCBLOCK = 512;         // block size: the database's allocation unit
constexpr int BCDEFBLOCKS = 131072;  // default capacity: 64 MB of blocks, taken as used
constexpr int BCRUNBLOCKS = 128;     // blocks joined into one write at flush, or one read
// A flush is synced every BCSYNCBYTES, so that the writes held below the
// descriptor interface for the run's unit (the journal) stay few.
constexpr int64_t BCSYNCBYTES = 2 << 20;
constexpr int32_t BCCHUNK = 1024;    // blocks allocated together as the cache fills

struct bcache {
  int bc_fd = -1;
  int64_t bc_disk = 0;                 // bytes the file holds on disk
  int64_t bc_end = 0;                  // bytes it holds once flushed
  int32_t bc_cap = 0;                  // capacity in blocks
  int32_t bc_used = 0;                 // slots in use
  // Slot s lives in chunk s / BCCHUNK; chunks are allocated as slots are
  // first used, so that the memory held follows the file's size.
  std::vector<std::unique_ptr<unsigned char[]>> bc_data;
  std::vector<unsigned char> bc_ahead; // one read of neighbouring blocks
  std::vector<int64_t> bc_blk;         // block number per slot
  std::vector<char> bc_dirty;          // per slot
  std::vector<int32_t> bc_map;         // block number -> slot, -1 none
  int64_t bc_lastblk = -1;             // one-entry memo of the last lookup
  int32_t bc_lastslot = -1;
  int64_t bc_seq = 0;                  // block after the last read: a miss there reads ahead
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
// Write every dirty block back; 0 or -1.
int bc_flush(bcache& bc);
// Make the file at least size bytes long (the tail reads as zeros).
int bc_extend(bcache& bc, int64_t size);
