// State shared inside the index engine: the current index (file, header
// image, work entries), entry and node accessors, and the node buffers of
// one change.  Nothing here is used outside btree/.
#pragma once
#include <cstdint>
#include <cstring>

#include "btree/btformat.h"
#include "btree/btree.h"
#include "include/le.h"

// ---- Current index ------------------------------------------------------------
extern int curfd;                        // handle of the current index file
extern unsigned char hdrimg[BTHDRSIZE];  // its header image
extern unsigned char* srchent;           // search entry: the key unpacked
extern unsigned char* spareent;          // spare entry: packed key, entry kept aside
extern int entroom;                      // bytes of each work entry
extern bool packed;                      // stored key bytes are those of the spare entry
extern bool btexact;                     // the walk stopped at an equal key
extern int32_t btwalks;                  // walks begun (read by tests)

void hdrdecode();  // hdrimg -> hdr
void hdrencode();  // hdr's first 12 bytes -> hdrimg
void freework();   // free both work entries
btid btslotid(int slot, int16_t* age /*out*/);  // what an open-file slot holds

// ---- Entries and nodes -----------------------------------------------------------
inline int srchsize() { return e_size(srchent); }

// ndtest (btformat.h) of node n of the current index.
int ndcheck(int32_t n, const unsigned char* node);
extern const char* const ndproblem[];

// The definition of an index: parts (or -1 when none) with admap and fields.
int btdefraw(btid id, int16_t* admap /*out*/, int16_t flds[MXKYPART] /*out*/);

// ---- Clean node cache (btcache.cc) ----------------------------------------------
// Inside a journal unit the nodes (and, as node 0, the header's first
// BTHDRSIZE bytes) read from or written to an index file are kept, so that
// the walks of one statement read each node once.  bcvalid tells whether
// the cache serves fd now (inside a unit, a journaled file, no layer on
// fd), dropping what it holds when the file changed past these calls.  A write through the
// engine asks bcvalid first and reports after with bcwrote: len bytes from
// the node's start, whole the size an entry holds.
bool bcvalid(int fd);
// Nonzero while this process holds the database's shared lock, and the
// same number for as long as it holds it without letting go (defined with
// the lock, store/dblock.cc): no one writes the files meanwhile, so nodes
// read under one number stay good.
int64_t dblkepoch();
bool bcget(int fd, int32_t n, unsigned char* out, int len);  // true: out filled
void bcput(int fd, int32_t n, const unsigned char* img, int len);
void bcwrote(int fd, int32_t n, const unsigned char* bytes, int len, int whole, bool valid, bool ok);
void bcforget();  // an index file is closed or let go: nothing held stays
// A held node's image that passed the node test for a key length and a
// node count is not tested again: the test's result depends only on the
// bytes, the key length and, growing with it, the node count.  bcnodeok
// tells whether node n of fd is held (out filled, as by bcget) and passed
// it for kylen and a count no larger than nextbn; bcpassed records a pass.
bool bcnodeok(int fd, int32_t n, unsigned char* out, int len, int kylen, int32_t nextbn, bool* passed /*out*/);
void bcpassed(int fd, int32_t n, int kylen, int32_t nextbn);

// ---- Node buffers of one change (insertion, deletion) ----------------------------
// 0: the node of the current level (room for an overfull node); 1: the new
// right node of a split; 2, 3: the child under repair and its sibling.
struct chgbufs {
  unsigned char b0[NODEROOM];
  unsigned char b1[NODESIZE];
  unsigned char b2[NODESIZE];
  unsigned char b3[NODESIZE];
};
extern chgbufs* cb;  // buffers of the change under way

// Shared by insertion and deletion.
int btnsert(int32_t n, unsigned char* node, int pos);
void insent(int pos, unsigned char* node);
int midpt(const unsigned char* node);
int splitnd(unsigned char* node, int32_t r, unsigned char* right);
void rplent(int pos, unsigned char* ent, int32_t child, unsigned char* node);
int loclkg(const unsigned char* node);
int iback2(const unsigned char* node, int pos);
void undrfl(unsigned char* parent, int a, int32_t d);
void mergend(unsigned char* parent, int spos, unsigned char* l, unsigned char* r);
void balncr(unsigned char* parent, int spos, unsigned char* p, unsigned char* q);
void balncl(unsigned char* parent, int spos, unsigned char* p, unsigned char* q);
int lblncr(const unsigned char* p, int ssize, const unsigned char* q);
int lblncl(const unsigned char* p, int ssize, const unsigned char* q);
void newroot(const char* module);  // a new root above rootbn holding the search entry
void gtbnnreset();
void btbind();  // links the binding to the record store into every program using an index  // a new change begins: the free chain is checked again on first use

// Fatal check numbers beyond the documented ones: a damaged file.
constexpr int16_t CK_DEPTH = 90;  // tree deeper than BTMAXDEPTH (a cycle)
constexpr int16_t CK_ROOM = 91;   // a node would outgrow its work room
