// Validation of an index header against field.idx and the dictionary
// (bthdrok with its steps bthdrlp, btcktl, btckmkl).  Every failure writes
// one error record and gives -105.
#include <cstdio>

#include "btree/btint.h"
#include "include/dict.h"
#include "include/types.h"
#include "support/errlog.h"

namespace {
int bad(const char* caller, int16_t status, int16_t slot, const char* note) {
  logerr(caller, "", status, slot, note);
  return BTE_HDRBAD;
}

// For a string part lentyp holds the field's length; for other types it holds the type code
// itself. A combined field is refused even when the codes agree.
int btcktl(btid id, int16_t f, const btkyd& d) {
  const fldent& fe = fldtab[f];
  if (fe.f_typ == T_STRING) {
    if (d.lentyp != fe.f_len) return bad("btcktl", d.lentyp, id, "...len");
  } else if (d.lentyp != fe.f_typ || fe.f_typ == T_COMBINED) {
    return bad("btcktl", d.lentyp, id, "typ...");
  }
  return 0;
}

// Compares the first np key parts in definition order, stopping at the first mismatch.
int bthdrlp(btid id, int16_t admap, const int16_t* flds, int np) {
  for (int k = 0; k < np; ++k) {
    int16_t f = flds[k];
    const btkyd& d = hdr.kyd[k];
    // Must come before btcktl, which indexes fldtab with f unchecked.
    if (f < 1 || f > nfld || static_cast<size_t>(f) >= fldtab.size())
      return bad("bthdrlp", f, id, "invalid field number.");
    if (d.fld != f) return bad("bthdrlp", d.fld, id, "kyd->fld");
    if (int rc = btcktl(id, f, d)) return rc;
    // Bit k of admap set means part k ascends: with low bits 01, part 0 must be 'A' and part 1
    // 'D'.
    bool asc = (admap >> k) & 1;
    if (d.csens == 'D') {
      if (asc) return bad("bthdrlp", static_cast<int16_t>(admap >> k), id, "admap");
    } else if (d.csens == 'A') {
      if (!asc) return bad("bthdrlp", static_cast<int16_t>(admap >> k), id, "admap");
    } else {
      return bad("bthdrlp", static_cast<unsigned char>(d.csens), id, "kyd->csens");
    }
  }
  return 0;
}

// ndtest unpacks keys of this length into a buffer of MXKYLN + 1 bytes, so a larger value would
// overrun it.
int btckmkl(btid id) {
  if (hdr.kylen < 1 || hdr.kylen > MXKYLN) return bad("btckmkl", hdr.kylen, id, "mxkyln");
  return 0;
}
}  // namespace

int bthdrok(btid id) {
  // The range test guards the btmapp[id] lookup below.
  if (fhdr.hasbt == 0 || id < 1 || id > fhdr.highbt)
    return bad("bthdrok", fhdr.highbt, id, "_fhdr.highbt");
  int16_t admap, flds[MXKYPART];
  int np = btmapp[id] == -1 ? -1 : btdefraw(id, &admap, flds);
  if (np < 0) return bad("bthdrok", id, id, "_btmapp[]");
  bool dupbit = (admap & ADM_DUPOK) != 0;
  if (hdr.dupsok == 'N') {
    if (dupbit) return bad("bthdrok", admap, id, "admap");
  } else if (hdr.dupsok != 'Y' || !dupbit) {
    // Reached for anything but 'N': passes only 'Y' with the duplicate bit set.
    return bad("bthdrok", static_cast<unsigned char>(hdr.dupsok), id, "hdr.dupsok");
  }
  if (int rc = bthdrlp(id, admap, flds, np)) return rc;
  return btckmkl(id);
}
