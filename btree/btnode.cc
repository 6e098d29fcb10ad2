// Node input and output (rdnode, wrnode), the soundness test of a node as
// read from the file (ndcheck), and node allocation through the free chain
// (gtbnn, dlbnn).  A free node holds the number of the next free node in
// its first 4 bytes.
#include <cstring>

#include "btree/btint.h"
#include "support/errlog.h"
#include "support/fileio.h"

const char* const ndproblem[] = {
    "",
    "used outside 6 ... 512",
    "entry runs past used",
    "stored key does not unpack to the key length",
    "child outside the index",
    "record address below 1",
    "leaf and inner children mixed",
};

namespace {
bool chainok = false;  // the free chain was walked during this change
// Nodes that may lie beyond the file's end as the descriptor reports it:
// those of a write-behind layer not yet written back, and the new nodes of
// one change (one per level and a new root) before it writes them.
constexpr int32_t NEWNODES = BTLAGBLOCKS + BTMAXDEPTH + 2;

int64_t nodeoff(int32_t n) { return static_cast<int64_t>(n) * NODESIZE; }

int32_t readlink(int32_t n, int16_t check) {
  unsigned char b[4];
  if (fio_pread(curfd, b, 4, nodeoff(n)) != 4) error("gtbnn", check);
  return getl32(b);
}

// Walk the free chain once per change: every member inside the index, and
// no cycle.
void chainwalk() {
  if (!freechainok(hdr.freebn, hdr.nextbn, [](int32_t n) { return readlink(n, 1); })) error("gtbnn", 2);
  chainok = true;
}
}  // namespace

bool unpack(const unsigned char* ent, unsigned char* out, int kylen) {
  const unsigned char* st = ent + ENTHEAD;
  int klen = e_klen(ent), run = e_run1(ent), o = 0;
  for (int i = 0; i < klen;) {
    if (i == run) {
      if (i + 3 > klen) return false;
      int n = st[i];
      if (o + n > kylen) return false;
      std::memset(out + o, st[i + 1], n);
      o += n;
      run = st[i + 2];
      if (run != 0xFF && run < i + 3) return false;
      i += 3;
    } else {
      if (o >= kylen) return false;
      out[o++] = st[i++];
    }
  }
  return o == kylen && run == 0xFF;
}

int ndtest(int32_t n, const unsigned char* node, int kylen, int32_t nextbn) {
  auto inside = [&](int32_t c) { return c >= 0 && c < nextbn && c != n; };
  int used = n_used(node);
  if (used < NODEHEAD || used > NODESIZE) return 1;
  if (!inside(n_left(node))) return 4;
  unsigned char key[MXKYLN + 1];
  for (int pos = NODEHEAD; pos < used;) {
    const unsigned char* e = node + pos;
    if (pos + ENTHEAD > used || pos + e_size(e) > used) return 2;
    if (e_klen(e) < 1 || e_klen(e) > kylen) return 3;
    if (e_run1(e) == 0xFF ? e_klen(e) != kylen : !unpack(e, key, kylen)) return 3;
    if (e_rec(e) < 1) return 5;
    if (!inside(e_child(e))) return 4;
    if ((e_child(e) == 0) != (n_left(node) == 0)) return 6;
    pos += e_size(e);
  }
  return 0;
}

int ndcheck(int32_t n, const unsigned char* node) { return ndtest(n, node, hdr.kylen, hdr.nextbn); }

int rdnode(int32_t n, unsigned char* buf) {
  if (n < 1 || n >= hdr.nextbn) return -1;
  bool passed = false;
  if (!bcnodeok(curfd, n, buf, NODESIZE, hdr.kylen, hdr.nextbn, &passed)) {
    int64_t got = fio_pread(curfd, buf, NODESIZE, nodeoff(n));
    if (got < 0) return -1;
    std::memset(buf + got, 0, NODESIZE - got);
    bcput(curfd, n, buf, NODESIZE);
  }
  if (passed) return 0;
  if (ndcheck(n, buf) != 0) return -1;
  bcpassed(curfd, n, hdr.kylen, hdr.nextbn);
  return 0;
}

int wrnode(int32_t n, const unsigned char* buf, int count) {
  if (n < 1 || count < NODEHEAD || count > NODESIZE) return -1;
  bool cached = bcvalid(curfd);
  bool ok = fio_pwrite(curfd, buf, count, nodeoff(n)) == count;
  bcwrote(curfd, n, buf, count, NODESIZE, cached, ok);
  return ok ? 0 : -1;
}

void gtbnnreset() { chainok = false; }

int32_t gtbnn() {
  if (hdr.freebn <= 0) {
    if (hdr.nextbn < 1 || hdr.nextbn == INT32_MAX) error("gtbnn", 3);
    // A node count further beyond the file's end is damage, which must not
    // send a new node (and the file) gigabytes on.
    int64_t size = fio_size(curfd);
    if (size < 0 || hdr.nextbn > (size + NODESIZE - 1) / NODESIZE + NEWNODES) error("gtbnn", 3);
    return hdr.nextbn++;
  }
  if (!chainok) chainwalk();
  int32_t n = hdr.freebn;
  hdr.freebn = readlink(n, 1);
  return n;
}

void dlbnn(int32_t n) {
  unsigned char b[4];
  putl32(b, hdr.freebn);
  bool cached = bcvalid(curfd);
  bool ok = fio_pwrite(curfd, b, 4, nodeoff(n)) == 4;
  bcwrote(curfd, n, b, 4, NODESIZE, cached, ok);
  if (!ok) error("dlbnn", 1);
  hdr.freebn = n;
}
