// In-order traversal of the current index from the search entry onward
// (btwalk, tserch, btrvrs) with its 4 node buffers (getnbf).  A walk deeper
// than 4 levels takes over the buffer of an ancestor, which reads its node
// again when the walk returns to it.
#include <cstring>

#include "btree/btint.h"
#include "support/errlog.h"

namespace {
// The ages of the taken buffers run from 1 without gaps and nfree counts the zeros; getnbf and
// relnbf must keep both true, or no buffer would have age 4 when all are taken.
struct walkbufs {
  unsigned char buf[NNODEBUF][NODESIZE];
  int32_t node[NNODEBUF];  // node held, 0 free
  int age[NNODEBUF];       // 0 free, 1 taken last ... 4 taken first
  int nfree;
};
walkbufs* wb = nullptr;
btvisit visitor = nullptr;

// Takes a free buffer if there is one, else the one taken first. The new node number overwrites
// the old, which is how the ancestor later notices its loss in held.
int getnbf(int32_t n) {
  for (int i = 0; i < NNODEBUF; ++i) {
    if (wb->age[i] == 0) {
      for (int j = 0; j < NNODEBUF; ++j)
        if (wb->age[j] != 0) ++wb->age[j];
      wb->node[i] = n;
      wb->age[i] = 1;
      --wb->nfree;
      return i;
    }
  }
  for (int i = 0; i < NNODEBUF; ++i) {
    if (wb->age[i] == NNODEBUF) {
      for (int j = 0; j < NNODEBUF; ++j) ++wb->age[j];
      wb->node[i] = n;
      wb->age[i] = 1;
      return i;
    }
  }
  error("getnbf", wb->nfree != 0 ? 1 : 2);
}

// Searches by node number, as the node may have moved to another buffer. If it was taken over and
// not read again, there is nothing to release.
void relnbf(int32_t n) {
  for (int i = 0; i < NNODEBUF; ++i) {
    if (wb->node[i] == n && wb->age[i] != 0) {
      for (int j = 0; j < NNODEBUF; ++j)
        if (wb->age[j] > wb->age[i]) --wb->age[j];
      wb->node[i] = 0;
      wb->age[i] = 0;
      ++wb->nfree;
      return;
    }
  }
}

// The buffer holding node n, read again when it was taken over.
int held(int32_t n, int b, const char* module, int16_t check) {
  // A reread may land in another buffer, so callers must go on with the returned index and drop
  // old pointers into the node.
  if (wb->node[b] == n && wb->age[b] != 0) return b;
  b = getnbf(n);
  if (rdnode(n, wb->buf[b]) != 0) error(module, check);
  return b;
}

int tserch(int32_t n, bool full, int depth);

// Visits each entry from pos on, then the subtree to its right. A negative result from the visitor
// ends the whole walk; buffers are then left taken, since btwalk discards them all.
int btrvrs(int32_t n, int b, int pos, int depth) {
  unsigned char* node = wb->buf[b];
  while (pos < n_used(node)) {
    // Size and child are read first because the walk below may overwrite this buffer.
    int size = e_size(node + pos);
    int32_t child = e_child(node + pos);
    if (visitor(node + pos) < 0) return -1;
    if (child != 0) {
      if (tserch(child, true, depth + 1) < 0) return -1;
      b = held(n, b, "btrvrs", 1);
      node = wb->buf[b];
    }
    pos += size;
  }
  relnbf(n);
  return 0;
}

// With full set the whole subtree is visited, otherwise only entries at or above the search entry.
// Returns 0 after visits, 1 if nothing qualified, -1 if the visitor stopped.
int tserch(int32_t n, bool full, int depth) {
  if (depth > BTMAXDEPTH) error("tserch", CK_DEPTH);
  int b = getnbf(n);
  unsigned char* node = wb->buf[b];
  if (rdnode(n, node) != 0) error("tserch", 1);
  if (full) {
    int32_t left = n_left(node);
    if (left != 0) {
      if (tserch(left, true, depth + 1) < 0) return -1;
      b = held(n, b, "tserch", 2);
    }
    return btrvrs(n, b, NODEHEAD, depth);
  }
  int32_t child = n_left(node);
  int pos = NODEHEAD, c = 0;
  bool stopped = false;
  while (pos < n_used(node)) {
    const unsigned char* e = node + pos;
    c = cmpkey(e);
    int32_t a = e_rec(srchent), r = e_rec(e);
    if (c < 0 || (c == 0 && a <= r)) {
      stopped = true;
      break;
    }
    child = e_child(e);
    pos += e_size(e);
  }
  if (!stopped) {
    // Every entry here is below the search entry, so only the last subtree can hold later ones; in
    // a leaf there are none.
    int r = child != 0 ? tserch(child, false, depth + 1) : 1;
    relnbf(n);
    return r < 0 ? -1 : r;
  }
  if (child != 0) {
    // A result of 1 only means that this subtree had nothing to visit; the entry at pos still
    // follows.
    if (tserch(child, false, depth + 1) < 0) return -1;
    b = held(n, b, "tserch", 3);
  }
  // Set before the visits of this level, so it is right at the first visit; a higher level that
  // continues the walk sets it again for its own entry.
  btexact = c == 0;
  return btrvrs(n, b, pos, depth);
}
}  // namespace

int32_t btwalks = 0;

int btwalk(btvisit v) {
  ++btwalks;
  walkbufs bufs;
  std::memset(bufs.node, 0, sizeof bufs.node);
  std::memset(bufs.age, 0, sizeof bufs.age);
  bufs.nfree = NNODEBUF;
  wb = &bufs;
  visitor = v;
  btexact = false;
  // cmpkey reads the search key as plain bytes, so the entry is marked as unpacked: full length
  // and no first run.
  srchent[8] = static_cast<unsigned char>(hdr.kylen);
  srchent[9] = 0xFF;
  int r = hdr.rootbn == 0 ? 1 : tserch(hdr.rootbn, false, 1);
  wb = nullptr;
  return r;
}
