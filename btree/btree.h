// The B-tree index engine: the index directory field.idx, the open-file
// table of index files, node I/O, key encoding, search with cursors,
// insertion and deletion, and the structural checker.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "include/btstatus.h"

// ---- Limits ---------------------------------------------------------------
constexpr int NODESIZE = 512;   // a node is one 512-byte block of the file
constexpr int NODEHEAD = 6;     // used (2) + left (4)
constexpr int ENTHEAD = 10;     // child (4) + recaddr (4) + klen (1) + run1 (1)
constexpr int MXKYLN = 239;     // longest encoded key: an entry stays <= 250 bytes
constexpr int MXENTSZ = ENTHEAD + ((MXKYLN + 3) & ~3);  // 250
constexpr int MXKYPART = 8;     // key parts per index (one admap byte of directions)
constexpr int NBTFILE = 5;      // index files open at once
constexpr int NBTCUR = 5;       // index cursors open at once
constexpr int NNODEBUF = 4;     // node buffers of one walk or one change
constexpr int BTHDRSIZE = 66;   // header bytes in block 0
constexpr int BTHDRMUT = 12;    // header bytes that change: rootbn, freebn, nextbn
constexpr int SPLITAT = 260;    // split point: first entry ending at or past this byte
constexpr int MINFILL = 220;    // a node below this many bytes in use is underfull
// Buffer 0 of a change may hold a node overfilled by two growths before it is
// split: a separator replaced by a longer one and an entry moved up.
constexpr int NODEROOM = NODESIZE + 2 * MXENTSZ;
// Deepest tree walked or changed.  Every inner node has two children or more,
// so a tree of 2^31 nodes is at most 32 levels deep; anything deeper is a
// damaged (cyclic) file.
constexpr int BTMAXDEPTH = 32;
// Nodes a write-behind layer under the descriptor interface may hold beyond
// the end of an index file as the file reports it (the loader's cache).
constexpr int32_t BTLAGBLOCKS = 131072;
static_assert(MXENTSZ == 250, "an entry must fit twice into one node");
static_assert(2 * MXENTSZ + NODEHEAD <= NODESIZE, "a node must hold two entries");
static_assert(SPLITAT + MXENTSZ <= NODESIZE, "the left half of a split fits a node");

// ---- The directory field.idx -----------------------------------------------
//   off size name
//   0   2    hasbt   0: no index is defined, nothing further is read
//   2   2    defsz   words of the definition pool btdefs
//   4   2    highbt  highest index ID
//   6   2    lstsz   words of the field lists fldlst
//   8   2    hashsz  slots of the field hash table
//   10  2    maxfld  highest field number in the hash table
//   12  2*(defsz+highbt+1+lstsz)  btdefs, btmapp, fldlst back to back
//   then 4*hashsz  fldhash: (field, word offset in fldlst), field -1 empty
struct fihdr {
  int16_t hasbt = 0, defsz = 0, highbt = 0, lstsz = 0, hashsz = 0, maxfld = 0;
};
constexpr int FIHDRSIZE = 12;
constexpr int16_t ADM_DUPOK = 0x100;  // admap bit: duplicate keys allowed
constexpr int FIDXPOS = 1000;         // fldlst word: position * 1000 + index ID

extern fihdr fhdr;
extern std::vector<int16_t> fidxwords;  // btdefs, btmapp, fldlst in one block
extern int16_t* btdefs;                 // defsz words
extern int16_t* btmapp;                 // highbt + 1 words, -1: no such index
extern int16_t* fldlst;                 // lstsz words
struct fhslot { int16_t fld, off; };
extern std::vector<fhslot> fldhash;     // hashsz slots
extern std::vector<int16_t> rtbtcnt;    // per record type: indexes keyed on it

int ldfidx();                        // 0, -2 memory, -4 read error
int recbtcnt(int16_t nrt);           // 0, -1 invalid directory, -2 memory
// Directory loading of the database-open step (the store's dbopen_index):
// ldfidx, recbtcnt, btinit.  0, or the failing code with *why DBIDX_READ /
// DBIDX_COUNT; dbopen turns a failure into its dictionary report.
int btdbopen(int16_t* why /*out*/);

struct btpair { int16_t id, pos; };  // an index containing a field, and where
const btpair* fldidxd(int16_t fld, int* status /*out: -3 not indexed, -2 memory*/);
struct btpart { int16_t fld, asc; };  // key part; (-1, -1) ends a list
int btdef(btid id, btpart parts[MXKYPART + 1] /*out*/, int16_t* dupok /*out*/);
int btfields(btid id);               // start the key-field iterator: 1, 0 none
int nextfld(int16_t* fld /*out*/);   // 1 with the next key field, 0 after the last

