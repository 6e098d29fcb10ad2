// Test fixture of the index engine: a temporary database directory with a
// field.idx and bt%.3d.idx files written byte by byte, the dictionary
// tables set directly, and a record store stand-in for the cursors.
#pragma once
// include/types.h first: its X_OK clashes with the macro of <unistd.h>.
#include "include/types.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "btree/btint.h"
#include "include/dict.h"
#include "include/le.h"

// Dictionary of the fixture: record type 1 holds one field of every type,
// record type 2 two long strings (a 239-byte key) and an integer.
enum : int16_t {
  F_INT = 1, F_LONG, F_STR, F_FLOAT, F_DAMT, F_DATE, F_TIME, F_AMT,
  F_LSTR1, F_LSTR2, F_INT2, F_COMB, NFIELDS = F_COMB
};

struct tpart { int16_t fld; bool asc; };
struct tindex {
  btid id;
  std::vector<tpart> parts;
  bool dups;
};

// Words of a little-endian file image.
struct img {
  std::string b;
  void w16(int v) { char c[2]; putw16(c, static_cast<int16_t>(v)); b.append(c, 2); }
  void l32(int32_t v) { char c[4]; putl32(c, v); b.append(c, 4); }
  void byte(int v) { b.push_back(static_cast<char>(v)); }
};

inline int16_t tlentyp(int16_t f) {
  return fldtab[f].f_typ == T_STRING ? fldtab[f].f_len : fldtab[f].f_typ;
}
inline int tkeylen(int16_t f) {
  switch (fldtab[f].f_typ) {
    case T_INTEGER: case T_DATE: case T_TIME: return 2;
    case T_LONG: case T_AMOUNT: return 4;
    case T_DAMOUNT: case T_FLOAT: return 10;
    default: return fldtab[f].f_len;
  }
}

class btfix : public ::testing::Test {
 protected:
  std::string dir;
  std::vector<tindex> defs;
  // Record store stand-in: current records, deleted records, next record.
  static inline std::map<int16_t, int32_t> cur;
  static inline std::set<int32_t> dead;
  static inline int32_t nextr = 1000000;

  void SetUp() override {
    char t[] = "/tmp/bttestXXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
    setenv("DBPATH", dir.c_str(), 1);
    nrec = 2;
    nfld = NFIELDS;
    fldtab.assign(NFIELDS + 1, fldent{});
    auto fd = [](int16_t f, int16_t rt, int16_t typ, int16_t len) {
      fldtab[f] = fldent{rt, 1, len, typ, 0, 0};
    };
    fd(F_INT, 1, T_INTEGER, 6);
    fd(F_LONG, 1, T_LONG, 11);
    fd(F_STR, 1, T_STRING, 12);
    fd(F_FLOAT, 1, T_FLOAT, 12);
    fd(F_DAMT, 1, T_DAMOUNT, 12);
    fd(F_DATE, 1, T_DATE, 8);
    fd(F_TIME, 1, T_TIME, 5);
    fd(F_AMT, 1, T_AMOUNT, 10);
    fd(F_LSTR1, 2, T_STRING, 120);
    fd(F_LSTR2, 2, T_STRING, 119);
    fd(F_INT2, 2, T_INTEGER, 6);
    fd(F_COMB, 2, T_COMBINED, 8);
    btensuredb = nullptr;
    btrec = btrecops{
        [](int16_t) -> int32_t { return nextr; },
        [](int16_t rt) -> int32_t { return cur[rt]; },
        [](int16_t rt, int32_t r) { cur[rt] = r; },
        [](int16_t rt) { return dead.count(cur[rt]) != 0; },
    };
    cur.clear();
    dead.clear();
    nextr = 1000000;
    btinit();
  }

  void TearDown() override {
    btclsall();
    btinit();
    std::filesystem::remove_all(dir);
  }

