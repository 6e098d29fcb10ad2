// The loader's insertion of one index entry (see btload.h): the key built
// and packed as the engine builds it, a descent from the root with the
// same node search, the entry placed in its leaf, splits on the way back
// up and a new root, nodes taken from the free chain or the file's end.
// Nodes are worked in place in the node cache; a split is built in a
// work area as large as the engine's, and every node write covers the
// node's used bytes only, so that the files come out byte for byte as the
// engine writes them.
#include "tools/tbload/btload.h"

#include <cstring>

#include "btree/btformat.h"
#include "include/dict.h"
#include "include/le.h"
#include "include/types.h"
#include "support/errlog.h"
#include "support/fileio.h"
#include "tools/tbload/nodecache.h"

namespace {
// Nodes that may lie beyond the file's end (as the engine allows).
constexpr int32_t NEWNODES = BTLAGBLOCKS + BTMAXDEPTH + 2;
constexpr int16_t CKDEPTH = 90;  // the engine's check numbers of a damaged file
constexpr int16_t CKROOM = 91;
constexpr int ENTROOM = MXENTSZ + 16;  // a work entry with room for any key part

// A cached node's mark: checked (as the engine checks a node it reads),
// and besides ordered: every entry holds its key whole, so that entries lie
// at one stride, and the entries ascend by key and record address (equal
// neighbours allowed).  The search of an ordered node halves its range; a
// node only checked is searched entry by entry, as the engine does, which
// on an ordered node comes to the same place.
constexpr char NDCHECKED = 1;
constexpr char NDORDERED = 2;

int partlen(int16_t typ, int16_t len) {
  switch (typ) {
    case T_INTEGER: case T_DATE: case T_TIME: return 2;
    case T_LONG: case T_AMOUNT: return 4;
    case T_DAMOUNT: case T_FLOAT: return 10;
    default: return len > 0 ? len : 0;
  }
}

// One insertion: the index's header words, the work entries and buffers.
struct insop {
  const blindex& ix;
  int32_t root = 0, freebn = 0, nextbn = 0;
  int32_t leaf = 0;      // the leaf the search reached
  int32_t leafup = 0;    // the node above it
  bool chainok = false;  // the free chain was walked during this insertion
  bool packed = false;   // stored key bytes are those of the spare entry
  int plen = 0;          // length of the packed key
  int entroom = 0;
  unsigned char srch[ENTROOM] = {};   // search entry: the key unpacked
  unsigned char spare[ENTROOM] = {};  // the key packed
  unsigned char b0[NODEROOM];         // a node being split
  unsigned char b1[NODESIZE];         // the new right node of a split

  explicit insop(const blindex& i) : ix(i) {}

  // The engine's soundness test of a node read from the file.
  int ndcheck(int32_t n, const unsigned char* node) const { return ndtest(n, node, ix.bl_kylen, nextbn); }

  // Node n for reading: checked when it comes from the file; *mark is
  // its mark.
  unsigned char* node(int32_t n, const char* module, int16_t check, char* mark) {
    if (n < 1 || n >= nextbn) error(module, check);
    char* ok = nullptr;
    unsigned char* p = nc_get(ix.bl_fi, n, &ok);
    if (p == nullptr) error(module, check);
    if (!*ok) {
      if (ndcheck(n, p) != 0) error(module, check);
      *ok = ordered(p) ? NDORDERED : NDCHECKED;
    }
    *mark = *ok;
    return p;
  }

  // The first count bytes of node n written from buf (which may be the
  // cached block itself), which is marked mark.
  void wrnode(int32_t n, const unsigned char* buf, int count, char mark, const char* module, int16_t check) {
    if (n < 1 || count < NODEHEAD || count > NODESIZE) error(module, check);
    char* ok = nullptr;
    unsigned char* p = nc_get(ix.bl_fi, n, &ok);
    if (p == nullptr) error(module, check);
    if (p != buf) std::memmove(p, buf, static_cast<size_t>(count));
    nc_wrote(ix.bl_fi, n, count);
    *ok = mark;  // a node built from checked nodes
  }