// ---- Index files ----------------------------------------------------------
//   Block 0 of bt%.3d.idx, the header:
//   off size name
//   0   4    rootbn  root node, 0 for an empty index
//   4   4    freebn  first free node, 0 or negative: none
//   8   4    nextbn  next never-used node number
//   12  2    -       kept; status of the "entry to delete not found" record
//   14  1    dupsok  'Y' duplicates allowed, 'N' not
//   15  1    -       kept
//   16  48   kyd     8 descriptors of 6: fld (2), lentyp (2), csens 'A'/'D' (1), - (1)
//   64  2    kylen   encoded key length, 1 ... 239
//   Blocks 1 and up are nodes:
//   0   2    used    bytes in use counting this head, 6 ... 512
//   2   4    left    subtree below the first entry, 0 in a leaf
//   6   ...  entries: child (4), recaddr (4), klen (1), run1 (1), key bytes
//                     rounded up to a multiple of 4
//
// Invariants of a sound index (btcheck verifies them):
//  1. The in-order walk meets the entries in strictly ascending (key bytes,
//     recaddr) order; without duplicates no two keys are equal (addbi).
//  2. All leaves lie at one depth; a node is a leaf (every child 0) or inner
//     (no child 0).  Splits (btnsert, bndadj) and merges (undrfl) keep it.
//  3. Every node below nextbn is in the tree once or on the free chain once
//     (gtbnn takes, dlbnn gives back).
//  4. On disk used <= 512; only buffer 0 of a change holds more, until the
//     same level splits it.
//  5. Nodes made by a split hold >= 220 bytes; deletion may leave nodes
//     below that when no merge or rotation applies (undrfl).
struct btkyd { int16_t fld = 0, lentyp = 0; char csens = 0; };
struct bthdr {
  int32_t rootbn = 0, freebn = 0, nextbn = 0;
  int16_t w12 = 0;
  char dupsok = 0;
  btkyd kyd[MXKYPART];
  int16_t kylen = 0;
};
extern bthdr hdr;          // header of the current index
extern btid curbt;         // current index, 0 when none

int opnbi(btid id);        // make current: 0 or -101 ... -108
int closbi(btid id);       // end the operation, write back: 0, -103, -104
void btinit();             // mark all slots free, closing nothing
void btclsall();           // close every index file, free all slots
void btrelease();          // end a read-only operation: free the work entries

int rdnode(int32_t n, unsigned char* buf /*out, 512*/);  // 0, -1 failed or damaged
int wrnode(int32_t n, const unsigned char* buf, int count);  // 0 or -1
int32_t gtbnn();           // take a node
void dlbnn(int32_t n);     // give a node back to the free chain

// ---- Keys -------------------------------------------------------------------
// vals: references to field values in stored form, in key-part order; a null
// reference ends them and the remaining parts are missing (lowest values).
int mkkey(const void* const* vals, int32_t recaddr);  // encoded length
int packkey();                                        // stored length
void unpkey(const unsigned char* ent, unsigned char* out /*kylen bytes*/);
// Encode one value of a type as a key part (len bytes out); used by mkkey.
int keypart(const void* val /*or null: missing*/, int16_t typ, int16_t len, bool asc,
            unsigned char* out);

// ---- Search and cursors -------------------------------------------------------
int cmpkey(const unsigned char* ent);
int nodsrch(const unsigned char* node, int* pos /*out*/, int32_t* child /*out*/, int mode);
using btvisit = int (*)(const unsigned char* ent);
int btwalk(btvisit visitor);  // 1 nothing at or above, 0 end reached, -1 stopped

int btopen(btid id);       // 0, -1, -2, -4, -5
int btclose(btid id);      // 0, -1
int btsrch(btid id, const void* const* vals);  // 1 exact, 0 above, -6, -1, -2, -7
int btnext(btid id);       // 0, -6, -1, -2, -7
int btsetrec(int16_t rt, int32_t r);  // 0, -1, -2, -3
// btsetrec for the further steps of a walk that btsrch began: the header is
// read again only for a record at or past the next record number last read
// (records are only ever added under a walk).
int btsetnext(int16_t rt, int32_t r);
// How btsetrec reaches the record store: set by the store (or a test).
struct btrecops {
  int32_t (*nextrec)(int16_t rt);        // re-read the header: its next record number
  int32_t (*cur)(int16_t rt);           // current record
  void (*setcur)(int16_t rt, int32_t r);  // make r current
  bool (*deleted)(int16_t rt);          // the current record is deleted
  int32_t (*lastnext)(int16_t rt) = nullptr;  // the next record number last read, or null
};
extern btrecops btrec;
extern void (*btensuredb)();           // make sure the database is open

// ---- Changes --------------------------------------------------------------------
int addbi(const void* const* vals, int32_t recaddr);  // 0, -109, -110
int delbi(const void* const* vals, int32_t recaddr);  // 0, -111
// What addbi would answer, changing nothing: 0 absent, -110 the entry is
// present, -109 the key is present with another record (no duplicates).
int btlookup(const void* const* vals, int32_t recaddr);

// ---- Checking ---------------------------------------------------------------------
// Check the structure of an index: header, every node's bounds, order within
// and across nodes, children below nextbn, each node reached once, the free
// chain acyclic and apart from the tree.  Each problem is appended to
// `problems`; visit (when given) receives every entry in order.  Returns the
// number of problems, or a negative index status when the index cannot be
// made current.
struct btstats {
  int32_t entries = 0, nodes = 0, freenodes = 0;
  int32_t underfull = 0;  // nodes other than the root below MINFILL (allowed)
  int depth = 0;
};
int btcheck(btid id, std::vector<std::string>& problems /*out*/, btstats* st /*out, or null*/,
            void (*visit)(const unsigned char* key, int32_t recaddr, void* arg) = nullptr,
            void* arg = nullptr);
