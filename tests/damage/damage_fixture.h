// Fixtures of the damaged-directory tests: a database directory held in
// memory (file name -> bytes, or a directory in its place), the layout of
// its structures read from the bytes themselves, and the programs run on a
// copy of it with a time limit, their output and the files after the run.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "include/le.h"
#include "tests/support/files.h"
#include "tests/support/progs.h"

namespace damage {

constexpr int RUNLIMITSEC = 10;  // a program still running after this has hung

using e2e::differ;
using e2e::fent;
using e2e::image;
using e2e::slurp;
using e2e::spit;
using run = e2e::run;

// The files that belong to the database: everything in its directory but
// the error log, which every program may append to.
inline image readimage(const std::string& dir) {
  return e2e::readimage(dir, [](const std::string& n) { return n != "errlog"; });
}

// A copy of the database m in dir, with an empty error log.
inline void writecopy(const std::string& dir, const image& m) {
  e2e::writeimage(dir, m);
  spit(dir + "/errlog", "");
}

// What the structures of the database are and where they lie, read from
// the pristine bytes (byte offsets throughout).
struct layout {
  int16_t nrec = 0, nfld = 0, nlink = 0;
  int64_t htlstrt = 0, htlend = 0;  // bytes
  int32_t hslots = 0;
  int64_t tabs = 0;      // keyfld, reclen, lnkfirst
  int64_t lnktab = 0, fldtab = 0, names = 0, pools = 0, poolend = 0;
  struct rtinfo {
    int64_t hdr = 0;  // its 66-byte header
    int32_t nextrec = 0, nlive = 0, perext = 0, freehead = 0;
    int32_t extent[10] = {};
    int16_t reclen = 0, keyfld = 0;
  };
  std::vector<rtinfo> rt;  // [1 ... nrec]
  int64_t volbase0 = 0;    // blocks
  struct lnkinfo {
    int16_t owner = 0, ownfld = 0, memfld = 0, ownoff = 0, memoff = 0;
  };
  std::vector<lnkinfo> lnk;
  struct fldinfo {
    int16_t rt = 0, off = 0, len = 0, typ = 0, link = 0;
  };
  std::vector<fldinfo> fld;

  int64_t recoff(int16_t t, int32_t r) const {
    const rtinfo& h = rt[static_cast<size_t>(t)];
    int32_t e = (r - 1) / h.perext, i = (r - 1) % h.perext;
    return 2 * (256 * (volbase0 + h.extent[e]) + static_cast<int64_t>(h.reclen) * i);
  }
  int64_t slotoff(int64_t s) const { return htlstrt + 6 * s; }

  void read(const std::string& db) {
    auto w = [&](int64_t o) { return getw16(db.data() + o); };
    auto l = [&](int64_t o) { return getl32(db.data() + o); };
    nrec = w(2);
    nfld = w(4);
    nlink = w(6);
    htlstrt = 2 * int64_t(l(8));
    htlend = 2 * int64_t(l(12));
    hslots = l(16);
    volbase0 = l(56 + 32);
    rt.assign(static_cast<size_t>(nrec + 1), {});
    tabs = 376 + 66 * nrec;
    for (int16_t t = 1; t <= nrec; ++t) {
      rtinfo& h = rt[static_cast<size_t>(t)];
      h.hdr = 376 + 66 * (t - 1);
      h.nextrec = l(h.hdr);
      h.nlive = l(h.hdr + 4);
      h.perext = l(h.hdr + 8);
      h.freehead = l(h.hdr + 12);
      for (int e = 0; e < 10; ++e) h.extent[e] = l(h.hdr + 16 + 4 * e);
      h.keyfld = w(tabs + 2 * t);
      h.reclen = w(tabs + 2 * (nrec + 1) + 2 * t);
    }
    lnktab = tabs + 6 * (nrec + 1) + 2;
    fldtab = lnktab + 12 * (nlink + 1);
    names = fldtab + 12 * (nfld + 1);
    lnk.assign(static_cast<size_t>(nlink + 1), {});
    for (int16_t k = 1; k <= nlink; ++k) {
      int64_t o = lnktab + 12 * k;
      lnk[static_cast<size_t>(k)] = {w(o), w(o + 2), w(o + 4), w(o + 8), w(o + 10)};
    }
    fld.assign(static_cast<size_t>(nfld + 1), {});
    for (int16_t f = 1; f <= nfld; ++f) {
      int64_t o = fldtab + 12 * f;
      fld[static_cast<size_t>(f)] = {w(o), w(o + 2), w(o + 4), w(o + 6), w(o + 8)};
    }
    pools = names + 4 + 44 * nfld + 16 * nrec;
    poolend = pools + 4 + w(pools) + w(pools + 2);
  }
};

// An index file: its header fields and nodes.
struct ixnode {
  int32_t n = 0;
  int used = 0;
  int32_t left = 0;
  std::vector<int> entry;      // byte offsets of its entries in the node
  std::vector<int32_t> child;  // their children
  std::vector<int32_t> rec;    // their record addresses
};
struct ixlayout {
  int32_t rootbn = 0, freebn = 0, nextbn = 0;
  int kylen = 0;
  std::map<int32_t, ixnode> nodes;  // the nodes of the tree
  std::vector<int32_t> freechain;
  int32_t internal = 0, leaf = 0;  // a node of each kind

