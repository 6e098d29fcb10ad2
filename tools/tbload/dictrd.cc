// Reading the dictionary section of file.db for the loader, with every
// count, offset and length checked against the file before it is used:
// the fixed header, the record-type headers, keyfld / reclen / lnkfirst,
// lnktab, fldtab, the field names and the record-type name pool.
#include <cstring>

#include "include/le.h"
#include "include/types.h"
#include "support/fileio.h"
#include "tools/tbload/tbload.h"

namespace {
constexpr int FLDENT = 12;   // bytes of a field or link entry
constexpr int VOLBASEAT = 32; // the base long inside a volume entry

std::string num(int64_t v) { return std::to_string(v); }

// Trim trailing blanks and zero bytes of a stored name.
std::string trimname(const unsigned char* p, size_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  // A name made up of blanks and zero bytes gives an empty string; blanks inside a name stay.
  return std::string(reinterpret_cast<const char*>(p), n);
}
}  // namespace

int16_t tbwidth(int16_t typ, int16_t len) {
  switch (typ) {
    case T_INTEGER: case T_DATE: case T_TIME: return 2;
    case T_LONG: case T_AMOUNT: return 4;
    case T_DAMOUNT: case T_FLOAT: return 8;
    case T_STRING: case T_COMBINED: return len;
    default: return -1;
  }
}

// Offsets here and in hdrencode must stay the same, since one undoes the other: four longs from
// byte 0, the extent longs from byte 16, one volume byte per extent from byte 56.
void hdrdecode(rthdr& h, const unsigned char* img) {
  h.nextrec = getl32(img);
  h.nlive = getl32(img + 4);
  h.perext = getl32(img + 8);
  h.freehead = getl32(img + 12);
  for (int e = 0; e < NEXTENT; ++e) h.extent[e] = getl32(img + 16 + 4 * e);
  // The cast keeps the sign: byte 0xFF becomes volume -1, which dictload refuses for an extent in
  // use.
  for (int e = 0; e < NEXTENT; ++e) h.extvol[e] = static_cast<int8_t>(img[56 + e]);
}

void hdrencode(const rthdr& h, unsigned char* img) {
  putl32(img, h.nextrec);
  putl32(img + 4, h.nlive);
  putl32(img + 8, h.perext);
  putl32(img + 12, h.freehead);
  for (int e = 0; e < NEXTENT; ++e) putl32(img + 16 + 4 * e, h.extent[e]);
  for (int e = 0; e < NEXTENT; ++e) img[56 + e] = static_cast<unsigned char>(h.extvol[e]);
}

