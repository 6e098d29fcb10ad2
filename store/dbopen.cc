// Opening the database and loading its dictionary section (dbopen), the
// optional name tables, and closing / reopening the database file.
//
// Dictionary section (byte offsets; D is the offset just behind fldtab):
//   0       376        fixed header (include/dict.h)
//   376     66 * nrec  record-type headers (store/recio.h)
//   then    2*(nrec+1) keyfld, 2*(nrec+1) reclen, 2*(nrec+2) lnkfirst
//   then    12*(nlink+1) lnktab, 12*(nfld+1) fldtab
//   D       word       byte size of the field-name pool (table 2)
//   D+2     word       byte size of the record-text pool (table 8)
//   D+4     44 * nfld  field names, blank padded
//   then    16 * nrec  record-type texts, blank padded
//   E       word       byte size of the field string pool (table 1)
//   E+2     word       byte size of the record-type name pool (table 4)
//   E+4     pools      field strings, then record-type names, zero-ended
//
// Invariants kept for every later reader (checked here, before any use):
//  1. nrec 0..255; every field, link, key and lnkfirst number is in range.
//  2. Every field (combined ones included) lies inside its record:
//     1 <= f_off and f_off + (fieldsize + 1) / 2 - 1 <= reclen[f_rt].
//  3. Link areas (6 words) lie inside the owner and member records.
//  4. 2 <= reclen <= MAXRECLEN; a key is at most MAXKEYLEN bytes and fits
//     behind the two header words.
//  5. The hash table is HTLEND - HTLSTRT = 3 * hslots words inside the
//     file, behind the dictionary section; a record type with a key
//     implies hslots >= 1.
//  6. Every record-type header passes hdrbad (also on every re-read).
#include "store/dbopen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <new>
#include <string>

#include "include/dict.h"
#include "include/le.h"
#include "store/dblock.h"
#include "store/recio.h"
#include "store/storeint.h"
#include "store/txlognote.h"
#include "support/dates.h"
#include "support/errlog.h"
#include "support/fileio.h"
#include "support/journal.h"
#include "support/openlayer.h"

int (*dbopen_passwd)() = nullptr;
int (*dbopen_index)(int16_t* why) = nullptr;

