// The dictionary tables shared by every subsystem, the field widths and
// type names, record-type validation and the record-type header image.
#include "include/dict.h"

#include <cstdio>

#include "include/le.h"
#include "include/types.h"
#include "support/errlog.h"

// Field and record-type numbers index these tables directly and without a bounds check, so a
// number from outside has to be validated first; chkrt does that for record types. Widths are
// resolved in one chain: keylen takes the key field from keyfld, fieldsize looks up its type code,
// and the declared length serves where the type has no fixed width. rthdr_get and rthdr_put must
// stay mirror images, because the header cache reads with one and writes back with the other.
int16_t dbtag, nrec, nfld, nlink;
int32_t HTLSTRT, HTLEND, hslots;
unsigned char dbhdr[HDRSIZE];
int32_t volbase[NVOL];

std::vector<int16_t> keyfld, reclen, lnkfirst;
std::vector<lnkent> lnktab;
std::vector<fldent> fldtab;
std::vector<fldpair> fldrange;
std::vector<std::string> rtnames, fldstrs, fldnames, rttexts;
std::vector<int16_t> rdlock, wrlock, rtprot;
std::vector<int32_t> curec, physaddr;
std::vector<int16_t> physvol, hdrslot;
int dbfd;
int volfd[NVOL];

namespace {
struct typent {
  int16_t code;
  int16_t width;  // storage bytes, 0: the declared length
  const char* name;
};
constexpr typent types[] = {
    {T_INTEGER, 2, "INTEGER"}, {T_LONG, 4, "LONG"},   {T_DATE, 2, "DATE"},
    {T_AMOUNT, 4, "AMOUNT"},   {T_STRING, 0, "STRING"}, {T_DAMOUNT, 8, "AMOUNT"},
    {T_TIME, 2, "TIME"},       {T_FLOAT, 8, "FLOAT"},   {T_COMBINED, 0, ""},
};

const typent* findtype(int16_t code) {
  for (const typent& t : types)
    if (t.code == code) return &t;
  return nullptr;
}
}  // namespace

// Width 0 and an unknown type code both fall back to f_len; only bad tells them apart, with 0 for
// known and -1 for unknown. A DATE gives 2 whatever its f_len, a STRING 3 gives 3.
int16_t fieldsize(int16_t f, int16_t* bad) {
  const fldent& e = fldtab[f];
  const typent* t = findtype(e.f_typ);
  if (bad) *bad = t ? 0 : -1;
  return (t && t->width) ? t->width : e.f_len;
}

int16_t keylen(int16_t rt) {
  int16_t k = keyfld[rt];
  return k == 0 ? 0 : fieldsize(k);
}

const char* typname(int16_t typ) {
  const typent* t = findtype(typ);
  return t ? t->name : "";
}

void chkrt(int16_t rt, const char* op) {
  if (rt >= 1 && rt <= nrec) return;
  char note[96];
  std::snprintf(note, sizeof note, "%s (invalid record type number)", op);
  uerror(note, 0);
}

void rthdr_get(rthdr& h, const unsigned char* img) {
  h.nextrec = getl32(img + 0);
  h.nlive = getl32(img + 4);
  h.perext = getl32(img + 8);
  h.freehead = getl32(img + 12);
  for (int e = 0; e < NEXTENT; ++e) h.extent[e] = getl32(img + 16 + 4 * e);
  // The cast keeps the sign, so a byte of 0xFF becomes -1 and hdrbad rejects it as a volume.
  for (int e = 0; e < NEXTENT; ++e) h.extvol[e] = static_cast<int8_t>(img[56 + e]);
}

void rthdr_put(const rthdr& h, unsigned char* img) {
  putl32(img + 0, h.nextrec);
  putl32(img + 4, h.nlive);
  putl32(img + 8, h.perext);
  putl32(img + 12, h.freehead);
  for (int e = 0; e < NEXTENT; ++e) putl32(img + 16 + 4 * e, h.extent[e]);
  for (int e = 0; e < NEXTENT; ++e) img[56 + e] = static_cast<unsigned char>(h.extvol[e]);
}
