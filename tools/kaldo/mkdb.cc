// Laying out a new database from its schema and writing it: file.db (the
// dictionary section, an empty hash table, no extents yet), field.idx and
// one empty index file per index, all written beside their final names
// and renamed into place only when every one of them is complete.
//
// Record layout: word 1 type, word 2 status, the fields from word 3 in
// declaration order ((width + 1) / 2 words each), then one 6-word owner
// area per link owned and one 6-word member area per link as member, both
// in link-number order.  A combined field's offset is its first part's;
// its length runs to its last part's last byte.
//
// Files written (sizes in bytes):
//   file.db   dictionary section, padded to a 512-byte block; the hash
//             table (3 words a slot, all empty) fills the file's end
//   field.idx 12-byte header, btdefs, btmapp, fldlst, fldhash
//   btNNN.idx block 0: root 0, free 0, nextbn 1, dupsok, kyd[8], kylen
#include "tools/kaldo/mkdb.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "include/dict.h"
#include "include/le.h"
#include "support/fileio.h"
#include "support/openlayer.h"
#include "tools/kaldo/schema.h"

namespace {
constexpr int16_t TYP_STRING = 5;      // type codes written here
constexpr int16_t TYP_COMBINED = 100;
constexpr int AREAWORDS = 6;           // owner and member link areas
constexpr int MINRECLEN = 3;           // the free chain uses words 2-3
constexpr int BLOCKBYTES = 512;
constexpr int BTHDRBYTES = 66;
constexpr int POOLMAX = 32767;         // pool sizes are words
constexpr int64_t MAXWORDS = INT32_MAX;  // word addresses are longs
constexpr const char* JOURNALSUFFIX = "-journal";  // rollback journal beside file.db
constexpr const char* NEWSUFFIX = ".kaldo-new";    // files being written

// One link between an owner's hash key and a member's referencing field. place fills the numbers
// first and leaves both offsets 0 until the record's own fields have been measured.
struct linkdef {
  int16_t owner, ownfld, memfld, ownoff, memoff;
};

struct outfile {
  std::string name;                 // final name in the directory
  std::vector<unsigned char> bytes; // contents
  // May exceed bytes.size(); writenew then extends the file, so a large empty hash table is never
  // held in memory.
  int64_t size;                     // file size (zeros behind the bytes)
};

struct layout {
  schema s;
  // These point into s.recs, so the records and their field vectors must not grow, move or be
  // copied once place has run.
  std::vector<const sfield*> flds;  // by field number (entry 0 null)
  std::vector<int16_t> frt;         // record type of each field number
  std::vector<linkdef> links;       // entry 0 unused
  int32_t htlstrt = 0, hslots = 0;
};

std::string fail(const std::string& fname, int line, const std::string& m) {
  return fname + ":" + std::to_string(line) + ": " + m;
}

// Smallest prime not below n, by trial division. Candidates are odd, so odd divisors are enough: 8
// becomes 9, which 3 divides, and then 11.
int64_t nextprime(int64_t n) {
  if (n <= 2) return 2;
  for (int64_t p = n | 1;; p += 2) {
    bool prime = true;
    for (int64_t d = 3; d * d <= p; d += 2)
      if (p % d == 0) { prime = false; break; }
    if (prime) return p;
  }
}

// Offsets, field numbers, links, areas, record lengths and the limits that
// depend on them.
bool place(layout& L, const std::string& fname, std::string& msg) {
  schema& s = L.s;
  L.flds.assign(1, nullptr);
  L.frt.assign(1, 0);
  for (size_t r = 0; r < s.recs.size(); ++r) {
    srec& rec = s.recs[r];
    // off is the next free word, counted from 1; words 1 and 2 hold the type and status.
    int16_t off = 3;
    for (sfield& f : rec.fields) {
      if (f.typ != TYP_COMBINED) {
        f.off = off;
        // Fields start on a word, so a width of 5 bytes takes 3 words. The limit is tested after
        // each field, before the 16-bit off can wrap; it allows MAXRECLEN + 1 because off is one
        // past the last word used.
        off = static_cast<int16_t>(off + (f.width + 1) / 2);
        if (off > MAXRECLEN + 1) {
          msg = fail(fname, rec.line, "record " + rec.name + " longer than 3841 words");
          return false;
        }
      }
      // Numbers run on across the records from 1, and combined fields get one too although they
      // take no space of their own.
      f.num = static_cast<int16_t>(L.flds.size());
      L.flds.push_back(&f);
      L.frt.push_back(static_cast<int16_t>(r + 1));
    }
    // A second pass, because a combined field needs the offsets of its parts. With a first part at
    // word 3 and a last part at word 8 of width 4, the width is 2 * (8 - 3) + 4 = 14 bytes,
    // padding between parts included.
    for (sfield& f : rec.fields) {
      if (f.typ != TYP_COMBINED) continue;
      const sfield& a = rec.fields[f.parts.front()];
      const sfield& b = rec.fields[f.parts.back()];
      f.off = a.off;
      f.width = f.len = static_cast<int16_t>(2 * (b.off - a.off) + b.width);
    }
    // Tested only now, since the key may be a combined field whose width was just worked out.
    if (rec.key >= 0 && rec.fields[rec.key].width > MAXKEYLEN) {
      msg = fail(fname, rec.fields[rec.key].line, "hash key longer than 260 bytes");
      return false;
    }
    rec.reclen = off;  // provisional: words used so far + 1
    // Capacity divided by the number of extents, rounded up, so that NEXTENT extents hold at least
    // cap records.
    rec.perext = static_cast<int32_t>((int64_t(rec.cap) + NEXTENT - 1) / NEXTENT);
  }
  if (L.flds.size() - 1 > POOLMAX) {
    msg = fail(fname, s.recs.back().line, "too many fields");
    return false;
  }
  // Links by member record type, then by referencing field number.
  L.links.assign(1, linkdef{});
  // Going through members in type order gives the links of one member type consecutive numbers.
  // The first-link table in builddb depends on that.
  for (size_t r = 0; r < s.recs.size(); ++r)
    for (sfield& f : s.recs[r].fields) {
      if (f.owner.empty()) continue;
      int16_t o = 0;
      for (size_t c = 0; c < s.recs.size(); ++c)
        if (s.recs[c].name == f.owner) o = static_cast<int16_t>(c + 1);
      // The owner must be a declared record with a key: its number and its key are used as indexes
      // here without a test.
      const srec& orec = s.recs[o - 1];
      f.link = static_cast<int16_t>(L.links.size());
      L.links.push_back({o, orec.fields[orec.key].num, f.num, 0, 0});
    }
  for (size_t r = 0; r < s.recs.size(); ++r) {
    srec& rec = s.recs[r];
    // If the fields end at word 7, off starts at 8. One owned link then gets ownoff 8, one link as
    // member gets memoff 14, off ends at 20 and the record is 19 words long.
    int32_t off = rec.reclen;
    for (size_t l = 1; l < L.links.size(); ++l)
      if (L.links[l].owner == int16_t(r + 1)) { L.links[l].ownoff = int16_t(off); off += AREAWORDS; }
    for (size_t l = 1; l < L.links.size(); ++l)
      if (L.frt[L.links[l].memfld] == int16_t(r + 1)) { L.links[l].memoff = int16_t(off); off += AREAWORDS; }
    // A record without fields or links would be 2 words long and is raised to 3, so that a freed
    // record has room for its chain.
    int32_t len = off - 1 < MINRECLEN ? MINRECLEN : off - 1;
    if (len > MAXRECLEN) {
      msg = fail(fname, rec.line, "record " + rec.name + " longer than 3841 words");
      return false;
    }
    rec.reclen = static_cast<int16_t>(len);
  }
  return true;
}

// Offsets are in bytes and values are cut to 16 or 32 bits. The vector must already have its full
// size, as nothing here makes it grow.
struct writer {
  std::vector<unsigned char>& b;
  void w16(size_t at, int v) { putw16(&b[at], static_cast<int16_t>(v)); }
  void w32(size_t at, int64_t v) { putl32(&b[at], static_cast<int32_t>(v)); }
};

std::string rttext(const std::string& name) {
  std::string t = name.substr(0, RTTEXTLEN);
  return t;
}

// Works out every size and limit first, then fills the buffer with one running offset p. The size
// sums and the writes must be changed together, or p runs past the section. The file name is left
// empty for mkdbtext to set.
bool builddb(layout& L, const std::string& fname, std::string& msg, outfile& out) {
  const schema& s = L.s;
  int nrec = static_cast<int>(s.recs.size());
  int nfld = static_cast<int>(L.flds.size()) - 1;
  int nlink = static_cast<int>(L.links.size()) - 1;
  // Bytes before the name section. The three per-record tables take 3 * (nrec + 1) + 1 words, the
  // extra word being the end entry of the third; links and fields take 12 bytes each, with an
  // unused entry 0.
  int64_t d = HDRSIZE + int64_t(RTHDRSIZE) * nrec + 6 * int64_t(nrec + 1) + 2 +
              12 * int64_t(nlink + 1) + 12 * int64_t(nfld + 1);
  int64_t fnpool = 0, rtpool = 0, fspool = 0, rnpool = 0;
  // The added 1 is the zero byte that ends each name in the full-name pools.
  for (int f = 1; f <= nfld; ++f) fnpool += int64_t(L.flds[f]->name.size()) + 1;
  for (const srec& r : s.recs) rtpool += int64_t(rttext(r.name).size()) + 1;
  fspool = fnpool;
  for (const srec& r : s.recs) rnpool += int64_t(r.name.size()) + 1;
  if (fnpool > POOLMAX || rtpool > POOLMAX || rnpool > POOLMAX) {
    msg = fail(fname, s.recs.back().line, "the names take more than 32767 bytes");
    return false;
  }
  int64_t e = d + 4 + int64_t(FLDNAMELEN) * nfld + int64_t(RTTEXTLEN) * nrec;
  int64_t dictbytes = e + 4 + fspool + rnpool;
  int64_t blocks = (dictbytes + BLOCKBYTES - 1) / BLOCKBYTES;
  int64_t keyed = 0;
  for (const srec& r : s.recs)
    if (r.key >= 0) keyed += r.cap;
  // From here positions count words, not bytes; the table starts on the block after the
  // dictionary.
  int64_t htl = blocks * BLOCKWORDS;
  if (2 * keyed + 1 > (MAXWORDS - htl) / 3) {
    msg = fail(fname, s.recs.back().line, "capacities too large for the hash table");
    return false;
  }
  // More than twice as many slots as keyed records keeps the table under half full. A keyed
  // capacity of 10 asks for 21 slots and gets 23, the next prime.
  int64_t slots = nextprime(2 * keyed + 1);
  int64_t end = htl + 3 * slots;
  // Every extent the loader may add lies behind the table, block aligned.
  int64_t room = end;
  // Reserves for each record type its full NEXTENT extents, each rounded up to whole blocks, and
  // one block more. Testing inside the loop names the record that passes the limit and stops the
  // sum early.
  for (const srec& r : s.recs) {
    int64_t ext = (int64_t(r.perext) * r.reclen + BLOCKWORDS - 1) / BLOCKWORDS * BLOCKWORDS;
    room += NEXTENT * ext + BLOCKWORDS;
    if (room > MAXWORDS) {
      msg = fail(fname, r.line, "capacity too large: the database would pass 4 GB");
      return false;
    }
  }
  L.htlstrt = static_cast<int32_t>(htl);
  L.hslots = static_cast<int32_t>(slots);

  out.name.clear();
  // Only the dictionary blocks are kept in memory. The file is 2 * end bytes long, end being in
  // words, and the zeros behind the blocks are the empty hash slots.
  out.bytes.assign(static_cast<size_t>(blocks * BLOCKBYTES), 0);
  out.size = 2 * end;
  writer w{out.bytes};
  w.w16(0, 0);  // dbtag
  w.w16(2, nrec);
  w.w16(4, nfld);
  w.w16(6, nlink);
  w.w32(8, htl);
  w.w32(12, end);
  w.w32(16, slots);
  // Record-type headers: nothing allocated yet.
  for (int rt = 1; rt <= nrec; ++rt) {
    rthdr h{};
    h.nextrec = 1;
    h.perext = s.recs[rt - 1].perext;
    rthdr_put(h, &out.bytes[HDRSIZE + size_t(RTHDRSIZE) * (rt - 1)]);
  }
  size_t p = HDRSIZE + size_t(RTHDRSIZE) * nrec;
  // Key field number by record type; 0 for entry 0 and for records without a key.
  for (int rt = 0; rt <= nrec; ++rt, p += 2) {
    const srec* r = rt ? &s.recs[rt - 1] : nullptr;
    w.w16(p, r && r->key >= 0 ? r->fields[r->key].num : 0);
  }
  for (int rt = 0; rt <= nrec; ++rt, p += 2) w.w16(p, rt ? s.recs[rt - 1].reclen : 0);
  // First link in which each type is the member, 0 if none, with nlink + 1 as the end entry. Three
  // types, with links 1 and 2 for type 2 and link 3 for type 3, give 0, 0, 1, 3, 4.
  for (int rt = 0; rt <= nrec + 1; ++rt, p += 2) {
    int first = 0;
    if (rt == nrec + 1) {
      first = nlink + 1;
    } else if (rt >= 1) {
      for (int l = 1; l <= nlink && first == 0; ++l)
        if (L.frt[L.links[l].memfld] == rt) first = l;
    }
    w.w16(p, first);
  }
  // Entry 0 stays zero but keeps its 12 bytes, so a link number times 12 is its offset in the
  // table. The field table below works the same way.
  for (int l = 0; l <= nlink; ++l, p += 12) {
    if (l == 0) continue;
    const linkdef& k = L.links[l];
    w.w16(p, k.owner);
    w.w16(p + 2, k.ownfld);
    w.w16(p + 4, k.memfld);
    w.w16(p + 6, 0);
    w.w16(p + 8, k.ownoff);
    w.w16(p + 10, k.memoff);
  }
  for (int f = 0; f <= nfld; ++f, p += 12) {
    if (f == 0) continue;
    const sfield& x = *L.flds[f];
    w.w16(p, L.frt[f]);
    w.w16(p + 2, x.off);
    w.w16(p + 4, x.len);
    w.w16(p + 6, x.typ);
    w.w16(p + 8, x.link);
    w.w16(p + 10, 0);
  }
  // Name section.
  w.w16(p, static_cast<int>(fnpool));
  w.w16(p + 2, static_cast<int>(rtpool));
  p += 4;
  // Fixed-width, blank-padded names without an end byte. The whole name is copied, so it must fit
  // in FLDNAMELEN.
  for (int f = 1; f <= nfld; ++f, p += FLDNAMELEN) {
    std::memset(&out.bytes[p], ' ', FLDNAMELEN);
    std::memcpy(&out.bytes[p], L.flds[f]->name.data(), L.flds[f]->name.size());
  }
  for (const srec& r : s.recs) {
    // Record names are cut to RTTEXTLEN here; the last pool below holds them in full.
    std::string t = rttext(r.name);
    std::memset(&out.bytes[p], ' ', RTTEXTLEN);
    std::memcpy(&out.bytes[p], t.data(), t.size());
    p += RTTEXTLEN;
  }
  w.w16(p, static_cast<int>(fspool));
  w.w16(p + 2, static_cast<int>(rnpool));
  p += 4;
  for (int f = 1; f <= nfld; ++f) {
    std::memcpy(&out.bytes[p], L.flds[f]->name.data(), L.flds[f]->name.size());
    // The extra byte skipped is already zero from the assign above and ends the name.
    p += L.flds[f]->name.size() + 1;
  }
  for (const srec& r : s.recs) {
    std::memcpy(&out.bytes[p], r.name.data(), r.name.size());
    p += r.name.size() + 1;
  }
  return true;
}

// field.idx: the definitions, the map by index ID, the per-field lists and
// the field hash table (at least one slot stays empty).
outfile buildfidx(const layout& L) {
  const schema& s = L.s;
  outfile out{"field.idx", {}, 0};
  std::vector<int16_t> defs, map, lst;
  // Without indexes the file is just its header, all zero.
  if (s.idx.empty()) {
    out.bytes.assign(12, 0);
    out.size = 12;
    return out;
  }
  // Index IDs start at 1, so map entry 0 is a filler.
  map.push_back(-1);
  std::map<int, std::vector<int16_t>> byfld;  // field number -> pos * 1000 + id
  for (size_t i = 0; i < s.idx.size(); ++i) {
    const sindex& x = s.idx[i];
    const srec& r = s.recs[x.rt - 1];
    int id = static_cast<int>(i) + 1;
    map.push_back(static_cast<int16_t>(defs.size()));
    // Bit 0x100 means duplicates are allowed, and bit k that part k is ascending. A non-unique
    // index with an ascending and then a descending part gives 0x101.
    int admap = x.unique ? 0 : 0x100;
    for (size_t k = 0; k < x.parts.size(); ++k)
      if (!x.parts[k].desc) admap |= 1 << k;
    defs.push_back(static_cast<int16_t>(admap));
    for (size_t k = 0; k < x.parts.size(); ++k) {
      int16_t fn = r.fields[x.parts[k].fld].num;
      // A negative field number marks the last part, so parts on fields 4 and 7 are stored as 4,
      // -7. The per-field lists end in the same way.
      defs.push_back(k + 1 == x.parts.size() ? static_cast<int16_t>(-fn) : fn);
      // Position and ID share one word: the second part of index 3 is 1003.
      byfld[fn].push_back(static_cast<int16_t>(k * 1000 + id));
    }
  }
  // With 2 fields there are 5 slots. Fields 4 and 9 both hash to slot 2, so 9 moves on to slot 3;
  // the empty slots are what ends such a search.
  int hashsz = 2 * static_cast<int>(byfld.size()) + 1;
  std::vector<std::pair<int16_t, int16_t>> hash(hashsz, {-1, 0});
  int maxfld = 0;
  for (auto& [fn, runs] : byfld) {
    int16_t at = static_cast<int16_t>(lst.size());
    for (size_t k = 0; k < runs.size(); ++k)
      lst.push_back(k + 1 == runs.size() ? static_cast<int16_t>(-runs[k]) : runs[k]);
    int slot = (3 * fn) % hashsz;
    while (hash[slot].first != -1) slot = (slot + 1) % hashsz;
    hash[slot] = {static_cast<int16_t>(fn), at};
    if (fn > maxfld) maxfld = fn;
  }
  out.bytes.assign(12 + 2 * (defs.size() + map.size() + lst.size()) + 4 * hash.size(), 0);
  writer w{out.bytes};
  w.w16(0, 1);
  w.w16(2, static_cast<int>(defs.size()));
  w.w16(4, static_cast<int>(s.idx.size()));
  w.w16(6, static_cast<int>(lst.size()));
  w.w16(8, hashsz);
  w.w16(10, maxfld);
  size_t p = 12;
  // The order is part of the format: the header gives only the counts, from which the start of
  // each array follows.
  for (const auto* v : {&defs, &map, &lst})
    for (int16_t x : *v) { w.w16(p, x); p += 2; }
  for (auto& [fn, at] : hash) {
    w.w16(p, fn);
    w.w16(p + 2, at);
    p += 4;
  }
  out.size = static_cast<int64_t>(out.bytes.size());
  return out;
}

// i counts from 0 and the file number from 1, so the name carries the same ID that buildfidx gives
// the index.
outfile buildbt(const layout& L, size_t i) {
  const sindex& x = L.s.idx[i];
  const srec& r = L.s.recs[x.rt - 1];
  char name[16];
  std::snprintf(name, sizeof name, "bt%.3d.idx", static_cast<int>(i + 1));
  outfile out{name, std::vector<unsigned char>(BLOCKBYTES, 0), BLOCKBYTES};
  writer w{out.bytes};
  w.w32(0, 0);  // rootbn
  w.w32(4, 0);  // freebn
  w.w32(8, 1);  // nextbn
  // The byte says whether duplicates are allowed, the reverse of unique.
  out.bytes[14] = x.unique ? 'N' : 'Y';
  int kylen = 0;
  for (size_t k = 0; k < x.parts.size(); ++k) {
    const sfield& f = r.fields[x.parts[k].fld];
    // Each part takes 6 bytes, so the second starts at byte 22. Parts not used stay zero, and the
    // key length keeps its fixed place at byte 64.
    size_t at = 16 + 6 * k;
    w.w16(at, f.num);
    // A string part stores its length in place of its type code.
    w.w16(at + 2, f.typ == TYP_STRING ? f.len : f.typ);
    out.bytes[at + 4] = x.parts[k].desc ? 'D' : 'A';
    kylen += idxkeybytes(f);
  }
  w.w16(64, kylen);
  static_assert(16 + 6 * MAXIDXPART + 2 == BTHDRBYTES, "index header layout");
  return out;
}

std::string joinpath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// An error other than "no such file" counts as existing, so a path that cannot be looked at stops
// the creation instead of being replaced.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0 || errno != ENOENT; }

// Write one file under its temporary name, completely and synced.
bool writenew(const std::string& path, const outfile& f, std::string& msg) {
  int fd = fio_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  // A temporary file left by an earlier run is removed and the creation tried once more. O_EXCL
  // makes sure the data goes into a new file.
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0)
    fd = fio_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) {
    msg = path + ": " + std::strerror(errno);
    return false;
  }
  int64_t n = static_cast<int64_t>(f.bytes.size());
  // The steps stop at the first failure. The truncate call lengthens the file to its full size,
  // and the sync comes last so that it covers both.
  bool ok = fio_pwrite(fd, f.bytes.data(), n, 0) == n && fio_truncate(fd, f.size) == 0 &&
            fio_sync(fd) == 0;
  // Saved before the close, which may change errno.
  int err = errno;
  if (fio_close(fd) != 0 && ok) { ok = false; err = errno; }
  if (!ok) msg = path + ": " + std::strerror(err);
  return ok;
}

