// The stored form of index entries and nodes, shared by the engine and by
// TBLOAD's in-cache insertion: field accessors, key packing and unpacking,
// and the soundness test of a node read from a file.
#pragma once
#include <cstdint>

#include "btree/btree.h"
#include "include/le.h"

inline int32_t e_child(const unsigned char* e) { return getl32(e); }
inline int32_t e_rec(const unsigned char* e) { return getl32(e + 4); }
inline int e_klen(const unsigned char* e) { return e[8]; }
inline int e_run1(const unsigned char* e) { return e[9]; }
inline int kround(int n) { return (n + 3) & ~3; }
inline int e_size(const unsigned char* e) { return ENTHEAD + kround(e[8]); }
inline void e_setchild(unsigned char* e, int32_t c) { putl32(e, c); }
inline void e_setrec(unsigned char* e, int32_t r) { putl32(e + 4, r); }
inline int n_used(const unsigned char* n) { return static_cast<uint16_t>(getw16(n)); }
inline int32_t n_left(const unsigned char* n) { return getl32(n + 2); }
inline void n_setused(unsigned char* n, int u) { putw16(n, static_cast<int16_t>(u)); }
inline void n_setleft(unsigned char* n, int32_t l) { putl32(n + 2, l); }

// Unpack a stored key; false when it does not unpack to exactly kylen bytes.
bool unpack(const unsigned char* ent, unsigned char* out, int kylen);
// Pack kylen key bytes: a run of 5 or more equal bytes becomes (length,
// byte, position of the next run's length byte, 0xFF after the last); the
// first run's position goes to *run1.  Returns the stored length.
int packrun(const unsigned char* in, int kylen, unsigned char* out, unsigned char* run1);
// The test of node n of an index with keys of kylen bytes and nodes below
// nextbn: used within the block, entries within used, keys that unpack to
// kylen bytes, record addresses from 1, children inside the index and not
// the node itself, and either every child 0 (a leaf) or none.  0 when
// sound, else the number of the problem (ndproblem).
int ndtest(int32_t n, const unsigned char* node, int kylen, int32_t nextbn);

// A walk of an index's free chain from first: false when a member lies
// outside the index (at or beyond nextbn) or the chain cycles.  next(n)
// reads node n's link.  A cycle is found by a marker that jumps to the
// walk's position after 1, 2, 4 ... steps (met again within twice the
// chain's length), not by counting up to nextbn, which a damaged header
// may set to billions.
template <class Next>
bool freechainok(int32_t first, int32_t nextbn, Next next) {
  int32_t f = first, mark = first;
  int64_t power = 1, steps = 0;
  while (f > 0) {
    if (f >= nextbn) return false;
    f = next(f);
    if (f == mark) return false;
    if (++steps == power) {
      mark = f;
      power *= 2;
      steps = 0;
    }
  }
  return true;
}
