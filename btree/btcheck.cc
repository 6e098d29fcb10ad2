// The structural checker of one index (btcheck): header, node bounds,
// entry order within and across nodes, children inside the index, each
// node reached once, leaves at one depth, the free chain acyclic and apart
// from the tree.  It reports problems instead of ending the run.
#include <cstdio>
#include <cstring>
#include <vector>

#include "btree/btint.h"
#include "support/fileio.h"

namespace {
// The state of one check, carried through the whole recursion. The last entry seen is kept here
// and not per node, so order is also tested from one node to the next.
struct chk {
  std::vector<std::string>* probs;
  btstats st;
  // Indexed by node number and sized to nextbn, so a number must be known to be in range before it
  // is looked up.
  std::vector<char> seen;  // 1: in the tree, 2: on the free chain
  bool haveprev = false;
  unsigned char prevkey[MXKYLN + 1];
  int32_t prevrec = 0;
  int leafdepth = 0;
  void (*visit)(const unsigned char*, int32_t, void*) = nullptr;
  void* arg = nullptr;
};

void problem(chk& c, int32_t node, const char* fmt, long v = 0) {
  char text[160], line[200];
  snprintf(text, sizeof text, fmt, v);
  if (node > 0) snprintf(line, sizeof line, "index %d, node %d: %s", curbt, node, text);
  else snprintf(line, sizeof line, "index %d: %s", curbt, text);
  c.probs->push_back(line);
}

// Zeroes what the file does not supply, because a node is written only up to its used length and
// the last one can end short of a full block. Reading past the end therefore gives a node of
// zeros, not a failure.
bool rawread(int32_t n, unsigned char* buf) {
  int64_t got = fio_pread(curfd, buf, NODESIZE, static_cast<int64_t>(n) * NODESIZE);
  if (got < 0) return false;
  std::memset(buf + got, 0, NODESIZE - got);
  return true;
}

void entry(chk& c, int32_t n, const unsigned char* e) {
  unsigned char key[MXKYLN + 1];
  unpack(e, key, hdr.kylen);
  ++c.st.entries;
  if (c.haveprev) {
    int k = std::memcmp(c.prevkey, key, hdr.kylen);
    // Equal keys must have rising record addresses: 5 then 11 is in order, 5 then 5 is not.
    if (k > 0 || (k == 0 && c.prevrec >= e_rec(e)))
      problem(c, n, "entry of record %ld out of order", e_rec(e));
    else if (k == 0 && hdr.dupsok == 'N')
      problem(c, n, "duplicate key of record %ld in an index without duplicates", e_rec(e));
  }
  std::memcpy(c.prevkey, key, hdr.kylen);
  c.prevrec = e_rec(e);
  c.haveprev = true;
  if (c.visit) c.visit(key, e_rec(e), c.arg);
}

// Visits the left child, then each entry followed by its child, so a sound tree hands its entries
// to entry() in ascending order.
void walk(chk& c, int32_t n, int depth) {
  if (depth > BTMAXDEPTH) {
    problem(c, n, "tree deeper than %ld levels", BTMAXDEPTH);
    return;
  }
  if (c.seen[n]) {
    problem(c, n, "node reached more than once");
    return;
  }
  // Marked before descending, so a child pointing back to an ancestor is reported instead of
  // followed.
  c.seen[n] = 1;
  ++c.st.nodes;
  if (depth > c.st.depth) c.st.depth = depth;
  unsigned char node[NODESIZE];
  if (!rawread(n, node)) {
    problem(c, n, "cannot be read");
    return;
  }
  // Entry sizes and child numbers are used only after this test; the subtree of a rejected node is
  // not visited.
  if (int why = ndcheck(n, node)) {
    problem(c, n, ndproblem[why]);
    return;
  }
  int used = n_used(node);
  bool leaf = n_left(node) == 0;
  if (n != hdr.rootbn && used < MINFILL) ++c.st.underfull;
  if (used == NODEHEAD) problem(c, n, n == hdr.rootbn ? "empty root" : "empty node");
  if (leaf) {
    if (c.leafdepth == 0) c.leafdepth = depth;
    else if (c.leafdepth != depth) problem(c, n, "leaf at depth %ld, others deeper or higher", depth);
    for (int pos = NODEHEAD; pos < used; pos += e_size(node + pos)) entry(c, n, node + pos);
    return;
  }
  walk(c, n_left(node), depth + 1);
  for (int pos = NODEHEAD; pos < used; pos += e_size(node + pos)) {
    entry(c, n, node + pos);
    walk(c, e_child(node + pos), depth + 1);
  }
}
}  // namespace

int btcheck(btid id, std::vector<std::string>& problems, btstats* st,
            void (*visit)(const unsigned char*, int32_t, void*), void* arg) {
  if (int rc = opnbi(id)) return rc;
  chk c;
  c.probs = &problems;
  c.visit = visit;
  c.arg = arg;
  size_t before = problems.size();
  int64_t size = fio_size(curfd);
  // Rounded up for a short last node: with 512-byte blocks, 532 bytes count as 2.
  int64_t blocks = size < 0 ? 0 : (size + NODESIZE - 1) / NODESIZE;
  const void* none[] = {nullptr};
  int kl = mkkey(none, 0);
  if (kl != hdr.kylen) problem(c, 0, "key parts make %ld bytes, not kylen", kl);
  if (hdr.nextbn < 1) problem(c, 0, "nextbn %ld below 1", hdr.nextbn);
  else if (hdr.nextbn > blocks + 1) problem(c, 0, "nextbn %ld beyond the end of the file", hdr.nextbn);
  else {
    // Allocated only once nextbn is checked against the file size, which keeps a damaged header
    // from dictating the size.
    c.seen.assign(hdr.nextbn, 0);
    if (hdr.rootbn < 0 || hdr.rootbn >= hdr.nextbn) problem(c, 0, "root %ld outside the index", hdr.rootbn);
    else if (hdr.rootbn != 0) walk(c, hdr.rootbn, 1);
    // Follows the walk, so a mark of 1 here means the tree uses the node. With 3 -> 2 -> end,
    // nodes 3 and 2 get mark 2 and the link 0 stops the loop.
    int32_t f = hdr.freebn;
    while (f > 0) {
      if (f >= hdr.nextbn) {
        problem(c, 0, "free node %ld outside the index", f);
        break;
      }
      if (c.seen[f]) {
        problem(c, f, c.seen[f] == 2 ? "free chain cycles back to this node"
                                     : "free node is in use by the tree");
        break;
      }
      c.seen[f] = 2;
      ++c.st.freenodes;
      unsigned char b[4];
      if (fio_pread(curfd, b, 4, static_cast<int64_t>(f) * NODESIZE) != 4) {
        problem(c, f, "free node cannot be read");
        break;
      }
      f = getl32(b);
    }
  }
  btrelease();
  if (st) *st = c.st;
  // The caller's list may already hold lines; only those added here count.
  return static_cast<int>(problems.size() - before);
}