// The old database's own files: the database, its journal, field.idx,
// every btNNN.idx and upasswd.
std::vector<std::string> ownfiles(const std::string& dir, const std::string& name) {
  // Names are listed whether or not they exist; install ignores those that are missing. The
  // directory scan finds index files beyond the number the new schema has, which would otherwise
  // stay behind.
  std::vector<std::string> v = {name, name + JOURNALSUFFIX, "field.idx", "upasswd"};
  if (DIR* dp = ::opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* de = ::readdir(dp)) {
      const char* n = de->d_name;
      if (std::strlen(n) == 9 && std::strncmp(n, "bt", 2) == 0 && std::strcmp(n + 5, ".idx") == 0 &&
          std::isdigit(static_cast<unsigned char>(n[2])) && std::isdigit(static_cast<unsigned char>(n[3])) &&
          std::isdigit(static_cast<unsigned char>(n[4])))
        v.emplace_back(n);
    }
    ::closedir(dp);
  }
  return v;
}

// Runs in a fixed order: look for existing files, write the new ones under temporary names, remove
// the old with --force, rename. Until the removal starts, a failure leaves the old database as it
// was.
int install(const mkdbopt& opt, std::vector<outfile>& files, std::string& msg) {
  if (!opt.force)
    for (const outfile& f : files) {
      std::string path = joinpath(opt.dir, f.name);
      if (exists(path)) {
        msg = path + ": a database exists here (use --force to replace it)";
        return MK_EXISTS;
      }
    }
  std::vector<std::string> made;
  // Removes the temporary files. Those already renamed are no longer found under these names, so
  // calling it after some renames does no harm.
  auto undo = [&made]() {
    for (const std::string& p : made) ::unlink(p.c_str());
  };
  for (const outfile& f : files) {
    std::string tmp = joinpath(opt.dir, f.name + NEWSUFFIX);
    if (!writenew(tmp, f, msg)) {
      ::unlink(tmp.c_str());
      undo();
      return MK_IO;
    }
    made.push_back(tmp);
  }
  // The old journal goes along with its database, as it must not be applied to the new file.
  if (opt.force)
    for (const std::string& n : ownfiles(opt.dir, opt.name)) {
      std::string path = joinpath(opt.dir, n);
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        msg = path + ": " + std::strerror(errno);
        undo();
        return MK_IO;
      }
    }
  std::vector<std::string> placed;
  for (const outfile& f : files) {
    std::string tmp = joinpath(opt.dir, f.name + NEWSUFFIX);
    std::string path = joinpath(opt.dir, f.name);
    // On failure the files already in place are removed as well, so no partial new database
    // remains under the final names.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      msg = path + ": " + std::strerror(errno);
      for (const std::string& p : placed) ::unlink(p.c_str());
      undo();
      return MK_IO;
    }
    placed.push_back(path);
  }
  // An empty error log, so that "Please check the error log." finds a file.
  std::string log = joinpath(opt.dir, "errlog");
  // O_EXCL leaves an existing log untouched. A failure here is ignored, since the database is
  // already in place.
  int fd = fio_open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd >= 0) fio_close(fd);
  // Syncing the directory makes the renames themselves last through a crash; the result does not
  // change the status.
  int dfd = fio_open(opt.dir.empty() ? "." : opt.dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (dfd >= 0) {
    fio_sync(dfd);
    fio_close(dfd);
  }
  return MK_OK;
}
}  // namespace