  // Entries holding their key whole: their size, and their order.
  int whole() const { return ENTHEAD + kround(ix.bl_kylen); }
  bool iswhole(const unsigned char* e) const { return e_run1(e) == 0xFF && e_klen(e) == ix.bl_kylen; }
  // Key bytes compared as unsigned bytes, then record addresses as signed
  // numbers: <0, 0, >0 as x lies before, with or after y (whole entries).
  int order(const unsigned char* x, const unsigned char* y) const {
    if (ix.bl_kylen <= 8) {
      uint64_t kx = key8(x), ky = key8(y);
      if (kx != ky) return kx < ky ? -1 : 1;
    } else if (int c = std::memcmp(x + ENTHEAD, y + ENTHEAD, static_cast<size_t>(ix.bl_kylen))) {
      return c;
    }
    return e_rec(x) < e_rec(y) ? -1 : (e_rec(x) > e_rec(y) ? 1 : 0);
  }

  // Whether node nd (checked) is ordered.
  bool ordered(const unsigned char* nd) const {
    const int used = n_used(nd), w = whole();
    if ((used - NODEHEAD) % w != 0) return false;
    for (int at = NODEHEAD; at < used; at += w) {
      if (!iswhole(nd + at)) return false;
      if (at > NODEHEAD && order(nd + at - w, nd + at) > 0) return false;
    }
    return true;
  }

  // After an entry was placed at pos of the ordered node nd: whether nd is
  // still ordered (the entry is whole and lies between its neighbours).
  bool stillordered(const unsigned char* nd, int pos) const {
    const int used = n_used(nd), w = whole();
    const unsigned char* e = nd + pos;
    if (!iswhole(e)) return false;
    if (pos > NODEHEAD && order(e - w, e) > 0) return false;
    return pos + w >= used || order(e, e + w) <= 0;
  }

  // The free-chain link of node n: a cached block holds the newest bytes;
  // an uncached one is read without being cached, so that a long chain
  // does not fill the cache.
  int32_t readlink(int32_t n, int16_t check) {
    int64_t off = static_cast<int64_t>(n) * NODESIZE;
    if (off + 4 > nc_size(ix.bl_fi)) error("gtbnn", check);
    unsigned char b[4];
    if (const unsigned char* p = nc_peek(ix.bl_fi, n))
      std::memcpy(b, p, 4);
    else if (nc_rawread(ix.bl_fi, b, 4, off) != 4)
      error("gtbnn", check);
    return getl32(b);
  }

  void chainwalk() {
    if (!freechainok(freebn, nextbn, [this](int32_t n) { return readlink(n, 1); })) error("gtbnn", 2);
    chainok = true;
  }

  int32_t gtbnn() {
    if (freebn <= 0) {
      if (nextbn < 1 || nextbn == INT32_MAX) error("gtbnn", 3);
      int64_t size = nc_size(ix.bl_fi);
      if (nextbn > (size + NODESIZE - 1) / NODESIZE + NEWNODES) error("gtbnn", 3);
      return nextbn++;
    }
    if (!chainok) chainwalk();
    int32_t n = freebn;
    freebn = readlink(n, 1);
    return n;
  }

  int srchsize() const { return e_size(srch); }

  int cmpkey(const unsigned char* ent) const {
    const unsigned char* k = ent + ENTHEAD;
    unsigned char buf[MXKYLN + 1];
    if (e_run1(ent) != 0xFF || e_klen(ent) != ix.bl_kylen) {
      // Stored bytes equal to the search key's packed form hold that key
      // (unpacking is a function of them): equal without unpacking.
      if (packed && e_klen(ent) == plen && e_run1(ent) == srch[9] &&
          std::memcmp(k, spare + ENTHEAD, static_cast<size_t>(plen)) == 0)
        return 0;
      if (!unpack(ent, buf, ix.bl_kylen)) std::memset(buf, 0, static_cast<size_t>(ix.bl_kylen));
      k = buf;
    }
    const unsigned char* q = srch + ENTHEAD;
    for (int i = 0; i < ix.bl_kylen; ++i)
      if (q[i] != k[i]) return static_cast<int>(q[i]) - static_cast<int>(k[i]);
    return 0;
  }

