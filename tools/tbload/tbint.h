// Helpers shared by the loader's row operations: record addresses and
// word-range I/O through the block cache, hash-slot search and writing,
// member chains, and the seam of index maintenance.
#pragma once
#include <cstdint>
#include <string>

#include "tools/tbload/tbload.h"

// Record I/O.  Words are 1-based as in field offsets; a failure sets
// ctx.dberr and returns -1.
int64_t recoff(const tbctx& ctx, int16_t rt, int32_t r);  // byte offset, -1: no extent
int rdwords(tbctx& ctx, int16_t rt, int32_t r, int w, void* buf /*out*/, int n);
int wrwords(tbctx& ctx, int16_t rt, int32_t r, int w, const void* buf, int n);
int wrhdr(tbctx& ctx, int16_t rt);
inline unsigned char* wordp(unsigned char* img, int w) { return img + 2 * (w - 1); }
inline const unsigned char* wordp(const unsigned char* img, int w) { return img + 2 * (w - 1); }

// Hash slots.
int32_t tbhash(const tbdict& d, int16_t rt, const unsigned char* key, int n);  // home slot
unsigned char tbchk(const unsigned char* key, int n);
struct hfind {
  int32_t h_rec = 0;      // live record of rt holding the key, 0: none
  int32_t h_target = -1;  // slot to take for a new key
  bool h_empty = false;   // the target is an empty (never used) slot
  bool h_full = false;    // no empty slot met: the key cannot be proved new
};
// Search for key in rt, treating slot `freed` (or none, -1) as freed.
int hsearch(tbctx& ctx, int16_t rt, const unsigned char* key, int32_t freed, hfind& out /*out*/);
// The slot that refers to record r with key (check byte exact), -1 none.
int hslotof(tbctx& ctx, int16_t rt, const unsigned char* key, int32_t r, int32_t& slot /*out*/);
int hwrite(tbctx& ctx, int32_t slot, int16_t rt, unsigned char chk, int32_t rec);

// Member chains of link l: append member m to owner o's chain, remove m.
int chlink(tbctx& ctx, int16_t l, int32_t m, int32_t o);
int chunlink(tbctx& ctx, int16_t l, int32_t m);
// Owner named by link l's referencing field in a record image of the
// member type that will be record `self`: 0 with owner set (0 when the
// reference is null in every part), -2 no such owner, -1 database error.
int refowner(tbctx& ctx, int16_t l, const unsigned char* img, int32_t self, int32_t& owner /*out*/);

// Index maintenance, one call per inserted or updated record, made after
// every other check of the row and before anything of it is written.  It
// checks first (a duplicate key in a unique index, an entry missing or
// already there refuses the row with reason set and nothing written), then
// adds the entries of an inserted record and moves those of the changed
// fields of an updated one.  ROW_DONE, ROW_REFUSED or ROW_DBERR.
constexpr int IX_INSERT = 1;
constexpr int IX_UPDATE = 2;
int idxrow(tbctx& ctx, int op, int16_t rt, int32_t r, const unsigned char* oldimg /*or null*/,
           const unsigned char* newimg, std::string& reason /*out*/);
// Join the index layer to the run: the loader's dictionary handed to the
// index engine, field.idx read from the database's directory dir, and
// ctx.idx filled with the indexes of ctx.rt, each opened once.  0, or -1
// with msg.
int idxopen(tbctx& ctx, const std::string& dir, std::string& msg /*out*/);
// Hand a dictionary read by dictload to the index engine, which reads the
// tables of include/dict.h (the one place where they are filled without
// the record store's dbopen).
void tbbridge(const tbdict& d);
// Close the index files of the run; 0, or -1 when a write-back failed.
int idxclose(tbctx& ctx);
// Blocks of the node cache that idxopen starts (tests set it smaller).
extern int32_t tbnodeblocks;
