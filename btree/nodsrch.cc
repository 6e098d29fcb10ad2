// Key comparison against the search entry (cmpkey) and the search within
// one node (nodsrch).  Entries are ordered by (key bytes, record address).
#include "btree/btint.h"

int cmpkey(const unsigned char* ent) {
  const unsigned char* s = srchent + ENTHEAD;
  const unsigned char* k = ent + ENTHEAD;
  unsigned char buf[MXKYLN + 1];
  if (e_run1(ent) != 0xFF || e_klen(ent) != hdr.kylen) {
    unpkey(ent, buf);
    k = buf;
  }
  for (int i = 0; i < hdr.kylen; ++i)
    if (s[i] != k[i]) return static_cast<int>(s[i]) - static_cast<int>(k[i]);
  return 0;
}

// The sign of search recaddr - entry recaddr, without overflow.
static int recdiff(const unsigned char* ent) {
  int32_t a = e_rec(srchent), b = e_rec(ent);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int nodsrch(const unsigned char* node, int* pos, int32_t* child, int mode) {
  int used = n_used(node);
  *pos = NODEHEAD;
  *child = n_left(node);
  while (*pos < used) {
    const unsigned char* e = node + *pos;
    int c = cmpkey(e), d = recdiff(e);
    if (mode == 1 && hdr.dupsok == 'N' && c == 0 && d != 0) return 2;
    if (c > 0 || (c == 0 && d > 0)) {
      *child = e_child(e);
      *pos += e_size(e);
      continue;
    }
    if (c == 0 && d == 0) return 1;
    return 0;
  }
  return 0;
}