  // The search key as one number ordered as its bytes, for keys of at
  // most 8 bytes (skey8), and the key of a whole entry likewise.
  uint64_t skey8 = 0;
  uint64_t key8(const unsigned char* e) const {
    const unsigned char* k = e + ENTHEAD;
    const int n = ix.bl_kylen;
    if (n <= 4) {  // the entry holds 4 key bytes (padding after the key)
      uint32_t v;
      std::memcpy(&v, k, 4);
      return __builtin_bswap32(v) >> (8 * (4 - n));
    }
    uint64_t v;
    std::memcpy(&v, k, 8);
    return __builtin_bswap64(v) >> (8 * (8 - n));
  }

  // The search of an ordered node: the first entry at or after the search
  // entry (with a unique index, the first of its key), as the entry by
  // entry search stops there.
  int ordsrch(const unsigned char* nd, int* pos, int32_t* child) const {
    const int w = whole();
    const int count = (n_used(nd) - NODEHEAD) / w;
    const unsigned char* base = nd + NODEHEAD;
    const int32_t a = e_rec(srch);
    const bool small = ix.bl_kylen <= 8;
    // Whether entry i lies before the place looked for.
    auto before = [&](int i) {
      const unsigned char* e = base + i * w;
      int c;
      if (small) {
        uint64_t k = key8(e);
        c = skey8 < k ? -1 : (skey8 > k ? 1 : 0);
      } else {
        c = std::memcmp(srch + ENTHEAD, e + ENTHEAD, static_cast<size_t>(ix.bl_kylen));
      }
      if (c != 0) return c > 0;
      return ix.bl_dupok && a > e_rec(e);
    };
    int lo = 0, hi = count;
    while (lo < hi) {
      int mid = (lo + hi) >> 1;
      if (before(mid))
        lo = mid + 1;
      else
        hi = mid;
    }
    *pos = NODEHEAD + lo * w;
    *child = lo == 0 ? n_left(nd) : e_child(base + (lo - 1) * w);
    if (lo == count) return 0;
    const unsigned char* e = base + lo * w;
    if (small ? key8(e) != skey8
              : std::memcmp(srch + ENTHEAD, e + ENTHEAD, static_cast<size_t>(ix.bl_kylen)) != 0)
      return 0;
    if (a == e_rec(e)) return 1;
    return ix.bl_dupok ? 0 : 2;
  }

  // 0 the place is found, 1 the entry is there, 2 the key is there with
  // another record (no duplicates).
  int nodsrch(const unsigned char* nd, char mark, int* pos, int32_t* child) const {
    if (mark == NDORDERED) return ordsrch(nd, pos, child);
    int used = n_used(nd);
    *pos = NODEHEAD;
    *child = n_left(nd);
    const int32_t a = e_rec(srch);
    // An entry holding its key whole has the size every such entry has:
    // the step to the next one is then taken without waiting for the
    // entry's length to be read.
    const int whole = ENTHEAD + kround(ix.bl_kylen);
    int at = *pos;
    while (at < used) {
      const unsigned char* e = nd + at;
      int c = cmpkey(e);
      int32_t b = e_rec(e);
      int d = a < b ? -1 : (a > b ? 1 : 0);
      if (!ix.bl_dupok && c == 0 && d != 0) {
        *pos = at;
        return 2;
      }
      if (c > 0 || (c == 0 && d > 0)) {
        *child = e_child(e);
        if (__builtin_expect(e_klen(e) == ix.bl_kylen, 1))
          at += whole;
        else
          at += e_size(e);
        continue;
      }
      *pos = at;
      return c == 0 && d == 0 ? 1 : 0;
    }
    *pos = at;
    return 0;
  }