// Everything is built in memory before install touches the directory, so a schema error or a
// passed limit returns MK_SCHEMA with the disk unchanged. place must come before the builders,
// which use its numbers and offsets.
int mkdbtext(const std::string& text, const std::string& fname, const mkdbopt& opt, std::string& msg) {
  layout L;
  if (!parseschema(text, fname, L.s, msg)) return MK_SCHEMA;
  if (!place(L, fname, msg)) return MK_SCHEMA;
  std::vector<outfile> files(1);
  if (!builddb(L, fname, msg, files[0])) return MK_SCHEMA;
  files[0].name = opt.name;
  files.push_back(buildfidx(L));
  for (size_t i = 0; i < L.s.idx.size(); ++i) files.push_back(buildbt(L, i));
  return install(opt, files, msg);
}

int mkdb(const std::string& schemapath, const mkdbopt& opt, std::string& msg) {
  std::ifstream in(schemapath, std::ios::binary);
  if (!in) {
    msg = schemapath + ": " + std::strerror(errno);
    return MK_IO;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return mkdbtext(text.str(), schemapath, opt, msg);
}

// DBPATH is taken whole as one directory, and "" when it is unset, which joinpath treats as the
// current one. Names with a slash, "." and ".." are refused, so the files stay in that directory.
bool mkdbenv(mkdbopt& opt, std::string& msg) {
  const char* dp = std::getenv("DBPATH");
  opt.dir = dp ? dp : "";
  char nm[14] = "file.db";
  if (dbname(nm) != 0 || std::strchr(nm, '/') != nullptr || std::strcmp(nm, ".") == 0 ||
      std::strcmp(nm, "..") == 0) {
    const char* v = std::getenv("DBNAME");
    msg = std::string("invalid database name: ") + (v ? v : "");
    return false;
  }
  opt.name = nm;
  return true;
}
