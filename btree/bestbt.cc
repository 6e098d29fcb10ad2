// Choosing the index for a selection (bestbt): every index whose first key
// part is given by a usable equality or range is a candidate; a candidate
// matches as many leading key parts as the arguments give in turn, and the
// one matching most parts wins, a full match of a unique index never
// losing to a partial one.  Works from the in-memory directory only.
#include <cstdio>
#include <cstdlib>

#include "btree/btaccess.h"
#include "btree/btree.h"
#include "include/dict.h"
#include "include/types.h"
#include "support/errlog.h"
#include "support/patterns.h"

namespace {
// An argument an index can serve: an equality (or range), and for a STRING
// a value that does not begin with a pattern character and is the pattern
// (not the data) of its comparison.
bool usable(const sarg& a) {
  if (a.op != SA_EQ || a.value == nullptr || a.field < 1 || a.field > nfld) return false;
  int16_t typ = fldtab[a.field].f_typ;
  if (typ < T_INTEGER || typ > T_FLOAT) return false;  // selection tests no other type
  if (typ != T_STRING) return true;
  return a.valdata == 0 && patpos(a.field, static_cast<const char*>(a.value)) != 1;
}

[[noreturn]] void nomem(const char* notes, int16_t status) {
  std::fputs("There is insufficient memory.\n", stderr);
  error(notes, status);
}
}  // namespace

void btrelcand(btcand* c) { std::free(c); }

btcand* bestbt(const sarg* args) {
  if (args == nullptr) return nullptr;
  btcand* best = nullptr;
  int bestparts = 0;
  bool bestfull = false;
  int made = 0;
  for (int i = 0; args[i].field != 0; ++i) {
    if (!usable(args[i])) continue;
    int st = 0;
    const btpair* pairs = fldidxd(args[i].field, &st);
    if (pairs == nullptr) {
      if (st == -3) continue;
      nomem("bestbt - fldidxd", 1);
    }
    for (const btpair* p = pairs; p->id != -1; ++p) {
      if (p->pos != 0) continue;
      if (made >= NCAND) break;  // the store is full: further candidates are ignored
      btpart parts[MXKYPART + 1];
      int16_t dupok = 0;
      if (btdef(p->id, parts, &dupok) != 0) continue;
      auto* c = static_cast<btcand*>(std::calloc(1, sizeof(btcand)));
      if (c == nullptr) nomem("bestbt", 2);
      ++made;
      *c = btcand{};
      c->bc_id = p->id;
      c->bc_notuniq = dupok ? 1 : 0;
      c->bc_argpos[0] = static_cast<int16_t>(i);
      c->bc_argpos[1] = -1;
      int j = 1;
      for (; j <= MXKYPART && parts[j].fld != -1; ++j) {
        int a = 0;
        while (args[a].field != 0 && args[a].field != parts[j].fld) ++a;
        if (args[a].field == 0 || !usable(args[a])) break;
        if (j >= NCANDPOS) error("bestbt - btndx", 0);
        c->bc_argpos[j] = static_cast<int16_t>(a);
        if (j < NCANDPOS - 1) c->bc_argpos[j + 1] = -1;
      }
      int nparts = 0;
      while (nparts <= MXKYPART && parts[nparts].fld != -1) ++nparts;
      bool full = j == nparts && !dupok;
      if (j > bestparts && (full || !bestfull)) {
        btrelcand(best);
        best = c;
        bestparts = j;
        bestfull = full;
      } else {
        btrelcand(c);
      }
    }
  }
  if (best != nullptr) best->bc_notuniq = bestfull ? 0 : 1;
  return best;
}
