// The loader's cache of index-file blocks: for the run of one TBLOAD, the
// nodes and headers of the index files are read once and written back in
// runs of blocks at the end (or when the cache fills), instead of a system
// call for every node visited.  It sits under the descriptor interface as
// its layer, and reaches the files only through fio_rawpread and
// fio_rawpwrite, so the fault hooks see every transfer.
//
// Invariants:
//  1. A claimed descriptor's logical size is the file's size when claimed,
//     grown by every write beyond it; reads past it are short, as on disk.
//  2. A block is cached at most once; a dirty block holds the newest bytes.
//  3. After nc_stop every byte written reached the file, or it failed.
#pragma once
#include <cstdint>

#include "btree/btree.h"

constexpr int NCBLOCK = 512;             // a node
constexpr int32_t NCBLOCKS = 131072;     // capacity: 64 MB of blocks
// The index engine takes a node count this far beyond a file's end for damage.
static_assert(NCBLOCKS <= BTLAGBLOCKS, "the index engine must allow every cached block");
constexpr int32_t NCRUNBLOCKS = 128;     // blocks joined into one write
// A write-back is synced every NCSYNCBYTES, so that the writes held below
// the descriptor interface for the run's unit (the journal) stay few.
constexpr int64_t NCSYNCBYTES = 2 << 20;

// Start the cache as the descriptor layer.  0, or -1 without memory.
int nc_start(int32_t blocks);
// While capturing, the first descriptor read that is not yet claimed is
// claimed (the header read of an index being opened).
void nc_capture(bool on);
int nc_claimed();             // descriptors claimed
int nc_flush();               // write every dirty block back; 0 or -1
int nc_stop();                // flush, then remove the layer; 0 or -1
int64_t nc_rawcalls();        // transfers that reached the files (tests)