  std::string path(const std::string& name) { return dir + "/" + name; }
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string get(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void mkerrlog() { put("errlog", ""); }

  // field.idx for the given indexes; hashsz slots (0: twice the fields + 1).
  std::string fidximage(const std::vector<tindex>& ix, int hashsz = 0) {
    int highbt = 0;
    for (const tindex& d : ix) highbt = std::max<int>(highbt, d.id);
    std::vector<int16_t> defw, mapw(highbt + 1, -1);
    std::map<int16_t, std::vector<int16_t>> runs;
    for (const tindex& d : ix) {
      mapw[d.id] = static_cast<int16_t>(defw.size());
      int16_t admap = d.dups ? ADM_DUPOK : 0;
      for (size_t k = 0; k < d.parts.size(); ++k)
        if (d.parts[k].asc) admap = static_cast<int16_t>(admap | (1 << k));
      defw.push_back(admap);
      for (size_t k = 0; k < d.parts.size(); ++k) {
        int16_t f = d.parts[k].fld;
        defw.push_back(k + 1 == d.parts.size() ? static_cast<int16_t>(-f) : f);
        runs[f].push_back(static_cast<int16_t>(k * FIDXPOS + d.id));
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
    if (hashsz == 0) hashsz = 2 * static_cast<int>(runs.size()) + 1;
    std::vector<fhslot> hash(hashsz, fhslot{-1, 0});
    for (auto& [f, off] : lstoff) {
      int s = (3 * f) % hashsz;
      for (int n = 0; n < hashsz && hash[s].fld != -1; ++n) s = (s + 1) % hashsz;
      if (hash[s].fld == -1) hash[s] = fhslot{f, off};
    }
    img m;
    m.w16(1);
    m.w16(static_cast<int>(defw.size()));
    m.w16(highbt);
    m.w16(static_cast<int>(lst.size()));
    m.w16(hashsz);
    m.w16(maxfld);
    for (int16_t w : defw) m.w16(w);
    for (int16_t w : mapw) m.w16(w);
    for (int16_t w : lst) m.w16(w);
    for (const fhslot& h : hash) { m.w16(h.fld); m.w16(h.off); }
    return m.b;
  }

  // Header image of an empty index over a definition.
  std::string hdrimage(const tindex& d) {
    img m;
    m.l32(0);   // rootbn
    m.l32(0);   // freebn
    m.l32(1);   // nextbn
    m.w16(0x1234);
    m.byte(d.dups ? 'Y' : 'N');
    m.byte(0);
    int kylen = 0;
    for (int k = 0; k < MXKYPART; ++k) {
      if (k < static_cast<int>(d.parts.size())) {
        int16_t f = d.parts[k].fld;
        m.w16(f);
        m.w16(tlentyp(f));
        m.byte(d.parts[k].asc ? 'A' : 'D');
        m.byte(0);
        kylen += tkeylen(f);
      } else {
        m.w16(0); m.w16(0); m.byte(0); m.byte(0);
      }
    }
    m.w16(kylen);
    return m.b;
  }

  static std::string idxname(btid id) {
    char n[16];
    snprintf(n, sizeof n, "bt%.3d.idx", id);
    return n;
  }

  // Write field.idx and an empty index file per definition, then load.
  void build(const std::vector<tindex>& ix) {
    defs = ix;
    put("field.idx", fidximage(ix));
    for (const tindex& d : ix) put(idxname(d.id), hdrimage(d));
    ASSERT_EQ(ldfidx(), 0);
    ASSERT_EQ(recbtcnt(nrec), 0);
    btinit();
  }

  // One change in its own operation, as index maintenance runs it.
  int ins(btid id, const std::vector<const void*>& v, int32_t rec) {
    std::vector<const void*> vals(v);
    vals.push_back(nullptr);
    int rc = opnbi(id);
    if (rc != 0) return rc;
    rc = addbi(vals.data(), rec);
    int c = closbi(id);
    return rc != 0 ? rc : c;
  }
  int del(btid id, const std::vector<const void*>& v, int32_t rec) {
    std::vector<const void*> vals(v);
    vals.push_back(nullptr);
    int rc = opnbi(id);
    if (rc != 0) return rc;
    rc = delbi(vals.data(), rec);
    int c = closbi(id);
    return rc != 0 ? rc : c;
  }

  // Every entry in order, as the checker walks them; problems must be none.
  struct entryv { std::string key; int32_t rec; };
  std::vector<entryv> entries(btid id, btstats* st = nullptr) {
    std::vector<entryv> out;
    std::vector<std::string> probs;
    int rc = btcheck(
        id, probs, st,
        [](const unsigned char* k, int32_t r, void* a) {
          auto* o = static_cast<std::vector<entryv>*>(a);
          o->push_back(entryv{std::string(reinterpret_cast<const char*>(k), hdr.kylen), r});
        },
        &out);
    EXPECT_EQ(rc, 0);
    for (const std::string& p : probs) ADD_FAILURE() << p;
    return out;
  }

  // Header fields of an index file as stored.
  int32_t hdrfield(btid id, int off) {
    std::string h = get(idxname(id));
    return h.size() >= 12 ? getl32(h.data() + off) : -1;
  }
};

// Stored form of values.
struct sval {
  unsigned char b[256];
  static sval i16(int v) { sval s{}; putw16(s.b, static_cast<int16_t>(v)); return s; }
  static sval i32(int32_t v) { sval s{}; putl32(s.b, v); return s; }
  static sval f64(double v) { sval s{}; putf64(s.b, v); return s; }
  static sval str(const std::string& t, int len) {
    sval s{};
    std::memset(s.b, ' ', len);
    std::memcpy(s.b, t.data(), std::min<size_t>(t.size(), len));
    return s;
  }
};