  void insent(int pos, unsigned char* nd) {
    int s = srchsize(), used = n_used(nd);
    if (used + s > NODEROOM) error("insent", CKROOM);
    std::memmove(nd + pos + s, nd + pos, static_cast<size_t>(used - pos));
    if (packed) {
      std::memcpy(nd + pos, srch, ENTHEAD);
      std::memcpy(nd + pos + ENTHEAD, spare + ENTHEAD, static_cast<size_t>(s - ENTHEAD));
      packed = false;
    } else {
      std::memcpy(nd + pos, srch, static_cast<size_t>(s));
    }
    n_setused(nd, used + s);
  }

  static int midpt(const unsigned char* nd) {
    int used = n_used(nd);
    int at = SPLITAT;
    if (used - (NODESIZE - NODEHEAD) > at) at = used - (NODESIZE - NODEHEAD);
    for (int pos = NODEHEAD; pos < used; pos += e_size(nd + pos))
      if (pos + e_size(nd + pos) >= at) return pos;
    return used;
  }

  void splitnd(unsigned char* nd, int32_t r, unsigned char* right) {
    int used = n_used(nd), m = midpt(nd);
    if (m >= used) error("splitnd", CKROOM);
    const unsigned char* t = nd + m;
    int z = e_size(t);
    int rused = used - m - z + NODEHEAD;
    if (m > NODESIZE || rused > NODESIZE) error("splitnd", CKROOM);
    std::memcpy(right + NODEHEAD, nd + m + z, static_cast<size_t>(used - m - z));
    n_setused(right, rused);
    n_setleft(right, e_child(t));
    std::memcpy(srch, t, static_cast<size_t>(z));
    e_setchild(srch, r);
    packed = false;
    n_setused(nd, m);
  }

  // The search entry placed at pos of node n (cached at p, marked mark);
  // 1 when the node split and the search entry now holds the separator.
  int btnsert(int32_t n, unsigned char* p, char mark, int pos) {
    int s = srchsize(), used = n_used(p);
    if (NODESIZE - used >= s) {
      insent(pos, p);
      if (mark == NDORDERED && !stillordered(p, pos)) mark = NDCHECKED;
      wrnode(n, p, n_used(p), mark, "btnsert", 2);
      return 0;
    }
    std::memcpy(b0, p, NODESIZE);
    int32_t r = gtbnn();
    unsigned char* right = b1;
    int m = midpt(b0);
    if (pos == m) {
      std::memcpy(right + NODEHEAD, b0 + m, static_cast<size_t>(used - m));
      n_setused(right, used - m + NODEHEAD);
      n_setleft(right, e_child(srch));
      e_setchild(srch, r);
      n_setused(b0, m);
    } else {
      insent(pos, b0);
      if (mark == NDORDERED && !stillordered(b0, pos)) mark = NDCHECKED;
      splitnd(b0, r, right);
    }
    // The halves of an ordered node are ordered.
    wrnode(n, b0, n_used(b0), mark, "btnsert", 3);
    wrnode(r, right, n_used(right), mark, "btnsert", 4);
    return 1;
  }

  int iserch(int32_t n, int depth, int32_t up) {
    if (n == 0) {
      e_setchild(srch, 0);
      return 1;
    }
    if (depth > BTMAXDEPTH) error("iserch", CKDEPTH);
    char mark;
    unsigned char* p = node(n, "iserch", 1, &mark);
    int pos;
    int32_t child;
    int f = nodsrch(p, mark, &pos, &child);
    if (f == 1) return -1;
    if (f == 2) return -2;
    if (child == 0) {
      leaf = n;
      leafup = up;
    }
    int r = iserch(child, depth + 1, n);
    if (r <= 0) return r;
    p = node(n, "iserch", 2, &mark);
    return btnsert(n, p, mark, pos);
  }

