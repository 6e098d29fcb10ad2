// The index directory field.idx: loading it (ldfidx, rifihdr, ifimlrd),
// the per-record-type index counts (recbtcnt) and the lookups over it
// (fldidxd, btdef, btfields/nextfld).  The file is outside input: every
// offset read from it is checked before it is followed.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>

#include "btree/btint.h"
#include "include/dict.h"
#include "support/errlog.h"
#include "support/fileio.h"
#include "support/openlayer.h"

fihdr fhdr;
std::vector<int16_t> fidxwords;
int16_t* btdefs = nullptr;
int16_t* btmapp = nullptr;
int16_t* fldlst = nullptr;
std::vector<fhslot> fldhash;
std::vector<int16_t> rtbtcnt;

namespace {
constexpr const char* FIDXNAME = "field.idx";
constexpr const char* FIDXNOTE = "file: $DBPATH/field.idx.";

void cleardir() {
  fhdr = fihdr{};
  fidxwords.clear();
  fidxwords.shrink_to_fit();
  btdefs = btmapp = fldlst = nullptr;
  fldhash.clear();
}

// Read the 12-byte header at the start of the file.
int rifihdr(int fd) {
  unsigned char b[FIHDRSIZE];
  if (fio_pread(fd, b, FIHDRSIZE, 0) != FIHDRSIZE) {
    logerr("rifihdr", "fread", 0, static_cast<int16_t>(errno), FIDXNOTE);
    return -4;
  }
  fhdr.hasbt = getw16(b);
  fhdr.defsz = getw16(b + 2);
  fhdr.highbt = getw16(b + 4);
  fhdr.lstsz = getw16(b + 6);
  fhdr.hashsz = getw16(b + 8);
  fhdr.maxfld = getw16(b + 10);
  return 0;
}

// Read count items of size bytes at *off into out (little-endian words).
int ifimlrd(int fd, int32_t count, int size, int64_t* off, std::vector<unsigned char>& out) {
  if (count < 0) {
    logerr("ifimlrd", "fread", static_cast<int16_t>(count), 0, FIDXNOTE);
    return -4;
  }
  try {
    out.assign(static_cast<size_t>(count) * size, 0);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  int64_t n = static_cast<int64_t>(count) * size;
  if (n > 0 && fio_pread(fd, out.data(), n, *off) != n) {
    logerr("ifimlrd", "fread", static_cast<int16_t>(count), static_cast<int16_t>(errno),
           FIDXNOTE);
    return -4;
  }
  *off += n;
  return 0;
}

// Parse the definition of an index: parts and admap.  Returns the number of
// parts, or -1 when the ID has no definition or the run leaves the pool.
int defparse(btid id, int16_t* admap, int16_t flds[MXKYPART]) {
  if (fhdr.hasbt == 0 || id < 1 || id > fhdr.highbt) return -1;
  int off = btmapp[id];
  if (off < 0 || off >= fhdr.defsz) return -1;
  *admap = btdefs[off];
  for (int k = 0; k < MXKYPART; ++k) {
    int w = off + 1 + k;
    if (w >= fhdr.defsz) return -1;
    int16_t f = btdefs[w];
    if (f == 0 || f == INT16_MIN) return -1;
    if (f < 0) {
      flds[k] = static_cast<int16_t>(-f);
      return k + 1;
    }
    flds[k] = f;
  }
  return -1;  // more than 8 parts
}

std::vector<btpair> pairbuf;  // fldidxd's list, reused and only grown
int16_t iterflds[MXKYPART];
int iternf = 0, iterk = 0;
}  // namespace

int ldfidx() {
  cleardir();
  int fd = pthopn("$DBPATH:", FIDXNAME, O_RDONLY, X_BINARY);
  if (fd < 0) return 0;
  int rc = rifihdr(fd);
  if (rc == 0 && fhdr.hasbt != 0) {
    int32_t nw = static_cast<int32_t>(fhdr.defsz) + fhdr.highbt + fhdr.lstsz + 1;
    bool bad = fhdr.defsz < 0 || fhdr.highbt < 0 || fhdr.lstsz < 0 || fhdr.hashsz < 0;
    std::vector<unsigned char> raw;
    int64_t off = FIHDRSIZE;
    rc = ifimlrd(fd, bad ? -1 : nw, 2, &off, raw);
    if (rc == 0) {
      try {
        fidxwords.resize(nw);
      } catch (const std::bad_alloc&) {
        rc = -2;
      }
    }
    if (rc == 0) {
      for (int32_t i = 0; i < nw; ++i) fidxwords[i] = getw16(&raw[2 * i]);
      btdefs = fidxwords.data();
      btmapp = btdefs + fhdr.defsz;
      fldlst = btmapp + fhdr.highbt + 1;
      rc = ifimlrd(fd, fhdr.hashsz, 4, &off, raw);
    }
    if (rc == 0) {
      try {
        fldhash.resize(fhdr.hashsz);
      } catch (const std::bad_alloc&) {
        rc = -2;
      }
      for (int i = 0; rc == 0 && i < fhdr.hashsz; ++i)
        fldhash[i] = fhslot{getw16(&raw[4 * i]), getw16(&raw[4 * i + 2])};
    }
  }
  clsfil(fd);
  if (rc != 0 || fhdr.hasbt == 0) cleardir();
  return rc;
}

int recbtcnt(int16_t nrt) {
  rtbtcnt.assign(nrt > 0 ? nrt + 1 : 1, 0);
  if (fhdr.hasbt == 0) return 0;
  for (btid id = 1; id <= fhdr.highbt; ++id) {
    if (btmapp[id] == -1) continue;
    int16_t admap, flds[MXKYPART];
    int16_t fld = 0;
    int np = defparse(id, &admap, flds);
    if (np > 0) fld = flds[0];
    bool ok = fld >= 1 && fld <= nfld && static_cast<size_t>(fld) < fldtab.size() &&
              fldtab[fld].f_rt >= 1 && fldtab[fld].f_rt <= nrt;
    // The later key fields too: index maintenance reads every one of them
    // as a field of the first one's record type.
    for (int k = 1; ok && k < np; ++k) {
      int16_t g = flds[k];
      ok = g >= 1 && g <= nfld && static_cast<size_t>(g) < fldtab.size() &&
           fldtab[g].f_rt == fldtab[flds[0]].f_rt;
      if (!ok) fld = g;
    }
    // Each key part is in its field's list: maintenance finds the indexes
    // of a changed field there.
    for (int k = 0; ok && k < np; ++k) {
      int status = 0;
      bool found = false;
      for (const btpair* p = fldidxd(flds[k], &status); p != nullptr && p->id != -1 && !found; ++p)
        found = p->id == id && p->pos == k;
      if (!found) {
        ok = false;
        fld = flds[k];
      }
    }
    if (!ok) {
      char note[96];
      snprintf(note, sizeof note, "btmpndx = %d, btmapp[btmpndx] = %d, fld = %d.", id,
               btmapp[id], fld);
      logerr("recbtcnt", "", fhdr.hasbt, fhdr.highbt, note);
      return -1;
    }
    ++rtbtcnt[fldtab[fld].f_rt];
  }
  return 0;
}

const btpair* fldidxd(int16_t fld, int* status) {
  *status = -3;
  if (fhdr.hasbt == 0 || fld < 1 || fld > fhdr.maxfld || fhdr.hashsz <= 0) return nullptr;
  // Probe from (3 * fld) mod hashsz; a table without an empty slot still ends.
  int slot = (3 * fld) % fhdr.hashsz;
  int off = -1;
  for (int tries = 0; tries < fhdr.hashsz; ++tries) {
    if (fldhash[slot].fld == fld) {
      off = fldhash[slot].off;
      break;
    }
    if (fldhash[slot].fld == -1) break;
    slot = (slot + 1) % fhdr.hashsz;
  }
  if (off < 0 || off >= fhdr.lstsz) return nullptr;
  size_t n = 0;
  for (int w = off; w < fhdr.lstsz; ++w) {
    int16_t v = fldlst[w];
    int av = v < 0 ? -v : v;
    try {
      if (pairbuf.size() < n + 2) pairbuf.resize(n + 2);
    } catch (const std::bad_alloc&) {
      *status = -2;
      return nullptr;
    }
    pairbuf[n++] = btpair{static_cast<int16_t>(av % FIDXPOS), static_cast<int16_t>(av / FIDXPOS)};
    if (v < 0) {
      pairbuf[n] = btpair{-1, -1};
      *status = 0;
      return pairbuf.data();
    }
  }
  return nullptr;  // the run leaves the list: treat the field as not indexed
}

int btdef(btid id, btpart parts[MXKYPART + 1], int16_t* dupok) {
  int16_t admap, flds[MXKYPART];
  int np = defparse(id, &admap, flds);
  if (np < 0) {
    parts[0] = btpart{-1, -1};
    return -1;
  }
  for (int k = 0; k < np; ++k)
    parts[k] = btpart{flds[k], static_cast<int16_t>((admap >> k) & 1)};
  parts[np] = btpart{-1, -1};
  *dupok = (admap & ADM_DUPOK) ? 1 : 0;
  return 0;
}

int btfields(btid id) {
  int16_t admap;
  iterk = 0;
  iternf = defparse(id, &admap, iterflds);
  if (iternf < 0) iternf = 0;
  return iternf > 0 ? 1 : 0;
}

int nextfld(int16_t* fld) {
  if (iterk >= iternf) return 0;
  *fld = iterflds[iterk++];
  return 1;
}

// Used by header validation: the definition of an index.
int btdefraw(btid id, int16_t* admap, int16_t flds[MXKYPART]) { return defparse(id, admap, flds); }
