// Selecting through an index (uidxsrch): the search key is built from the
// candidate's arguments, a cursor walks from the first entry at or above it,
// and key part 0 decides where the walk ends; every record visited goes
// through the selection's test (uqual), which applies all arguments.
//
// Invariants (each walk visits at least the records that can pass):
//  1. The end test of part 0 compares encoded keys, so values that encode
//     alike (doubles rounded to 15 digits) never end a walk early.
//  2. A STRING prefix is followed by the lowest continuation in index order
//     (0x00 ascending, 0xFF descending), and an empty value searches the
//     empty (null) entries, which a descending index keeps at its end.
//  3. The pattern matcher compares the first character of a STRING by its
//     low seven bits, so a prefix with a first byte below 0x80 is also
//     walked with that byte's high bit set; an 8-byte AMOUNT whose first
//     word is 0x8000 is kept with the null key, so a range over such a
//     part also walks the null entries.
//  4. A later key part only narrows the start while its lowest matching
//     key is known; from the first part where it is not (a descending
//     STRING, an 8-byte AMOUNT) the remaining parts are left missing.
#include <cstdio>
#include <cstring>
#include <vector>

#include "btree/btaccess.h"
#include "btree/btree.h"
#include "include/dict.h"
#include "include/le.h"
#include "include/types.h"
#include "store/field.h"
#include "store/select.h"
#include "support/errlog.h"
#include "support/journal.h"
#include "support/patterns.h"

namespace {
btid busy[NBTCUR];  // indexes with a cursor held by a running selection
int nbusy = 0;

enum endtest { E_EMPTY, E_PREFIX, E_ENC, E_NULLGRP };

struct walk {
  std::vector<unsigned char> v0;  // the part-0 search value
  endtest et;
  bool single;                    // an exact hit is the only candidate
};

constexpr int MAXKEYPART = MXKYLN + 1;  // encoded bytes of one part, at most

void keyof(const void* v, int16_t f, bool asc, unsigned char* out, int* n) {
  *n = keypart(v, fldtab[f].f_typ, fldtab[f].f_len, asc, out);
}

void holdcur(btid id) {
  if (nbusy < NBTCUR) busy[nbusy++] = id;
}
void dropcur(btid id) {
  for (int i = nbusy - 1; i >= 0; --i)
    if (busy[i] == id) {
      busy[i] = busy[--nbusy];
      return;
    }
}
}  // namespace

bool idxbusy(btid id) {
  if (nbusy >= NBTCUR) return true;
  for (int i = 0; i < nbusy; ++i)
    if (busy[i] == id) return true;
  return false;
}