namespace {
constexpr const char* DBLIST = "$DBPATH:";
constexpr const char* OWNDB = "kaldo.db";  // the product's own dictionary database
constexpr int DBNAMESZ = 14;               // name buffer of dbname

bool isopen = false;
int loaded = 0;          // table bits loaded so far
char dbnm[DBNAMESZ];     // name as opened
int64_t dbsize = 0;      // file size at open

[[noreturn]] void cantopen() {
  char note[64];
  std::snprintf(note, sizeof note, "Unable to open data base file : %s", dbnm);
  dbherr(note);
}

// Read exactly n bytes at off; a short read means a truncated file.
void rdexact(int64_t off, void* buf, int64_t n) {
  if (n == 0) return;
  if (fio_pread(dbfd, buf, n, off) != n) cantopen();
}

std::string trimmed(const char* p, int n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return std::string(p, static_cast<size_t>(n));
}

void rdlinks(const unsigned char* p, lnkent& l) {
  l.l_owner = getw16(p);
  l.l_ownfld = getw16(p + 2);
  l.l_memfld = getw16(p + 4);
  l.l_spare = getw16(p + 6);
  l.l_ownoff = getw16(p + 8);
  l.l_memoff = getw16(p + 10);
}

void rdfield(const unsigned char* p, fldent& f) {
  f.f_rt = getw16(p);
  f.f_off = getw16(p + 2);
  f.f_len = getw16(p + 4);
  f.f_typ = getw16(p + 6);
  f.f_link = getw16(p + 8);
  f.f_spare = getw16(p + 10);
}

// Invariants 1-5 over the loaded tables.
void checktables() {
  for (int rt = 1; rt <= nrec; ++rt)
    if (reclen[rt] < 2 || reclen[rt] > MAXRECLEN) dbdamaged("record length");
  for (int f = 1; f <= nfld; ++f) {
    const fldent& e = fldtab[f];
    if (e.f_rt < 1 || e.f_rt > nrec) dbdamaged("record type of a field");
    int32_t sz = fieldsize(static_cast<int16_t>(f));
    if (e.f_off < 1 || sz < 1 || e.f_off + (sz + 1) / 2 - 1 > reclen[e.f_rt])
      dbdamaged("field outside its record");
    if (e.f_link < 0 || e.f_link > nlink) dbdamaged("link number of a field");
  }
  bool haskey = false;
  for (int rt = 1; rt <= nrec; ++rt) {
    int16_t k = keyfld[rt];
    if (k == 0) continue;
    if (k < 0 || k > nfld || fldtab[k].f_rt != rt) dbdamaged("key field");
    int32_t kl = fieldsize(k);
    if (kl > MAXKEYLEN || 2 + (kl + 1) / 2 > reclen[rt]) dbdamaged("key length");
    haskey = true;
  }
  for (int l = 1; l <= nlink; ++l) {
    const lnkent& e = lnktab[l];
    if (e.l_owner < 1 || e.l_owner > nrec) dbdamaged("owner of a link");
    if (e.l_ownfld < 0 || e.l_ownfld > nfld) dbdamaged("owner field of a link");
    if (e.l_memfld < 1 || e.l_memfld > nfld) dbdamaged("member field of a link");
    int16_t mrt = fldtab[e.l_memfld].f_rt;
    if (e.l_ownoff < 1 || e.l_ownoff + 5 > reclen[e.l_owner] || e.l_memoff < 1 ||
        e.l_memoff + 5 > reclen[mrt])
      dbdamaged("link area outside its record");
  }
  // lnkfirst: non-zero entries rise, stay within 1..nlink+1, and the links
  // of each member type are its own.
  int prev = 0;
  for (int rt = 1; rt <= nrec + 1; ++rt) {
    int v = lnkfirst[rt];
    if (v == 0) continue;
    if (v < 1 || v > nlink + 1 || v <= prev) dbdamaged("link table start");
    prev = v;
  }
  if (nlink > 0 && lnkfirst[nrec + 1] != nlink + 1) dbdamaged("link table sentinel");
  for (int rt = 1; rt <= nrec; ++rt) {
    if (lnkfirst[rt] == 0) continue;
    int end = nlink + 1;
    for (int n = rt + 1; n <= nrec + 1; ++n)
      if (lnkfirst[n] != 0) { end = lnkfirst[n]; break; }
    for (int l = lnkfirst[rt]; l < end; ++l)
      if (fldtab[lnktab[l].l_memfld].f_rt != rt) dbdamaged("links grouped by member");
  }
  // The ranges run on from the first non-zero entry to the sentinel, so
  // every link lies in one when that entry is 1; a link outside them would
  // be passed over when its members are deleted.
  int first = 0;
  for (int rt = 1; rt <= nrec && first == 0; ++rt) first = lnkfirst[rt];
  if (nlink > 0 && first != 1) dbdamaged("links grouped by member");
  if (hslots < 0 || HTLSTRT < 0 || (haskey && hslots < 1)) dbdamaged("hash table");
  int64_t hend = int64_t(HTLSTRT) + 3 * int64_t(hslots);
  if (hend != HTLEND || 2 * hend > dbsize || (hslots > 0 && 2 * int64_t(HTLSTRT) < dictend()))
    dbdamaged("hash table bounds");
}

// Steps 4-7 of the first open: header, tables, field ranges, headers.
void loaddict() {
  dbsize = fio_size(dbfd);
  if (dbsize < HDRSIZE) cantopen();
  rdexact(0, dbhdr, HDRSIZE);
  dbtag = getw16(dbhdr + 0);
  nrec = getw16(dbhdr + 2);
  nfld = getw16(dbhdr + 4);
  nlink = getw16(dbhdr + 6);
  HTLSTRT = getl32(dbhdr + 8);
  HTLEND = getl32(dbhdr + 12);
  hslots = getl32(dbhdr + 16);
  for (int v = 0; v < NVOL; ++v) volbase[v] = getl32(dbhdr + 56 + VOLENTSIZE * v + 32);
  if (nrec < 0 || nrec > MAXRT || nfld < 0 || nlink < 0) dbdamaged("counts");
  if (dictend() > dbsize) cantopen();

  rdlock.assign(nfld + 1, 0);
  wrlock.assign(nfld + 1, 0);
  rtprot.assign(nrec + 1, 0);
  physvol.assign(nrec + 1, 0);
  hdrslot.assign(nrec + 1, -1);
  curec.assign(nrec + 1, 0);
  physaddr.assign(nrec + 1, 0);

  int64_t off = HDRSIZE + int64_t(RTHDRSIZE) * nrec;
  std::vector<unsigned char> img(static_cast<size_t>(dictend() - off));
  rdexact(off, img.data(), static_cast<int64_t>(img.size()));
  const unsigned char* p = img.data();
  keyfld.assign(nrec + 1, 0);
  reclen.assign(nrec + 1, 0);
  lnkfirst.assign(nrec + 2, 0);
  for (int i = 0; i <= nrec; ++i) keyfld[i] = getw16(p + 2 * i);
  p += 2 * (nrec + 1);
  for (int i = 0; i <= nrec; ++i) reclen[i] = getw16(p + 2 * i);
  p += 2 * (nrec + 1);
  for (int i = 0; i <= nrec + 1; ++i) lnkfirst[i] = getw16(p + 2 * i);
  p += 2 * (nrec + 2);
  lnktab.assign(nlink + 1, lnkent{});
  for (int i = 0; i <= nlink; ++i, p += 12) rdlinks(p, lnktab[i]);
  fldtab.assign(nfld + 1, fldent{});
  for (int i = 0; i <= nfld; ++i, p += 12) rdfield(p, fldtab[i]);

  fldrange.assign(nrec + 1, fldpair{0, 0});
  checktables();
  for (int f = 1; f <= nfld; ++f) {
    fldpair& r = fldrange[fldtab[f].f_rt];
    if (r.first == 0) r.first = static_cast<int16_t>(f);
    r.last = static_cast<int16_t>(f);
  }
  std::vector<unsigned char> hdrs(static_cast<size_t>(RTHDRSIZE) * nrec);
  rdexact(HDRSIZE, hdrs.data(), static_cast<int64_t>(hdrs.size()));
  for (int rt = 1; rt <= nrec; ++rt) {
    rthdr h;
    rthdr_get(h, hdrs.data() + RTHDRSIZE * (rt - 1));
    if (const char* why = hdrbad(static_cast<int16_t>(rt), h, dbsize)) dbdamaged(why);
  }
  std::memcpy(dbstat, dbhdr + DBSTATOFF, DBSTATSIZE);
  hdrinit();
}

// Pointers into a pool of zero-ended strings: entry 0 and entry 1 both
// name the first string.
void walkpool(const std::vector<char>& pool, int n, std::vector<std::string>& out) {
  out.assign(n + 1, std::string());
  size_t pos = 0;
  for (int i = 1; i <= n; ++i) {
    const void* z = pos < pool.size() ? std::memchr(pool.data() + pos, 0, pool.size() - pos)
                                      : nullptr;
    if (!z) dbdamaged("name pool");
    size_t end = static_cast<size_t>(static_cast<const char*>(z) - pool.data());
    out[i].assign(pool.data() + pos, end - pos);
    pos = end + 1;
  }
  if (n >= 1) out[0] = out[1];
}

void loadtables(int tables) {
  int64_t d = dictend();
  int64_t e = d + 4 + int64_t(FLDNAMELEN) * nfld + int64_t(RTTEXTLEN) * nrec;
  unsigned char sz[4];
  if (e + 4 > dbsize) cantopen();
  rdexact(e, sz, 4);
  int16_t s1 = getw16(sz), s4 = getw16(sz + 2);
  if (s1 < 0 || s4 < 0 || e + 4 + s1 + s4 > dbsize) dbdamaged("name pool sizes");
  if (tables & DB_FLDSTR) {
    std::vector<char> pool(static_cast<size_t>(s1));
    rdexact(e + 4, pool.data(), s1);
    walkpool(pool, nfld, fldstrs);
  }
  if (tables & DB_RTNAMES) {
    std::vector<char> pool(static_cast<size_t>(s4));
    rdexact(e + 4 + s1, pool.data(), s4);
    walkpool(pool, nrec, rtnames);
  }
  if (tables & DB_FLDNAMES) {
    std::vector<char> all(static_cast<size_t>(FLDNAMELEN) * nfld);
    rdexact(d + 4, all.data(), static_cast<int64_t>(all.size()));
    fldnames.assign(nfld + 1, std::string());
    for (int f = 1; f <= nfld; ++f) fldnames[f] = trimmed(all.data() + FLDNAMELEN * (f - 1), FLDNAMELEN);
  }
  if (tables & DB_RTTEXT) {
    std::vector<char> all(static_cast<size_t>(RTTEXTLEN) * nrec);
    rdexact(d + 4 + int64_t(FLDNAMELEN) * nfld, all.data(), static_cast<int64_t>(all.size()));
    rttexts.assign(nrec + 1, std::string());
    for (int rt = 1; rt <= nrec; ++rt) rttexts[rt] = trimmed(all.data() + RTTEXTLEN * (rt - 1), RTTEXTLEN);
  }
  loaded |= tables;
}

int opendb() {
  int fd = pthopn(DBLIST, dbnm, O_RDWR, X_BINARY);
  if (fd < 0) return -1;
  dbfd = fd;
  ++dbopens;
  for (int& v : volfd) v = fd;
  return 0;
}

std::string dbpth;  // where the database was found

// The candidate of the search list that is the file open on dbfd.
void findpath() {
  struct stat a, b;
  dbpth.clear();
  if (::fstat(dbfd, &a) != 0) return;
  for (const char* c = pathexp(DBLIST, dbnm); c != nullptr; c = pathexp(nullptr, dbnm))
    if (*c != '\0' && ::stat(c, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
      dbpth = c;
      return;
    }
}

// A journal left by a process that died in the middle of a change is
// rolled back before anything of the files is read, under the exclusive
// lock (our own when this process holds it, else taken for the rollback).
// The rollback is noted in the error log, and in the transaction log while
// logging is on (not for the product's own dictionary database).
int rollback(std::string& why /*out*/) {
  if (std::strcmp(dbnm, OWNDB) == 0) return jrecover(dbpth.c_str(), &why);
  return txrecover(dbpth.c_str(), &why, nullptr);
}

void recover() {
  if (dbpth.empty() || !jpresent(dbpth.c_str())) return;
  std::string why;
  int r;
  if (dblkmode() == LK_EXCL) {
    r = rollback(why);
  } else if (!isopen) {
    if (dblkown(dbpth.c_str()) != 0) return;  // a live writer owns it
    r = rollback(why);
    dblkfree();
  } else {
    if (dblkget() != 0) return;
    r = rollback(why);
    dblkput();
  }
  if (r == JR_FAILED) {
    std::string note = "Unable to roll back the journal of " + dbpth + " : " + why;
    dbherr(note.c_str());
  }
  if (r == JR_ROLLEDBACK) logerr("dbopen", dbnm, 0, 0, "an unfinished change was rolled back");
}
}  // namespace

int32_t dbopens = 0;

const char* dbpathname() { return dbpth.empty() ? nullptr : dbpth.c_str(); }

int64_t dictend() {
  return HDRSIZE + int64_t(RTHDRSIZE) * nrec + 6 * int64_t(nrec + 1) + 2 +
         12 * int64_t(nlink + 1) + 12 * int64_t(nfld + 1);
}

void dbdamaged(const char* why) {
  char note[160];
  std::snprintf(note, sizeof note, "Invalid data dictionary in data base file : %s (%s)", dbnm, why);
  dbherr(note);
}

void dbopen(const char* name, int tables) {
  if (isopen) {
    int want = tables & ~loaded;
    if (want != 0) {
      try {
        loadtables(want);
      } catch (const std::bad_alloc&) {
        dbherr("Insufficient memory for additional dictionary information");
      }
    }
    return;
  }
  const char* dt = std::getenv("DATETP");
  if (!dt) dt = "AM";
  std::strncpy(datetp, dt, 2);
  datetp[2] = '\0';

  std::snprintf(dbnm, sizeof dbnm, "%s", name);
  bool own = std::strcmp(dbnm, OWNDB) == 0;
  if (!own && dbname(dbnm) != 0) {
    char note[64];
    std::snprintf(note, sizeof note, "Invalid data base name : %s", dbnm);
    dbherr(note);
  }
  if (opendb() != 0) cantopen();
  findpath();
  recover();
  try {
    loaddict();
  } catch (const std::bad_alloc&) {
    dbherr("Insufficient memory for data dictionary");
  }
  isopen = true;
  if (tables != 0) {
    try {
      loadtables(tables);
    } catch (const std::bad_alloc&) {
      dbherr("Insufficient memory for additional dictionary information");
    }
  }
  if (own) return;
  if (dbopen_passwd) dbopen_passwd();
  if (dbopen_index) {
    int16_t why = 0;
    int rc = dbopen_index(&why);
    if (rc != 0) {
      if (rc == -2) dbherr("Insufficient memory for data dictionary");
      dbherr(why == DBIDX_COUNT ? "The (B-tree) indexed fields index, field.idx, is invalid."
                                : "Unable to read field.idx: the (B-tree) indexed fields index.");
    }
  }
}

const char* dbopened() { return isopen ? dbnm : nullptr; }

void dbclosefd() {
  ubufclose();
  if (dbfd > 0) clsfil(dbfd);
  dbfd = 0;
  for (int& v : volfd) v = 0;
}

void dbreopen() {
  if (!isopen) return;
  if (dbfd > 0) dbclosefd();
  if (opendb() != 0) cantopen();
  findpath();
  recover();
}

void dbreset() {
  dbclosefd();
  isopen = false;
  loaded = 0;
  nrec = nfld = nlink = 0;
  dbtag = 0;
  HTLSTRT = HTLEND = hslots = 0;
  keyfld.clear();
  reclen.clear();
  lnkfirst.clear();
  lnktab.clear();
  fldtab.clear();
  fldrange.clear();
  rtnames.clear();
  fldstrs.clear();
  fldnames.clear();
  rttexts.clear();
  rdlock.clear();
  wrlock.clear();
  rtprot.clear();
  curec.clear();
  physaddr.clear();
  physvol.clear();
  hdrslot.clear();
  hdrinit();
}
