// Record I/O: the current-record register of every record type (loc,
// rloc), word-range reads and writes of the current record (gett, put),
// record addresses (recphys), raw word-addressed I/O (dread, dwrit), the
// record-type header cache and the free chain.
//
// Addresses are in 16-bit words (byte 2 * a).  Record r of type rt lies in
// extent e = (r - 1) / perext at position i = (r - 1) % perext:
//   256 * (volbase[extvol[e]] + extent[e]) + reclen[rt] * i
// Stored record (words, 1-based):
//   1      rt (live) or -rt (deleted)
//   2      status word (live; negative marks it) | words 2-3: next deleted
//   3 ...  the primary key, then the other fields  | record (0: end)
#pragma once
#include <cstdint>
#include <vector>

#include "include/dict.h"

constexpr int DBSTATOFF = 24;    // dbstat block in the fixed header
constexpr int DBSTATSIZE = 32;
constexpr int RTHDROFF = HDRSIZE;  // header of rt at 376 + 66 * (rt - 1)
constexpr int MAXHDRSLOT = 10;   // header cache slots: min(nrec, 10)

[[noreturn]] void locbad(int16_t rt);   // the report of loc on a bad rt
[[noreturn]] void rlocbad();           // the report of rloc on a bad rt
inline int32_t loc(int16_t rt, int32_t* out /*out, or null*/) {
  if (rt < 1 || rt > nrec) locbad(rt);
  if (out) *out = curec[rt];
  return curec[rt];
}
inline int32_t rloc(int16_t rt, int32_t r) {
  if (rt < 1 || rt > nrec) rlocbad();
  curec[rt] = r;
  physaddr[rt] = 0;
  return r;
}

// Read / write n words from word w of the current record of rt.  Bad
// arguments end the run with the error report and the code as status.
void gett(int16_t rt, int16_t w, void* buf /*out, 2 * n bytes*/, int16_t n);
void put(int16_t rt, int16_t w, const void* buf, int16_t n);
// Forgets the record images gett keeps (the file may have changed).
void recdrop();
// A hint that record r of rt is read soon: while single records are taken
// from the view of the database file, its first bytes are fetched towards
// the processor.  Reads nothing, changes nothing, ignores what is out of
// range.
void recprefetch(int16_t rt, int32_t r);

// Word address of record r of rt in *out; returns its volume.
int16_t recphys(int16_t rt, int32_t r, int32_t* out /*out*/);

// Raw I/O of n words at word address a; returns the byte count (a short
// positive count is accepted, nothing transferred ends the run).
int dread(int fd, int32_t a, void* buf /*out*/, int n);
int dwrit(int fd, int32_t a, const void* buf, int n);

// The header cache.  hdrget assigns a slot (round robin) without reading;
// hdrread re-reads dbstat and the header of rt into its slot; hdrwrite
// writes both back.  hdrcached gives the cached header of rt, reading it
// (hdrload) when rt has no slot.
int16_t hdrget(int16_t rt);
void hdrread(int16_t rt);
void hdrwrite(int16_t rt);
rthdr& hdrload(int16_t rt);
extern std::vector<rthdr> hdrtab;  // the slots
inline rthdr& hdrcached(int16_t rt) {
  int16_t s = hdrslot[rt];
  return s != -1 ? hdrtab[s] : hdrload(rt);
}
void hdrforget();  // forget which header images were checked (the file may have changed)
extern unsigned char dbstat[DBSTATSIZE];
extern int16_t hdrnext;  // next slot handed out

bool isdeleted(int16_t rt);  // word 1 of the current record is negative
void recfree(int16_t rt);    // put the current record on the free chain
