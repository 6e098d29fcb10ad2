// The record search of one query block: table masks, the nested-loop join
// levels with their residual chains, the row actions, and the access-path
// analysis that turns where-clause conditions into search arguments and
// record sets.  Internal to query execution (the loop sees exechooks.h).
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "include/tree.h"

struct rset;

// ---- Evaluation state, saved and restored by every rowstep -----------------
constexpr int16_t SETADD = OP_OR;    // collecting: set the bits that pass
constexpr int16_t SETDROP = OP_AND;  // collecting: clear the bits that fail
struct evstate {
  tabent* cur;      // current table entry
  node* chain;      // head of the residual chain, or null
  node* tail;       // its last node (where buildchain appends)
  rset* collect;    // the set being filled, or null
  int16_t setop;    // SETADD or SETDROP
};
extern evstate ev;

// Bit of table entry t in the node masks: 16 bits, so a statement names
// at most MASKTABS table entries (doquerr refuses more).
constexpr int MASKTABS = 16;
inline int16_t tabbit(const tabent* t) {
  auto i = static_cast<unsigned>(t - tabpool);
  return i < MASKTABS ? static_cast<int16_t>(1u << i) : 0;
}
// Mask of everything a subquery block refers to (where, select list,
// having), filled by tablemasks.
int16_t querymask(const query* q);

// ---- Joins (join.cc) ------------------------------------------------------------
int16_t tablemasks(node* n /*or null*/);
int dolevel(query* q);
int drivetab(query* q, tabent* t, int pass);
int scantab(node* w, tabent* t, int pass);
int unbound(node* n, tabent* t, int16_t extra);
int buildchain(node* n, tabent* t, int16_t extra);
void rowstep();
void runsel(tabent* t);
// Nesting of usel calls (runsel).  While one runs, Ctrl-C is left to usel
// itself: it stops, and runsel unwinds the statement once the outermost
// has returned, so that no unwind crosses the record store (its cursors
// and this count would stay taken).  Every poll for Ctrl-C below a row
// therefore polls only while it is 0.  Set back to 0 by the statement's
// reset (exreset).
extern int inusel;
void loadfields(tabent* t);

// ---- Field buffers of the record step (fieldbufs.cc) -------------------------------
// A field reference whose value loadfields copies from its table's
// records: byte offset and size in the record.
struct fieldcopy {
  fieldref* c_ref;
  size_t c_off;
  size_t c_size;
};
// The references of the field pool that loadfields copies for t from a
// record of `bytes` bytes (those of t with a buffer and a field inside the
// record), in pool order; valid until the next call.  The entry's buffers
// count as being refilled until fieldsloaded.
const std::vector<fieldcopy>& fieldcopies(const tabent* t, size_t bytes);
// loadfields copied every field of t's current record.
void fieldsloaded(const tabent* t);
// Whether f's buffer holds, as loadfields copied it, f's field of its
// table entry's current record (copied in this statement, for the record
// current now): a read of the same field again would give the same bytes,
// read locks apart.
bool loadedvalue(const fieldref* f);
// The chain of n for t from an empty start (head null when nothing).
void newchain(node* n, tabent* t, int16_t extra = 0);

// ---- Row actions (joinrow.cc) -----------------------------------------------------
void emitrow(query* q);
void writeupd();
// Records handed to each row action so far (tests observe them).
extern int64_t rowsemitted;
// The output stream is a terminal (set for each top query).
extern int outtty;

// ---- Access paths (access.cc) -----------------------------------------------------
int direct(node* n, tabent* t);
int sargable(node* n, tabent* t);
int16_t styleof(node* n, tabent* t);
int subunbound(node* ts, tabent* t);
int makesargs(node* n, tabent* t);
int addsarg(int16_t f, const void* value, int16_t op, tabent* t, int16_t valdata = 0);
void sargfree(tabent* t);
// Styles of analysed nodes.
constexpr int16_t AS_FIELDS = 1, AS_FLDCON = 2, AS_CONFLD = 3, AS_SUBVAL = 4, AS_OR = 5,
                  AS_SUBLIST = 6, AS_AND = 7, AS_DIRECT = 100;

// ---- Record sets (rsets.cc) -----------------------------------------------------------
int mkset(node* n, rset* s /*or null*/, tabent* t);
int directset(node* n, rset* s /*or null*/, tabent* t, int16_t extra = 0);
int insub(node* cmp, node* left, query* sub, rset* s, tabent* t);
void filterset(rset* s, node* n, tabent* t, int16_t extra = 0);
rset* rsnew(int16_t rt, char** name /*out: temporary name in the value area or heap*/, bool heap);
void rsclear(rset* s);
void rsand(rset* s, rset* other);
void rsor(rset* s, rset* other);
void rsfree(rset* s, const char* name);  // close, remove, release
void sortuniq(query* q);
// Record sets built so far (tests observe them).
extern int64_t setsbuilt;

// ---- The driver (driver.cc) ---------------------------------------------------------
// The masks of a block's where clause, select list and having clause.
int16_t blockmasks(query* q);
// Deletes wait until the search is over: record r of t's type is queued.
void delqueue(tabent* t);
int doquerr(query* q);
void cleanup(query* q);
int uncorrelated(query* q);
void finish(query* q);