int uidxsrch(const sarg* args, btcand* c, int32_t* count) {
  btpart parts[MXKYPART + 1];
  int16_t dupok = 0;
  if (c == nullptr || btdef(c->bc_id, parts, &dupok) != 0) return -1;
  // Inside a unit the selection is a delete's: the records it reads are
  // read and written again by the delete, so the unit keeps them.
  if (jactive()) jkeepreads();
  const btid id = c->bc_id;
  const int16_t f0 = parts[0].fld;
  const int16_t rt = fldtab[f0].f_rt;
  const bool asc0 = parts[0].asc != 0;
  const int16_t typ0 = fldtab[f0].f_typ;

  std::vector<std::vector<unsigned char>> bufs(MXKYPART);
  const void* vals[MXKYPART + 1] = {};
  bool range = false, exact = true;
  int nv = 0;
  int n0 = 0;
  const sarg& a0 = args[c->bc_argpos[0]];
  for (int k = 0; k < MXKYPART && parts[k].fld != -1; ++k) {
    if (k >= NCANDPOS || c->bc_argpos[k] < 0) {
      exact = false;
      break;
    }
    const sarg& a = args[c->bc_argpos[k]];
    const int16_t f = a.field;
    const int16_t typ = fldtab[f].f_typ;
    const bool asc = parts[k].asc != 0;
    if (a.high != nullptr) range = true;
    if (typ == T_STRING) {
      const int len = fieldsize(f);
      const char* v = static_cast<const char*>(a.value);
      int p = patpos(f, v);
      int n = p ? p - 1 : static_cast<int>(strnlen(v, static_cast<size_t>(len)));
      unsigned char first = static_cast<unsigned char>(v[0]);
      if (k > 0 && !asc && n > 0 && first < 0x80) {
        exact = false;  // its high-bit twin sorts below the start
        break;
      }
      if (n < len) exact = false;
      bufs[k].assign(static_cast<size_t>(len), n == 0 || asc ? 0x00 : 0xFF);
      std::memcpy(bufs[k].data(), v, static_cast<size_t>(n));
      if (k == 0) n0 = n;
      vals[nv++] = bufs[k].data();
      continue;
    }
    if (k > 0 && typ == T_DAMOUNT) {
      exact = false;  // values kept with the null key sort below the start
      break;
    }
    const void* v = !asc && a.high != nullptr ? a.high : a.value;
    bufs[k].assign(static_cast<const unsigned char*>(v),
                   static_cast<const unsigned char*>(v) + fieldsize(f));
    vals[nv++] = bufs[k].data();
  }
  vals[nv] = nullptr;

  // The walks: the search itself, and the twins of invariant 3.
  std::vector<walk> walks;
  if (typ0 == T_STRING) {
    walk w{bufs[0], n0 == 0 ? E_EMPTY : E_PREFIX, exact && !range && c->bc_notuniq == 0};
    walks.push_back(w);
    unsigned char first = bufs[0][0];
    if (n0 > 0 && first >= 0x01 && first < 0x80) {
      w.v0[0] = static_cast<unsigned char>(first | 0x80);
      walks.push_back(w);
    }
  } else {
    walks.push_back(walk{bufs[0], E_ENC, exact && !range && c->bc_notuniq == 0});
    if (typ0 == T_DAMOUNT && (range || getw16(bufs[0].data()) != static_cast<int16_t>(0x8000))) {
      std::vector<unsigned char> nul(8, 0);
      putw16(nul.data(), static_cast<int16_t>(0x8000));
      walks.push_back(walk{nul, E_NULLGRP, false});
    }
  }

  // Where part 0 ends: encoded, in the part's own direction.
  unsigned char stop[MAXKEYPART];
  int stopn = 0;
  if (typ0 != T_STRING) {
    const void* sv = a0.high != nullptr && asc0 ? a0.high : a0.value;
    keyof(sv, f0, asc0, stop, &stopn);
  }

  if (btopen(id) != 0) {
    std::fputs("There was an error in opening the index file.\n", stderr);
    error("uidxsrch", 2);
  }
  holdcur(id);
  std::vector<unsigned char> fv(static_cast<size_t>(fieldsize(f0)) + 1);
  unsigned char enc[MAXKEYPART], nulenc[MAXKEYPART];
  int encn = 0, nulencn = 0;
  for (const walk& w : walks) {
    if (selintr()) break;
    vals[0] = w.v0.data();
    const void* just0[2] = {w.v0.data(), nullptr};
    int r = btsrch(id, w.et == E_NULLGRP ? just0 : vals);
    if (r == -1 || r == -2 || r == -7) {
      std::fputs("Fatal error from B-tree search routine.\n", stderr);
      error("uidxsrch - btsrch", static_cast<int16_t>(r));
    }
    if (r != 0 && r != 1) continue;
    if (r == 1 && w.single) {
      if (uqual(rt, args, 1)) ++*count;
      continue;
    }
    if (w.et == E_NULLGRP) keyof(w.v0.data(), f0, asc0, nulenc, &nulencn);
    for (;;) {
      if (selintr()) break;
      gfield(f0, fv.data());
      fv.back() = 0;
      bool in = true;
      switch (w.et) {
        case E_EMPTY: in = fv[0] == 0; break;
        case E_PREFIX: in = std::memcmp(fv.data(), w.v0.data(), static_cast<size_t>(n0)) == 0; break;
        case E_ENC:
          keyof(fv.data(), f0, asc0, enc, &encn);
          in = std::memcmp(enc, stop, static_cast<size_t>(stopn)) <= 0;
          break;
        case E_NULLGRP:
          keyof(fv.data(), f0, asc0, enc, &encn);
          in = std::memcmp(enc, nulenc, static_cast<size_t>(nulencn)) == 0;
          break;
      }
      if (!in) break;
      if (uqual(rt, args, 1)) ++*count;
      if (btnext(id) != 0) break;
    }
  }
  dropcur(id);
  return btclose(id);
}
