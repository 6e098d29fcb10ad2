// libFuzzer target of the index node decoder: arbitrary bytes as an index
// file (the header's structural words and every node), walked by btcheck,
// searched through a cursor and changed by addbi and delbi; key packing
// must give back every key it packs.  Four fixed index definitions cover
// short, long, descending and many-part keys.  A damaged node must end in
// a report (caught here), never in a crash, a hang or an out-of-range read.
//
// Input: byte 0 chooses the index (bits 0-1), a raw header (bit 2: the
// input's own 66 header bytes instead of the definition's), the changes
// (bit 3); bytes 1 .. 12 give rootbn, freebn, nextbn; the rest is the file
// from byte 12 on (block 1 starts at input byte 513).
// KALDO_FUZZ_SEEDS=dir writes seed inputs (sound indexes) there first.
#include "include/types.h"  // before <unistd.h>: X_OK

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "btree/btint.h"
#include "include/dict.h"
#include "include/le.h"
#include "tests/fuzz/fuzzenv.h"

namespace {
enum : int16_t { F_INT = 1, F_LONG, F_STR, F_DATE, F_FLOAT, F_LSTR1, F_LSTR2, NFIELDS = F_LSTR2 };
constexpr int NINDEX = 4;
constexpr int MAXSTEPS = 4096;  // cursor steps per input
struct part { int16_t fld; bool asc; };
struct idxdef { std::vector<part> parts; bool dups; };
const idxdef defs[NINDEX + 1] = {
    {},
    {{{F_INT, true}}, true},
    {{{F_STR, false}}, false},
    {{{F_LSTR1, true}, {F_LSTR2, false}}, true},
    {{{F_LONG, true}, {F_DATE, false}, {F_FLOAT, true}, {F_INT, false}}, false},
};

struct img {
  std::string b;
  void w16(int v) { char c[2]; putw16(c, static_cast<int16_t>(v)); b.append(c, 2); }
  void l32(int32_t v) { char c[4]; putl32(c, v); b.append(c, 4); }
  void byte(int v) { b.push_back(static_cast<char>(v)); }
};

int16_t lentyp(int16_t f) { return fldtab[f].f_typ == T_STRING ? fldtab[f].f_len : fldtab[f].f_typ; }
int keywidth(int16_t f) {
  switch (fldtab[f].f_typ) {
    case T_INTEGER: case T_DATE: return 2;
    case T_LONG: return 4;
    case T_FLOAT: return 10;
    default: return fldtab[f].f_len;
  }
}

std::string fidximage() {
  std::vector<int16_t> defw, mapw(NINDEX + 1, -1);
  std::map<int16_t, std::vector<int16_t>> runs;
  for (int id = 1; id <= NINDEX; ++id) {
    const idxdef& d = defs[id];
    mapw[id] = static_cast<int16_t>(defw.size());
    int16_t admap = d.dups ? ADM_DUPOK : 0;
    for (size_t k = 0; k < d.parts.size(); ++k)
      if (d.parts[k].asc) admap = static_cast<int16_t>(admap | (1 << k));
    defw.push_back(admap);
    for (size_t k = 0; k < d.parts.size(); ++k) {
      int16_t f = d.parts[k].fld;
      defw.push_back(k + 1 == d.parts.size() ? static_cast<int16_t>(-f) : f);
      runs[f].push_back(static_cast<int16_t>(k * FIDXPOS + id));
    }
  }
  std::vector<int16_t> lst;
  std::map<int16_t, int16_t> lstoff;
  int maxfld = 0;
  for (auto& [f, r] : runs) {
    lstoff[f] = static_cast<int16_t>(lst.size());
    for (size_t i = 0; i < r.size(); ++i)
      lst.push_back(i + 1 == r.size() ? static_cast<int16_t>(-r[i]) : r[i]);
    maxfld = std::max<int>(maxfld, f);
  }
  int hashsz = 2 * static_cast<int>(runs.size()) + 1;
  std::vector<fhslot> hash(hashsz, fhslot{-1, 0});
  for (auto& [f, off] : lstoff) {
    int s = (3 * f) % hashsz;
    while (hash[s].fld != -1) s = (s + 1) % hashsz;
    hash[s] = fhslot{f, off};
  }
  img m;
  m.w16(1);
  m.w16(static_cast<int>(defw.size()));
  m.w16(NINDEX);
  m.w16(static_cast<int>(lst.size()));
  m.w16(hashsz);
  m.w16(maxfld);
  for (int16_t w : defw) m.w16(w);
  for (int16_t w : mapw) m.w16(w);
  for (int16_t w : lst) m.w16(w);
  for (const fhslot& h : hash) { m.w16(h.fld); m.w16(h.off); }
  return m.b;
}

// Header of an empty index of definition id.
std::string hdrimage(int id) {
  const idxdef& d = defs[id];
  img m;
  m.l32(0);
  m.l32(0);
  m.l32(1);
  m.w16(0);
  m.byte(d.dups ? 'Y' : 'N');
  m.byte(0);
  int kylen = 0;
  for (int k = 0; k < MXKYPART; ++k) {
    if (k < static_cast<int>(d.parts.size())) {
      int16_t f = d.parts[k].fld;
      m.w16(f);
      m.w16(lentyp(f));
      m.byte(d.parts[k].asc ? 'A' : 'D');
      m.byte(0);
      kylen += keywidth(f);
    } else {
      m.w16(0); m.w16(0); m.byte(0); m.byte(0);
    }
  }
  m.w16(kylen);
  return m.b;
}

std::string idxname(int id) {
  char n[16];
  std::snprintf(n, sizeof n, "bt%.3d.idx", id);
  return n;
}

void dictionary() {
  nrec = 1;
  nfld = NFIELDS;
  fldtab.assign(NFIELDS + 1, fldent{});
  auto fd = [](int16_t f, int16_t typ, int16_t len) { fldtab[f] = fldent{1, 1, len, typ, 0, 0}; };
  fd(F_INT, T_INTEGER, 6);
  fd(F_LONG, T_LONG, 11);
  fd(F_STR, T_STRING, 12);
  fd(F_DATE, T_DATE, 8);
  fd(F_FLOAT, T_FLOAT, 12);
  fd(F_LSTR1, T_STRING, 120);
  fd(F_LSTR2, T_STRING, 119);
  btensuredb = nullptr;
  btrec = btrecops{
      [](int16_t) -> int32_t { return INT32_MAX; },
      [](int16_t) -> int32_t { return 1; },
      [](int16_t, int32_t) {},
      [](int16_t) { return false; },
  };
}

// Values of every key part taken from one buffer (each part reads its
// stored width from the start).
struct keyvals {
  unsigned char buf[256] = {};
  const void* v[MXKYPART + 1] = {};
  keyvals(const uint8_t* p, size_t n, int nparts) {
    std::memcpy(buf, p, std::min(n, sizeof buf));
    for (int k = 0; k < nparts; ++k) v[k] = buf;
  }
};

// Pack the key bytes of p into an entry and unpack it again: the same key.
void roundtrip(const uint8_t* p, size_t n) {
  std::memset(srchent + ENTHEAD, 0, static_cast<size_t>(hdr.kylen));
  std::memcpy(srchent + ENTHEAD, p, std::min(n, static_cast<size_t>(hdr.kylen)));
  int len = packkey();
  if (len < 1 || len > hdr.kylen) __builtin_trap();
  unsigned char ent[MXENTSZ + 8] = {};
  ent[8] = static_cast<unsigned char>(len);
  ent[9] = srchent[9];
  std::memcpy(ent + ENTHEAD, spareent + ENTHEAD, static_cast<size_t>(len));
  unsigned char back[MXKYLN + 1];
  if (!unpack(ent, back, hdr.kylen)) __builtin_trap();
  if (std::memcmp(back, srchent + ENTHEAD, static_cast<size_t>(hdr.kylen)) != 0) __builtin_trap();
}

// Everything the engine does with one index file.
void exercise(int id, const uint8_t* key, size_t nkey, bool changes) {
  int np = static_cast<int>(defs[id].parts.size());
  keyvals kv(key, nkey, np);
  std::vector<std::string> probs;
  btstats st;
  btcheck(static_cast<btid>(id), probs, &st);
  if (opnbi(static_cast<btid>(id)) == 0) {
    roundtrip(key, nkey);
    btrelease();
  }
  if (btopen(static_cast<btid>(id)) == 0) {
    int rc = btsrch(static_cast<btid>(id), kv.v);
    for (int steps = 0; rc >= 0 && steps < MAXSTEPS; ++steps) rc = btnext(static_cast<btid>(id));
    btclose(static_cast<btid>(id));
  }
  if (!changes) return;
  for (int round = 0; round < 2; ++round) {
    int32_t rec = 1 + (nkey > 0 ? key[0] : 0);
    if (opnbi(static_cast<btid>(id)) != 0) return;
    int rc = round == 0 ? addbi(kv.v, rec) : delbi(kv.v, rec);
    closbi(static_cast<btid>(id));
    if (rc != 0) return;
  }
  probs.clear();
  btcheck(static_cast<btid>(id), probs, &st);
}

void seeds(const char* dir) {
  // Sound indexes of each definition with 0, 1, 40 and 400 entries.
  const int counts[] = {0, 1, 40, 400};
  for (int id = 1; id <= NINDEX; ++id) {
    for (int c : counts) {
      fuzzenv::putfile(idxname(id).c_str(), hdrimage(id).data(), BTHDRSIZE);
      btinit();
      for (int i = 0; i < c; ++i) {
        uint8_t k[256];
        for (size_t j = 0; j < sizeof k; ++j) k[j] = static_cast<uint8_t>(j % 7 == 0 ? i * 37 : 'a' + i % 5);
        keyvals kv(k, sizeof k, static_cast<int>(defs[id].parts.size()));
        if (opnbi(static_cast<btid>(id)) != 0) break;
        addbi(kv.v, i + 1);
        closbi(static_cast<btid>(id));
      }
      btclsall();
      std::string path = fuzzenv::scratch() + "/" + idxname(id);
      FILE* in = std::fopen(path.c_str(), "rb");
      std::string file;
      char buf[4096];
      for (size_t got; in && (got = std::fread(buf, 1, sizeof buf, in)) > 0;) file.append(buf, got);
      if (in) std::fclose(in);
      std::string input(1, static_cast<char>((id - 1) | (c == 40 ? 8 : 0)));
      input += file.substr(0, 12);
      input += file.size() > BTHDRSIZE ? file.substr(12) : file.substr(12, BTHDRSIZE - 12);
      char name[64];
      std::snprintf(name, sizeof name, "%s/idx%d-%d", dir, id, c);
      FILE* out = std::fopen(name, "wb");
      if (!out) continue;
      std::fwrite(input.data(), 1, input.size(), out);
      std::fclose(out);
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::scratch();
  dictionary();
  std::string f = fidximage();
  fuzzenv::putfile("field.idx", f.data(), f.size());
  if (ldfidx() != 0 || recbtcnt(nrec) != 0) std::abort();
  btinit();
  if (const char* d = std::getenv("KALDO_FUZZ_SEEDS")) seeds(d);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int id = 1 + (data[0] & 3);
  bool rawhdr = (data[0] & 4) != 0, changes = (data[0] & 8) != 0;
  ++data;
  --size;
  // The file: 12 structural header bytes, then everything from byte 12.
  std::string file(reinterpret_cast<const char*>(data), size);
  std::string h = hdrimage(id);
  if (file.size() < BTHDRSIZE) file.resize(BTHDRSIZE, '\0');
  if (!rawhdr) file.replace(BTHDRMUT, BTHDRSIZE - BTHDRMUT, h, BTHDRMUT, BTHDRSIZE - BTHDRMUT);
  fuzzenv::putfile(idxname(id).c_str(), file.data(), file.size());
  // The search key: the last bytes of the input.
  size_t nkey = std::min<size_t>(size, 256);
  const uint8_t* key = data + size - nkey;
  btinit();
  try {
    exercise(id, key, nkey, changes);
  } catch (const fuzzenv::fuzzexit&) {
    btrelease();
    btclose(static_cast<btid>(id));
  }
  btclsall();
  btinit();
  return 0;
}
