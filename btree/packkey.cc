// Key packing (packkey, unpkey): a run of 5 or more equal bytes is stored
// as 3 bytes: run length, the byte, and the position of the next run's
// length byte (0xFF after the last).  run1 names the first run.
#include <cstring>

#include "btree/btint.h"

int packrun(const unsigned char* in, int kylen, unsigned char* out, unsigned char* run1) {
  unsigned char* link = run1;  // pending link: run1 first
  int o = 0, count = 0, prev = -1, runstart = 0;
  bool inrun = false;
  for (int i = 0; i < kylen; ++i) {
    int b = in[i];
    if (b == prev) {
      ++count;
    } else {
      if (inrun) {
        out[runstart] = static_cast<unsigned char>(count);
        o = runstart + 3;
        inrun = false;
      }
      prev = b;
      count = 1;
    }
    if (inrun) continue;
    if (count == 5) {
      runstart = o - 4;
      *link = static_cast<unsigned char>(runstart);
      out[runstart + 1] = static_cast<unsigned char>(b);
      link = &out[runstart + 2];
      inrun = true;
    } else {
      out[o++] = static_cast<unsigned char>(b);
    }
  }
  if (inrun) {
    out[runstart] = static_cast<unsigned char>(count);
    o = runstart + 3;
  }
  *link = 0xFF;
  return o;
}

int packkey() { return packrun(srchent + ENTHEAD, hdr.kylen, spareent + ENTHEAD, &srchent[9]); }

void unpkey(const unsigned char* ent, unsigned char* out) {
  if (!unpack(ent, out, hdr.kylen)) std::memset(out, 0, hdr.kylen);
}
