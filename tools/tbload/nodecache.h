// The loader's cache of index-file blocks: for the run of one TBLOAD, the
// nodes and headers of the index files are read once and written back in
// runs of blocks, instead of a system call for every node visited.  It is
// bounded: when it is full, the blocks used longest ago go (the dirty ones
// written back first), a batch at a time.  It sits under the descriptor
// interface as its layer, and reaches the files only through fio_rawpread
// and fio_rawpwrite, so the fault hooks see every transfer.  The loader's
// own index insertion (btload.cc) works on its blocks in place.
//
// Invariants:
//  1. A claimed descriptor's logical size is the file's size when claimed,
//     grown by every write beyond it; reads past it are short, as on disk.
//     Cached bytes past the logical size are zero.
//  2. A block is cached at most once; a dirty block holds the newest bytes,
//     a clean one the file's.
//  3. After nc_stop every byte written reached the file, or it failed.
//  4. A block's checked mark is set only by the loader's own insertion,
//     after it checked or wrote the node; bytes read from the file or
//     written through the descriptor interface clear it.
#pragma once
#include <cstdint>

#include "btree/btree.h"

constexpr int NCBLOCK = 512;             // a node
constexpr int32_t NCBLOCKS = 16384;      // capacity of a run: 8 MB of blocks
constexpr int32_t NCMAXBLOCKS = 131072;  // largest capacity: 64 MB
// The index engine takes a node count this far beyond a file's end for damage.
static_assert(NCMAXBLOCKS <= BTLAGBLOCKS, "the index engine must allow every cached block");
constexpr int32_t NCRUNBLOCKS = 128;     // blocks joined into one write, or one read
constexpr int32_t NCBATCHDIV = 8;        // making room frees an eighth of the capacity
// A write-back is synced as tbsyncdue (bcache.h) says.
// Blocks one operation of the loader's insertion may take without the
// cache making room: a path read down and a split at every level.
constexpr int32_t NCRESERVE = 2 * (BTMAXDEPTH + 2);

// Start the cache as the descriptor layer.  0, or -1 without memory.
int nc_start(int32_t blocks);
// While capturing, the first descriptor read that is not yet claimed is
// claimed (the header read of an index being opened).
void nc_capture(bool on);
int nc_claimed();             // descriptors claimed
int nc_flush();               // write every dirty block back; 0 or -1
int nc_stop();                // flush, then remove the layer; 0 or -1
int64_t nc_rawcalls();        // transfers that reached the files (tests)
int32_t nc_held();            // blocks held (tests)

// Direct access to the blocks of a claimed file.  A pointer from nc_get
// stays valid until the next nc_reserve or descriptor call.
int nc_fileof(int fd);        // the cache's number of a claimed descriptor, -1
int64_t nc_size(int fi);      // logical size of file fi
// Make room for one operation of at most NCRESERVE new blocks; 0, or -1
// when a write-back failed.
int nc_reserve();
// Block b of file fi, read from the file when it is not cached (zeros past
// the logical end); *checked is its checked mark.  Null when the read
// fails.
unsigned char* nc_get(int fi, int64_t b, char** checked /*out*/);
// Bytes [0, count) of block b (got from nc_get) were changed in place.
void nc_wrote(int fi, int64_t b, int count);
// Block b when it is cached, else null; nothing is read.
const unsigned char* nc_peek(int fi, int64_t b);
// Block b and the cache's bookkeeping of it brought towards the processor
// when it is cached; nothing is read.
void nc_prefetch(int fi, int64_t b);
// The cache's map entry of block b brought towards the processor (a step
// before nc_prefetch, which reads it); nothing is read.
void nc_prefetchmap(int fi, int64_t b);
// n bytes at off of file fi straight from the file (for a block not cached).
int64_t nc_rawread(int fi, void* buf, int64_t n, int64_t off);