  void newroot() {
    int32_t n = gtbnn();
    n_setused(b0, NODEHEAD);
    n_setleft(b0, root);
    insent(NODEHEAD, b0);
    wrnode(n, b0, n_used(b0), iswhole(b0 + NODEHEAD) ? NDORDERED : NDCHECKED, "addbi", 1);
    root = n;
  }

  // The key of vals and recaddr into the search entry (the engine's mkkey).
  int mkkey(const void* const* vals, int32_t recaddr) {
    unsigned char* key = srch + ENTHEAD;
    int room = entroom - ENTHEAD;
    int total = 0;
    bool missing = false;
    for (int k = 0; k < ix.bl_nparts; ++k) {
      int16_t f = ix.bl_fld[k];
      if (f > nfld || static_cast<size_t>(f) >= fldtab.size()) return -1;
      const fldent& fe = fldtab[static_cast<size_t>(f)];
      const void* v = nullptr;
      if (!missing) {
        v = *vals;
        if (v == nullptr)
          missing = true;
        else
          ++vals;
      }
      int n = partlen(fe.f_typ, fe.f_len);
      if (total + n > room) return total + n;
      keypart(v, fe.f_typ, fe.f_len, ix.bl_asc[k], key + total);
      total += n;
    }
    e_setchild(srch, 0);
    putl32(srch + 4, recaddr);
    srch[8] = static_cast<unsigned char>(total);
    srch[9] = 0xFF;
    packed = false;
    return total;
  }

  // The engine's packkey: the search entry's key into the spare entry.
  int packkey() { return packrun(srch + ENTHEAD, ix.bl_kylen, spare + ENTHEAD, &srch[9]); }
};
}  // namespace

bool blopen(btid id, int fi, blindex& ix) {
  ix = blindex{};
  ix.bl_id = id;
  ix.bl_fi = fi;
  ix.bl_kylen = hdr.kylen;
  ix.bl_dupok = hdr.dupsok != 'N';
  for (int k = 0; k < MXKYPART && hdr.kyd[k].fld > 0; ++k) {
    ix.bl_fld[k] = hdr.kyd[k].fld;
    ix.bl_asc[k] = hdr.kyd[k].csens != 'D';
    ix.bl_nparts = k + 1;
  }
  return ix.bl_fi >= 0 && ix.bl_kylen >= 1 && ix.bl_kylen <= MXKYLN;
}

int bladd(const blindex& ix, const void* const* vals, int32_t recaddr, int32_t* leaf, int32_t* parent) {
  if (nc_reserve() != 0) return -1;
  // The header words as the engine reads them when it makes the index
  // current; the rest of the header does not change during a run.
  char* ok = nullptr;
  unsigned char* h = nc_get(ix.bl_fi, 0, &ok);
  if (h == nullptr || nc_size(ix.bl_fi) < BTHDRSIZE) return -1;
  insop op(ix);
  op.root = getl32(h);
  op.freebn = getl32(h + 4);
  op.nextbn = getl32(h + 8);
  op.entroom = ENTHEAD + kround(ix.bl_kylen);
  if (op.mkkey(vals, recaddr) != ix.bl_kylen) error("addbi", 0);
  int len = op.packkey();
  op.srch[8] = static_cast<unsigned char>(len);
  op.packed = len != ix.bl_kylen;
  op.plen = len;
  if (ix.bl_kylen <= 8) op.skey8 = op.key8(op.srch);
  int r = op.iserch(op.root, 1, 0);
  if (r == 1) {
    op.newroot();
    r = 0;
  }
  // The operation's end writes the header words back (the engine's closbi).
  h = nc_get(ix.bl_fi, 0, &ok);
  if (h == nullptr) return -1;
  putl32(h, op.root);
  putl32(h + 4, op.freebn);
  putl32(h + 8, op.nextbn);
  nc_wrote(ix.bl_fi, 0, BTHDRMUT);
  *ok = 0;
  if (leaf != nullptr) *leaf = op.leaf;
  if (parent != nullptr) *parent = op.leafup;
  return r == 0 ? 0 : (r == -1 ? BTE_PRESENT : BTE_DUPKEY);
}
