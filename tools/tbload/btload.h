// The loader's own insertion of index entries: the same entries, splits,
// new roots and node numbers as the index engine's addbi, worked in place
// on the blocks of the loader's node cache.  A node is checked as the
// engine checks every node it reads, once when it comes in from the file;
// a node the loader checked or wrote itself is trusted while it stays
// cached.  The index header is read from and written to the cache around
// every insertion, so that the engine's own operations on the same index
// (lookups, the moves of an update) meet the same file.
#pragma once
#include <cstdint>

#include "btree/btree.h"

struct blindex {
  btid bl_id = 0;
  int bl_fi = -1;          // the node cache's number of the index file
  int bl_kylen = 0;
  bool bl_dupok = false;
  int bl_nparts = 0;
  int16_t bl_fld[MXKYPART] = {};
  bool bl_asc[MXKYPART] = {};
};

// Prepare ix for index id, whose file is the node cache's file fi, while
// it is the engine's current index (after opnbi succeeded); false when it
// cannot be used.
bool blopen(btid id, int fi, blindex& ix /*out*/);
// Add the entry (key of vals, recaddr): 0, BTE_PRESENT or BTE_DUPKEY as
// addbi answers, or -1 when the node cache fails to write back or read.  A
// damaged node ends the run as it does in the engine (error()).
// *leaf, when given, is set to the leaf node the search for the entry
// reached, and *parent to the node above it (0 when the leaf is the root),
// for prefetching the path of the next entry of the same key.
int bladd(const blindex& ix, const void* const* vals, int32_t recaddr, int32_t* leaf = nullptr,
          int32_t* parent = nullptr);