// Fills d and returns 0, or sets msg and returns -1; d is cleared first and may be partly filled
// after a failure. The tables are read before they are checked because their entries refer to each
// other by number, and each check relies on those before it.
int dictload(bcache& bc, tbdict& d, std::string& msg) {
  d = tbdict{};
  const int64_t size = bc.bc_disk;
  bool ioerr = false;
  // A range past the end fails without touching ioerr, so bad reports damage; a failed read sets
  // ioerr and bad reports that instead. Every false result ends dictload at once, so ioerr never
  // holds over from an earlier read.
  auto rd = [&](int64_t off, void* buf, int64_t n) {
    if (off + n > size) return false;
    ioerr = bc_read(bc, off, buf, n) != 0;
    return !ioerr;
  };
  auto bad = [&](const std::string& why) {
    msg = ioerr ? "cannot read the database file" : "database file is damaged: " + why;
    return -1;
  };
  unsigned char h[HDRSIZE];
  if (!rd(0, h, HDRSIZE)) return bad("no dictionary header");
  d.nrec = getw16(h + 2);
  d.nfld = getw16(h + 4);
  d.nlink = getw16(h + 6);
  d.htlstrt = getl32(h + 8);
  d.htlend = getl32(h + 12);
  d.hslots = getl32(h + 16);
  for (int v = 0; v < NVOL; ++v) {
    d.volbase[v] = getl32(h + 56 + VOLENTSIZE * v + VOLBASEAT);
    if (d.volbase[v] < 0) return bad("volume " + num(v) + " has a negative base");
  }
  // The counts size the vectors and offsets below, so they are tested before any use.
  if (d.nrec < 1 || d.nrec > MAXRT) return bad("record type count " + num(d.nrec));
  if (d.nfld < 0 || d.nlink < 0) return bad("negative field or link count");
  // Widened to 64 bits, so that a loop counter can pass a count of 32767 and end, and offsets are
  // computed without overflow.
  const int64_t nrec = d.nrec, nfld = d.nfld, nlink = d.nlink;

  // Record-type headers, then keyfld, reclen and lnkfirst in one block.
  d.hdr.resize(static_cast<size_t>(nrec + 1));
  for (int64_t rt = 1; rt <= nrec; ++rt) {
    unsigned char img[RTHDRSIZE];
    // The file holds no header for number 0, hence rt - 1; the tables after the headers do have an
    // entry 0.
    if (!rd(HDRSIZE + RTHDRSIZE * (rt - 1), img, RTHDRSIZE)) return bad("record-type headers cut off");
    hdrdecode(d.hdr[static_cast<size_t>(rt)], img);
  }
  int64_t at = HDRSIZE + RTHDRSIZE * nrec;
  // Two tables of nrec + 1 words and one of nrec + 2. With nrec = 3, keyfld takes bytes 0-7,
  // reclen 8-15 and lnkfirst 16-25, 26 bytes in all.
  std::vector<unsigned char> blk(static_cast<size_t>(6 * (nrec + 1) + 2));
  if (!rd(at, blk.data(), static_cast<int64_t>(blk.size()))) return bad("record tables cut off");
  d.keyfld.resize(static_cast<size_t>(nrec + 1));
  d.reclen.resize(static_cast<size_t>(nrec + 1));
  d.lnkfirst.resize(static_cast<size_t>(nrec + 2));
  for (int64_t i = 0; i <= nrec; ++i) {
    d.keyfld[static_cast<size_t>(i)] = getw16(&blk[static_cast<size_t>(2 * i)]);
    d.reclen[static_cast<size_t>(i)] = getw16(&blk[static_cast<size_t>(2 * (nrec + 1) + 2 * i)]);
  }
  for (int64_t i = 0; i <= nrec + 1; ++i)
    d.lnkfirst[static_cast<size_t>(i)] = getw16(&blk[static_cast<size_t>(4 * (nrec + 1) + 2 * i)]);
  at += static_cast<int64_t>(blk.size());

  std::vector<unsigned char> ent(static_cast<size_t>(FLDENT * (nlink + 1)));
  if (!rd(at, ent.data(), static_cast<int64_t>(ent.size()))) return bad("link table cut off");
  d.lnktab.resize(static_cast<size_t>(nlink + 1));
  for (int64_t l = 0; l <= nlink; ++l) {
    const unsigned char* p = &ent[static_cast<size_t>(FLDENT * l)];
    d.lnktab[static_cast<size_t>(l)] = lnkent{getw16(p), getw16(p + 2), getw16(p + 4),
                                              getw16(p + 6), getw16(p + 8), getw16(p + 10)};
  }
  at += static_cast<int64_t>(ent.size());
  ent.assign(static_cast<size_t>(FLDENT * (nfld + 1)), 0);
  if (!rd(at, ent.data(), static_cast<int64_t>(ent.size()))) return bad("field table cut off");
  d.fldtab.resize(static_cast<size_t>(nfld + 1));
  for (int64_t f = 0; f <= nfld; ++f) {
    const unsigned char* p = &ent[static_cast<size_t>(FLDENT * f)];
    d.fldtab[static_cast<size_t>(f)] = fldent{getw16(p), getw16(p + 2), getw16(p + 4),
                                              getw16(p + 6), getw16(p + 8), getw16(p + 10)};
  }
  at += static_cast<int64_t>(ent.size());
  // Byte offset just behind the field table: the name section starts here, and neither the hash
  // table nor an extent may start before it.
  const int64_t dsect = at;

  // Record lengths, fields, keys and links, each within its record.
  for (int64_t rt = 1; rt <= nrec; ++rt) {
    // Lengths count 16-bit words. Words 1 and 2 belong to every record, so 2 is the shortest.
    int16_t rl = d.reclen[static_cast<size_t>(rt)];
    if (rl < 2 || rl > MAXRECLEN) return bad("record type " + num(rt) + " has length " + num(rl));
  }
  d.fsize.assign(static_cast<size_t>(nfld + 1), 0);
  for (int64_t f = 1; f <= nfld; ++f) {
    const fldent& fe = d.fldtab[static_cast<size_t>(f)];
    int16_t w = tbwidth(fe.f_typ, fe.f_len);
    // Offsets count words from 1, and an odd width fills up its last word: a 5-byte string at word
    // 3 takes words 3-5 and needs a record of at least 5 words. Link 0 is accepted.
    if (fe.f_rt < 1 || fe.f_rt > nrec || w < 1 || fe.f_off < 3 ||
        fe.f_off + (w + 1) / 2 - 1 > d.reclen[static_cast<size_t>(fe.f_rt)] || fe.f_link < 0 ||
        fe.f_link > nlink)
      return bad("field " + num(f) + " is invalid");
    d.fsize[static_cast<size_t>(f)] = w;
  }
  for (int64_t rt = 1; rt <= nrec; ++rt) {
    int16_t k = d.keyfld[static_cast<size_t>(rt)];
    // 0 means the record type has no key.
    if (k == 0) continue;
    // A key must start at word 3, where refowner compares it when a record names itself as owner.
    // fsize is already set by the field loop.
    if (k < 0 || k > nfld || d.fldtab[static_cast<size_t>(k)].f_rt != rt ||
        d.fldtab[static_cast<size_t>(k)].f_off != 3 || d.fsize[static_cast<size_t>(k)] > MAXKEYLEN)
      return bad("key of record type " + num(rt) + " is invalid");
  }
  for (int64_t l = 1; l <= nlink; ++l) {
    const lnkent& le = d.lnktab[static_cast<size_t>(l)];
    if (le.l_owner < 1 || le.l_owner > nrec || le.l_memfld < 1 || le.l_memfld > nfld ||
        le.l_ownfld < 0 || le.l_ownfld > nfld)
      return bad("link " + num(l) + " is invalid");
    // The member's record type comes from its field, so l_memfld must pass the range test above
    // before it is used as an index.
    int16_t mrt = d.fldtab[static_cast<size_t>(le.l_memfld)].f_rt;
    if (le.l_ownoff < 3 || le.l_ownoff + LINKAREA - 1 > d.reclen[static_cast<size_t>(le.l_owner)] ||
        le.l_memoff < 3 || le.l_memoff + LINKAREA - 1 > d.reclen[static_cast<size_t>(mrt)])
      return bad("link " + num(l) + " has its areas outside the records");
  }
  // Every word of a record has one owner: words 1-2, a field or a link
  // area; a row written over an overlap would change two of them.
  for (int64_t rt = 1; rt <= nrec; ++rt) {
    const int64_t rl = d.reclen[static_cast<size_t>(rt)];
    std::vector<char> taken(static_cast<size_t>(rl) + 1, 0);
    // Marks words as taken and fails at the first one that is outside the record or already
    // marked. A 5-byte string at word 3 holds words 3-5, so another field at word 5 fails.
    auto claim = [&](int64_t from, int64_t words) {
      for (int64_t w = from; w < from + words; ++w) {
        if (w < 1 || w > rl || taken[static_cast<size_t>(w)]) return false;
        taken[static_cast<size_t>(w)] = 1;
      }
      return true;
    };
    bool ok = claim(1, 2);
    for (int64_t f = 1; ok && f <= nfld; ++f) {
      const fldent& fe = d.fldtab[static_cast<size_t>(f)];
      // A T_COMBINED field is left out because it spans words that other fields claim themselves.
      if (fe.f_rt == rt && fe.f_typ != T_COMBINED) ok = claim(fe.f_off, (d.fsize[static_cast<size_t>(f)] + 1) / 2);
    }
    for (int64_t l = 1; ok && l <= nlink; ++l) {
      const lnkent& le = d.lnktab[static_cast<size_t>(l)];
      if (le.l_owner == rt) ok = claim(le.l_ownoff, LINKAREA);
      // Not an else: in a self-link the same record type holds both an owner and a member area,
      // and both must be claimed.
      if (ok && d.fldtab[static_cast<size_t>(le.l_memfld)].f_rt == rt) ok = claim(le.l_memoff, LINKAREA);
    }
    if (!ok) return bad("the fields and link areas of record type " + num(rt) + " overlap");
  }

  // Headers: extents on a known volume, addresses within 32-bit words.
  for (int64_t rt = 1; rt <= nrec; ++rt) {
    const rthdr& rh = d.hdr[static_cast<size_t>(rt)];
    int64_t rl = d.reclen[static_cast<size_t>(rt)];
    // Records in existence are numbered 1 to nextrec - 1. A type with nextrec 1 has none, so its
    // nlive and freehead can only be 0. Testing nextrec < 1 first keeps the subtraction from
    // overflowing.
    if (rh.perext < 1 || rh.nextrec < 1 || rh.nextrec - 1 > static_cast<int64_t>(NEXTENT) * rh.perext ||
        rh.nlive < 0 || rh.nlive > rh.nextrec - 1 || rh.freehead < 0 || rh.freehead >= rh.nextrec)
      return bad("header of record type " + num(rt) + " is inconsistent");
    for (int e = 0; e < NEXTENT; ++e) {
      // Address 0 marks an extent not in use; its volume byte is then not looked at.
      if (rh.extent[e] == 0) continue;
      if (rh.extent[e] < 0 || rh.extvol[e] < 0 || rh.extvol[e] >= NVOL)
        return bad("extent " + num(e) + " of record type " + num(rt) + " is invalid");
      // The word just behind the extent, computed in 64 bits so that the test against INT32_MAX
      // sees the true value.
      int64_t end = BLOCKWORDS * (static_cast<int64_t>(d.volbase[rh.extvol[e]]) + rh.extent[e]) +
                    rl * rh.perext;
      if (end > INT32_MAX) return bad("extent " + num(e) + " of record type " + num(rt) + " lies too far");
    }
  }

  // The hash table, when some record type has a key.
  bool keyed = false;
  for (int64_t rt = 1; rt <= nrec; ++rt) keyed = keyed || d.keyfld[static_cast<size_t>(rt)] != 0;
  // Addresses are in words, so dsect is halved and htlend doubled for the comparison with bytes.
  // Each slot takes 3 words: 101 slots need htlend - htlstrt = 303. Without a keyed type these
  // header values go unchecked.
  if (keyed && (d.hslots < 1 || d.htlstrt < dsect / 2 ||
                static_cast<int64_t>(d.htlend) - d.htlstrt != 3 * static_cast<int64_t>(d.hslots) ||
                2 * static_cast<int64_t>(d.htlend) > size))
    return bad("hash table bounds");
  // Extents start inside the file, behind the dictionary tables, and keep
  // off the hash table: records read or written there would be the bytes
  // of another structure.
  for (int64_t rt = 1; rt <= nrec; ++rt) {
    const rthdr& rh = d.hdr[static_cast<size_t>(rt)];
    const int64_t span = d.reclen[static_cast<size_t>(rt)] * static_cast<int64_t>(rh.perext);
    for (int e = 0; e < NEXTENT; ++e) {
      if (rh.extent[e] == 0) continue;
      int64_t start = BLOCKWORDS * (static_cast<int64_t>(d.volbase[rh.extvol[e]]) + rh.extent[e]);
      // Only the start is held against the file size; an extent may begin at the end of the file
      // and reach beyond it.
      if (2 * start < dsect || 2 * start > size)
        return bad("extent " + num(e) + " of record type " + num(rt) + " lies outside the file");
      // Both ranges exclude their end, so touching is allowed. With the table at words 1000 to
      // 1300, an extent at 900 may span 100 words but not 101, and one may start at 1300.
      if (keyed && start < d.htlend && start + span > d.htlstrt)
        return bad("extent " + num(e) + " of record type " + num(rt) + " lies over the hash table");
    }
  }

  // Names: 44 bytes per field at D + 4, the record-type pool behind the
  // 16-byte texts and the field string pool.
  unsigned char w2[4];
  const int64_t names = dsect + 4;
  const int64_t e = names + FLDNAMELEN * nfld + RTTEXTLEN * nrec;
  if (!rd(e, w2, 4)) return bad("name section cut off");
  // The pool lengths are unsigned: bytes FF FF mean 65535, where getw16 alone would give a
  // negative length. The field pool is only skipped over.
  int64_t fpool = static_cast<uint16_t>(getw16(w2));
  int64_t rpool = static_cast<uint16_t>(getw16(w2 + 2));
  std::vector<unsigned char> nm(static_cast<size_t>(FLDNAMELEN * nfld));
  if (!rd(names, nm.data(), static_cast<int64_t>(nm.size()))) return bad("field names cut off");
  d.fldname.assign(static_cast<size_t>(nfld + 1), std::string());
  for (int64_t f = 1; f <= nfld; ++f)
    d.fldname[static_cast<size_t>(f)] = trimname(&nm[static_cast<size_t>(FLDNAMELEN * (f - 1))], FLDNAMELEN);
  nm.assign(static_cast<size_t>(rpool), 0);
  if (!rd(e + 4 + fpool, nm.data(), rpool)) return bad("record-type names cut off");
  d.rtname.assign(static_cast<size_t>(nrec + 1), std::string());
  size_t p = 0;
  for (int64_t rt = 1; rt <= nrec; ++rt) {
    size_t z = p;
    while (z < nm.size() && nm[z] != 0) ++z;
    // This also catches a pool with too few names, before nm[p] is used. "ab", 0, "c", 0 serves
    // two record types; for a third, p is 5, the pool's size, and the load fails. An empty name is
    // accepted.
    if (z == nm.size()) return bad("record-type name pool is not terminated");
    d.rtname[static_cast<size_t>(rt)].assign(reinterpret_cast<const char*>(&nm[p]), z - p);
    p = z + 1;
  }
  return 0;
}