  void read(const std::string& ix) {
    rootbn = getl32(ix.data());
    freebn = getl32(ix.data() + 4);
    nextbn = getl32(ix.data() + 8);
    kylen = getw16(ix.data() + 64);
    std::vector<int32_t> todo{rootbn};
    while (!todo.empty()) {
      int32_t n = todo.back();
      todo.pop_back();
      if (n <= 0 || nodes.count(n)) continue;
      const char* p = ix.data() + int64_t(n) * 512;
      ixnode nd;
      nd.n = n;
      nd.used = static_cast<uint16_t>(getw16(p));
      nd.left = getl32(p + 2);
      for (int pos = 6; pos < nd.used;) {
        nd.entry.push_back(pos);
        nd.child.push_back(getl32(p + pos));
        nd.rec.push_back(getl32(p + pos + 4));
        pos += 10 + ((static_cast<unsigned char>(p[pos + 8]) + 3) & ~3);
      }
      if (nd.left != 0) {
        internal = n;
        todo.push_back(nd.left);
        for (int32_t c : nd.child) todo.push_back(c);
      } else if (leaf == 0) {
        leaf = n;
      }
      nodes[n] = nd;
    }
    for (int32_t f = freebn; f > 0 && freechain.size() < 64; f = getl32(ix.data() + int64_t(f) * 512))
      freechain.push_back(f);
  }
};

// field.idx: its header and where its arrays lie.
struct fidxlayout {
  int16_t hasbt = 0, defsz = 0, highbt = 0, lstsz = 0, hashsz = 0, maxfld = 0;
  int64_t defs = 0, mapp = 0, lst = 0, hash = 0, end = 0;
  void read(const std::string& fi) {
    hasbt = getw16(fi.data());
    defsz = getw16(fi.data() + 2);
    highbt = getw16(fi.data() + 4);
    lstsz = getw16(fi.data() + 6);
    hashsz = getw16(fi.data() + 8);
    maxfld = getw16(fi.data() + 10);
    defs = 12;
    mapp = defs + 2 * defsz;
    lst = mapp + 2 * (highbt + 1);
    hash = lst + 2 * lstsz;
    end = hash + 4 * hashsz;
  }
};

inline void setw(std::string& b, int64_t off, int16_t v) { putw16(b.data() + off, v); }
inline void setl(std::string& b, int64_t off, int32_t v) { putl32(b.data() + off, v); }

// Runs a program of the build on the case c: in the case's directory
// (its top), the database in db/, work files in t/, standard input empty.
// A program still running after RUNLIMITSEC is killed with its process
// group.
inline run runprog(const e2e::casedir& c, const std::vector<std::string>& args,
                   const std::vector<std::string>& extraenv = {}) {
  e2e::runopts o = c.opts();
  o.cwd = c.top;
  for (const char* s : {"SHELL=/bin/sh", "TERM=dumb"}) e2e::setting(o.env, s);
  for (const std::string& e : extraenv) e2e::setting(o.env, e);
  o.limitsec = RUNLIMITSEC;
  return e2e::runprog(args, o);
}

}  // namespace damage
