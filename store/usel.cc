// Record selection (usel): one access path per call, chosen from the search
// arguments -- the primary key by hashing, a member chain of an owner, a
// B-tree index, or a sequential scan -- and the test of each candidate
// record (uqual) by the comparison rules of evaluation.
//
// Invariants:
//  1. Every path visits at least the records that uqual passes, and uqual
//     tests every argument (also the one a member chain satisfies, so a
//     chain that disagrees with its members' fields changes nothing).
//  2. A key or owner lookup of a STRING value whose first byte is below
//     0x80 also tries that byte with its high bit set (the pattern matcher
//     compares a first character by its low seven bits).
//  3. usel nests (a per-record function may select again): the per-record
//     function, the chosen path and the owner records it moved are its
//     own, restored on every way out.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "btree/btaccess.h"
#include "include/dict.h"
#include "include/le.h"
#include "include/loopstate.h"
#include "include/types.h"
#include "store/field.h"
#include "store/hash.h"
#include "store/recio.h"
#include "store/select.h"
#include "support/dates.h"
#include "support/errlog.h"
#include "support/patterns.h"

int16_t usedarg = -1;
int16_t noseqscan = 0;
int16_t selmethod = SM_NONE;
int64_t selexamined = 0;
int64_t selcalls = 0;

namespace {
perrecfn curperrec = nullptr;  // the per-record function of the running usel
int16_t intrable = 0;          // the interruptible flag
constexpr int16_t R_INTR = -7;
constexpr int MAXVARS = 1 << NKEYVAR;
constexpr int FLDBUF = 2 * MAXRECLEN + 2;  // any field's value and a terminator

// ---- The comparison of one argument --------------------------------------

template <typename T>
bool cmpnum(T v, T a, const T* h, int16_t op) {
  if (h != nullptr) {
    bool in = a <= v && v <= *h;
    return op == SA_NE ? !in : in;
  }
  switch (op) {
    case SA_LT: return v < a;
    case SA_GT: return v > a;
    case SA_LE: return v <= a;
    case SA_GE: return v >= a;
    case SA_NE: return v != a;
    default: return v == a;
  }
}

// Evaluation's STRING equality: an empty pattern matches only empty data.
bool strmatch(const char* data, const char* pattern) {
  if (pattern[0] == '\0') return data[0] == '\0';
  return patmat(data, pattern) != 0;
}

// 1 pass, 0 fail, -1 the argument does not apply (another type code).
int argpass(const sarg& a, unsigned char* fv) {
  const fldent& e = fldtab[a.field];
  switch (e.f_typ) {
    case T_INTEGER: case T_DATE: case T_TIME: {
      int32_t h = a.high ? getw16(a.high) : 0;
      return cmpnum<int32_t>(getw16(fv), getw16(a.value), a.high ? &h : nullptr, a.op);
    }
    case T_LONG: case T_AMOUNT: {
      int32_t h = a.high ? getl32(a.high) : 0;
      return cmpnum<int32_t>(getl32(fv), getl32(a.value), a.high ? &h : nullptr, a.op);
    }
    case T_DAMOUNT: case T_FLOAT: {
      double h = a.high ? getf64(a.high) : 0;
      return cmpnum<double>(getf64(fv), getf64(a.value), a.high ? &h : nullptr, a.op);
    }
    case T_STRING: {
      fv[fieldsize(a.field)] = 0;
      const char* fld = reinterpret_cast<const char*>(fv);
      const char* val = static_cast<const char*>(a.value);
      bool hit = a.valdata ? strmatch(val, fld) : strmatch(fld, val);
      // Evaluation carries out no ordering of strings: never true.
      if (a.op == SA_EQ) return hit;
      if (a.op == SA_NE) return !hit;
      return 0;
    }
    default:
      return -1;
  }
}

// ---- Key and owner lookups ----------------------------------------------------

// Byte offsets within a key image (whose byte 0 is word lo of a record of
// rt) of the STRING parts in words [lo, hi) whose first byte has a twin
// with the high bit set; -1 when there are more than NKEYVAR.
int twins(int16_t rt, int16_t lo, int16_t hi, const unsigned char* img, int* offs) {
  int n = 0;
  for (int16_t g = fldrange[rt].first; g != 0 && g <= fldrange[rt].last; ++g) {
    const fldent& e = fldtab[g];
    if (e.f_rt != rt || e.f_typ != T_STRING || e.f_off < lo || e.f_off >= hi) continue;
    int at = 2 * (e.f_off - lo);
    if (img[at] == 0 || img[at] >= 0x80) continue;
    if (n == NKEYVAR) return -1;
    offs[n++] = at;
  }
  return n;
}

// Looks key up in record type o with every combination of twins; the
// records found go to out.  Returns their number.  The first try may take
// the current record of o when its key already equals key.
int lookup(int16_t o, unsigned char* key, const int* offs, int ntw, int32_t* out) {
  int found = 0;
  int16_t kl = keylen(o);
  for (int m = 0; m < (1 << ntw); ++m) {
    for (int b = 0; b < ntw; ++b)
      if (m & (1 << b)) key[offs[b]] ^= 0x80;
    bool have = false;
    if (m == 0 && loc(o, nullptr) > 0 && !isdeleted(o)) {
      std::vector<unsigned char> cur(static_cast<size_t>(kl) + 2, 0);
      gfield(keyfld[o], cur.data());
      have = std::memcmp(cur.data(), key, static_cast<size_t>(kl)) == 0;
    }
    if (!have) have = access(o, key) >= 0;  // found, also when marked
    if (have) {
      int32_t r = loc(o, nullptr);
      bool dup = false;
      for (int i = 0; i < found; ++i) dup = dup || out[i] == r;
      if (!dup && r > 0) out[found++] = r;
    }
    for (int b = 0; b < ntw; ++b)
      if (m & (1 << b)) key[offs[b]] ^= 0x80;
  }
  return found;
}

// A double compared by value is not found by its bytes when it is a zero
// (two signs) or a NaN.
bool bytewise(int16_t typ, const void* v) {
  if (typ != T_DAMOUNT && typ != T_FLOAT) return true;
  double d = getf64(v);
  return d != 0 && !std::isnan(d);
}

// The key of rt assembled from plain equalities; false when the arguments
// do not give every part (as ukeyacc decides).
bool keyimage(int16_t rt, const sarg* args, std::vector<unsigned char>& img, int16_t* m) {
  int16_t kl = keylen(rt);
  int nw = (kl + 1) / 2 + 2;
  if (2 * nw > KEYIMAGE) error("ukeyacc", static_cast<int16_t>(nw));
  img.assign(static_cast<size_t>(2 * nw + 2), 0);
  *m = 0;
  for (int16_t f = fldrange[rt].first; f != 0 && f <= fldrange[rt].last; ++f) {
    const fldent& e = fldtab[f];
    if (e.f_rt != rt || e.f_typ == T_COMBINED || e.f_off > nw) continue;
    const sarg* a = args;
    while (a->field != 0 &&
           !(a->field == f && a->op == SA_EQ && a->high == nullptr && a->valdata == 0 &&
             a->value != nullptr && patpos(f, static_cast<const char*>(a->value)) == 0))
      ++a;
    if (a->field == 0 || !bytewise(e.f_typ, a->value)) return false;
    int at = 2 * e.f_off;
    int n = std::min<int>(fieldsize(f), static_cast<int>(img.size()) - at);
    if (n > 0) std::memcpy(img.data() + at, a->value, static_cast<size_t>(n));
    if (*m == 0 || e.f_off < *m) *m = e.f_off;
  }
  return *m != 0;
}

// ---- One call's state ---------------------------------------------------------------

struct owners {
  int16_t o = 0;
  int n = 0;
  int32_t rec[MAXVARS] = {};
};

struct linkpath {
  bool have = false;
  int32_t est = 0;
  int16_t arg = -1;        // the argument it satisfies, -1 for a combined field
  int16_t ofield = 0, mfield = 0;
  owners own;
};

// Member count of owner r of o through link l (the first member when the
// count is damaged, so that members are never taken for none).
int32_t members(int16_t o, int32_t r, int16_t l) {
  rloc(o, r);
  unsigned char a[12];
  gett(o, lnktab[l].l_ownoff, a, 6);
  int32_t cnt = getl32(a + 8);
  if (cnt < 1 && getl32(a) != 0) cnt = 1;
  return cnt;
}

// The owner's field that names link l to the chain cursors.
int16_t ownfield(int16_t l) {
  int16_t f = lnktab[l].l_ownfld;
  int16_t o = lnktab[l].l_owner;
  return f >= 1 && f <= nfld && fldtab[f].f_rt == o ? f : keyfld[o];
}

// Looks the owners of link l up for value (fieldsize of the referencing
// field, lo .. hi its words); false when none exists.
bool owners_of(int16_t l, unsigned char* value, int16_t lo, int16_t hi, owners& ow,
               int32_t* est, std::vector<std::pair<int16_t, int32_t>>& moved) {
  int16_t o = lnktab[l].l_owner;
  int16_t mrt = fldtab[lnktab[l].l_memfld].f_rt;
  int offs[NKEYVAR];
  int ntw = twins(mrt, lo, hi, value, offs);
  if (ntw < 0) return false;
  bool seen = false;
  for (const auto& p : moved) seen = seen || p.first == o;
  if (!seen) moved.emplace_back(o, loc(o, nullptr));
  ow.o = o;
  ow.n = lookup(o, value, offs, ntw, ow.rec);
  *est = 0;
  for (int i = 0; i < ow.n; ++i) *est += members(o, ow.rec[i], l);
  return ow.n > 0;
}

bool chooses(const linkpath& lp, int32_t est) { return !lp.have || est < lp.est; }

struct restore {
  perrecfn prev;
  int16_t method = SM_NONE;  // this call's method, left in selmethod
  std::vector<std::pair<int16_t, int32_t>> moved;  // owner types and their records
  btcand* cand = nullptr;
  ~restore() {
    selmethod = method;
    curperrec = prev;
    for (const auto& p : moved) rloc(p.first, p.second);
    btrelcand(cand);
  }
};

// ---- The sequential scan ---------------------------------------------------------
//
// The scan is bseqacc's walk (mode 1, then mode 2 from each record found)
// with uqual(rt, args, 0) on every record found, carried out here so that a
// record that lies in the read-ahead window costs no call: scantry does what
// bsetloc does on a hit, and a record that fails the test is followed by
// the next one straight away, since nothing ran in between that could have
// moved the window, the header or the current record.

// The extent that scantry positioned in last: records lo .. lo + perext - 1
// of rt lie from word address base on, in volume v, while the header still
// names the same extent (checked on every use).
struct scanext {
  int16_t rt = 0;
  int32_t e = 0, lo = 0, perext = 0, ext = 0;
  int16_t v = 0;
  int64_t base = 0;
};
scanext sx;

// Whether sx holds record r of rt, as the header h names its extent now.
inline bool sxholds(int16_t rt, int32_t r, const rthdr& h) {
  return sx.rt == rt && r >= sx.lo && r - sx.lo < sx.perext && h.perext == sx.perext &&
         h.extent[sx.e] == sx.ext && h.extvol[sx.e] == sx.v;
}

// bsetloc(rt, r) and the test of word 1 (bseqacc's try of r).  A record
// that lies in the window is positioned here, with the address recphys
// gives and no read; anything else goes through bsetloc itself.  On return
// sx holds r's extent, or sx.rt is 0.
inline bool scantry(int16_t rt, int32_t r) {
  curec[rt] = r;  // rloc: rt is valid
  physaddr[rt] = 0;
  const rthdr& h = hdrcached(rt);
  if (r >= 1 && !sxholds(rt, r, h)) {
    sx.rt = 0;
    int32_t e = (r - 1) / h.perext;
    if (e < NEXTENT && h.extent[e] != 0)
      sx = scanext{rt, e, e * h.perext + 1, h.perext, h.extent[e], h.extvol[e],
                   int64_t(BLOCKWORDS) * (int64_t(h.extent[e]) + volbase[h.extvol[e]])};
  }
  if (r < 1) sx.rt = 0;
  if (sx.rt == rt && ubuf != nullptr && bufend >= 0) {
    int64_t a = sx.base + int64_t(reclen[rt]) * (r - sx.lo);
    physaddr[rt] = static_cast<int32_t>(a);
    physvol[rt] = sx.v;
    if (a >= bufstart && a + reclen[rt] <= bufend && sx.v == bufvol)
      return getw16(ubuf + 2 * (a - bufstart)) > 0;
  }
  bsetloc(rt, r);
  return getw16(ubuf + 2 * (int64_t(physaddr[rt]) - bufstart)) > 0;
}

// bseqacc(rt, 2) from record r on (r - 1 has been tried), saved being the
// current record it started from.
int16_t scanfrom(int16_t rt, int32_t saved, int32_t r) {
  bool reread = false;
  for (;;) {
    if (r >= hdrcached(rt).nextrec) {
      if (reread) break;
      hdrread(rt);  // records may have been added meanwhile
      reread = true;
      continue;
    }
    if (scantry(rt, r)) return 0;
    ++r;
  }
  rloc(rt, saved);
  return -1;
}

// bseqacc(rt, mode) for modes 1 (first) and 2 (next).
int16_t scanstep(int16_t rt, int16_t mode) {
  dbopen("file.db", 0);
  if (rt < 1 || rt > nrec) chkrt(rt, "bseqacc");
  int32_t saved = loc(rt, nullptr);
  if (mode == SQ_FIRST) {
    hdrread(rt);
    for (int32_t r = 1; r < hdrcached(rt).nextrec; ++r)
      if (scantry(rt, r)) return 0;
  } else if (saved > 0) {
    return scanfrom(rt, saved, saved + 1);
  }
  rloc(rt, saved);
  return -1;
}

// The test of uqual(rt, args, 0) over the window, with what is fixed for
// the call -- which arguments apply, the fields' places and widths, the
// comparison values -- worked out once.  Numbers are compared here; every
// other argument goes through bgfield and argpass as in uqual.
class scanqual {
 public:
  scanqual(int16_t rt, const sarg* args) {
    for (const sarg* a = args; a != nullptr && a->field != 0; ++a) {
      if (a->field < 1 || a->field > nfld || fldtab[a->field].f_rt != rt || a->value == nullptr)
        continue;
      const fldent& e = fldtab[a->field];
      qarg q;
      q.a = a;
      q.off = e.f_off - 1;
      q.words = (fieldsize(a->field) + 1) / 2;
      q.inrec = q.off >= 0 && q.off + q.words <= reclen[rt];
      switch (e.f_typ) {
        case T_INTEGER: case T_DATE: case T_TIME:
          q.kind = Q_W16;
          bounds(q, getw16(a->value), a->high ? getw16(a->high) : 0, a->high != nullptr, a->op);
          break;
        case T_LONG: case T_AMOUNT:
          q.kind = Q_L32;
          bounds(q, getl32(a->value), a->high ? getl32(a->high) : 0, a->high != nullptr, a->op);
          break;
        case T_DAMOUNT: case T_FLOAT:
          q.kind = Q_F64;
          q.dlo = getf64(a->value);
          q.dhi = a->high ? getf64(a->high) : 0;
          break;
        default:
          q.kind = Q_OTHER;
          break;
      }
      qs.push_back(q);
    }
  }

  // The current record of rt, which lies in the window, passes every
  // argument.  Nothing else is touched.
  bool test(int16_t rt) const { return testat(physaddr[rt]); }

  // The same for the record at word address a, which is the address of
  // the current record.
  [[gnu::always_inline]] bool testat(int64_t a) const {
    for (const qarg& q : qs) {
      if (q.kind == Q_OTHER) {
        if (!other(*q.a)) return false;
        continue;
      }
      int64_t from = a + q.off;
      // bgfield's check that the window holds the field (a field inside
      // the record lies in it with the record).
      if (!q.inrec && (ubuf == nullptr || bufend < 0 || from < bufstart || from + q.words > bufend))
        error("bgfield", -1);
      const unsigned char* p = ubuf + 2 * (from - bufstart);
      bool ok;
      if (q.kind == Q_W16) {
        int64_t v = getw16(p);
        ok = (v >= q.lo && v <= q.hi) != q.neg;
      } else if (q.kind == Q_L32) {
        int64_t v = getl32(p);
        ok = (v >= q.lo && v <= q.hi) != q.neg;
      } else {
        ok = cmpnum<double>(getf64(p), q.dlo, q.a->high ? &q.dhi : nullptr, q.a->op);
      }
      if (!ok) return false;
    }
    return true;
  }

 private:
  enum : int16_t { Q_W16, Q_L32, Q_F64, Q_OTHER };
  struct qarg {
    const sarg* a = nullptr;
    int16_t kind = Q_OTHER;
    int32_t off = 0;     // words from the record's first word
    int32_t words = 0;   // words bgfield copies
    bool inrec = false;  // the field lies inside the record
    // Integers: the test is lo <= v <= hi, negated when neg.
    int64_t lo = 0, hi = 0;
    bool neg = false;
    double dlo = 0, dhi = 0;
  };
  std::vector<qarg> qs;

  // cmpnum(v, a, high ? &h : null, op) as a range of 64-bit values.
  static void bounds(qarg& q, int64_t a, int64_t h, bool high, int16_t op) {
    constexpr int64_t LO = INT64_MIN, HI = INT64_MAX;
    q.neg = false;
    if (high) {
      q.lo = a;
      q.hi = h;
      q.neg = op == SA_NE;
      return;
    }
    switch (op) {
      case SA_LT: q.lo = LO; q.hi = a - 1; break;
      case SA_GT: q.lo = a + 1; q.hi = HI; break;
      case SA_LE: q.lo = LO; q.hi = a; break;
      case SA_GE: q.lo = a; q.hi = HI; break;
      case SA_NE: q.lo = a; q.hi = a; q.neg = true; break;
      default: q.lo = a; q.hi = a; break;
    }
  }

  static bool other(const sarg& a) {
    unsigned char small[FLDBUF];
    std::vector<unsigned char> big;
    unsigned char* fv = small;
    if (fieldsize(a.field) >= FLDBUF) {
      big.assign(static_cast<size_t>(fieldsize(a.field)) + 1, 0);
      fv = big.data();
    }
    bgfield(a.field, fv);
    return argpass(a, fv) != 0;
  }
};

// The scan of rt: every record found is tested, and passed to the
// per-record function when it passes.  0, or R_INTR when interrupted.
int16_t scanall(int16_t rt, const scanqual& q, int32_t* selected) {
  const int16_t rl = reclen[rt];
  int16_t r = scanstep(rt, SQ_FIRST);
  while (r == 0) {
    // The record found is current and lies in the window.
    if (selintr()) return R_INTR;
    int32_t at = curec[rt];
    ++selexamined;
    bool pass = q.test(rt);
    if (!pass) {
      // Nothing has run since the record was positioned: the records
      // behind it in the same extent and window are tried right here, and
      // those found tested, until one passes or the run ends.
      const rthdr& h = hdrcached(rt);
      int64_t a = int64_t(physaddr[rt]) + rl;
      int32_t next = at + 1;
      bool run = sxholds(rt, at, h) && physaddr[rt] == sx.base + int64_t(rl) * (at - sx.lo) &&
                 sx.v == bufvol && bufend >= 0 && physaddr[rt] >= bufstart;
      // Nothing in the run changes the window, the header or the extent.
      const unsigned char* const ub = ubuf;
      const int64_t bs = bufstart, be = bufend;
      const int32_t lim = std::min<int64_t>(h.nextrec, int64_t(sx.lo) + sx.perext);
      int32_t* const cur = &curec[rt];
      int32_t* const phys = &physaddr[rt];
      int16_t* const vol = &physvol[rt];
      const int16_t v = sx.v;
      while (run && next < lim && a + rl <= be) {
        *cur = next;
        *phys = static_cast<int32_t>(a);
        *vol = v;
        if (getw16(ub + 2 * (a - bs)) > 0) {
          if (selintr()) return R_INTR;
          at = next;
          ++selexamined;
          if (q.testat(a)) {
            pass = true;
            break;
          }
        }
        ++next;
        a += rl;
      }
      if (!pass) {
        r = scanfrom(rt, at, next);
        continue;
      }
    }
    if (curperrec) curperrec();
    ++*selected;
    rloc(rt, at);  // the per-record function may have moved it
    r = scanstep(rt, SQ_NEXT);
  }
  return 0;
}

}  // namespace

int16_t setintrsel(int16_t on) {
  if (on != 0 && on != 1) return -1;
  intrable = on;
  return 0;
}
int16_t intrsel() { return intrable; }
bool selintr() { return intrable == 1 && intrflag != 0; }

int16_t uqual(int16_t rt, const sarg* args, int16_t fromfile) {
  ++selexamined;
  unsigned char small[FLDBUF];
  std::vector<unsigned char> big;
  for (const sarg* a = args; a != nullptr && a->field != 0; ++a) {
    if (a->field < 1 || a->field > nfld || fldtab[a->field].f_rt != rt || a->value == nullptr)
      continue;
    unsigned char* fv = small;
    if (fieldsize(a->field) >= FLDBUF) {
      big.assign(static_cast<size_t>(fieldsize(a->field)) + 1, 0);
      fv = big.data();
    }
    if (fromfile) gfield(a->field, fv);
    else bgfield(a->field, fv);
    if (argpass(*a, fv) == 0) return 0;
  }
  if (curperrec) curperrec();
  return 1;
}

int16_t usel(int16_t rt, const sarg* args, int32_t* selected, perrecfn perrec) {
  static const sarg none{};
  if (args == nullptr) args = &none;
  *selected = 0;
  usedarg = -1;
  selmethod = SM_NONE;
  ++selcalls;
  dbopen("file.db", 0);
  int32_t n = getnrec(rt);
  if (n == -1) error("invalid record number - getnrec in usel", rt);
  if (n <= 0) return -1;
  restore st{curperrec, SM_NONE, {}, nullptr};
  int16_t prevused = -1;

  // The key path.
  std::vector<unsigned char> img;
  int16_t m = 0;
  if (keylen(rt) != 0 && keyimage(rt, args, img, &m)) {
    int offs[NKEYVAR];
    int16_t kw = static_cast<int16_t>((keylen(rt) + 1) / 2);
    int ntw = twins(rt, m, static_cast<int16_t>(m + kw), img.data() + 2 * m, offs);
    if (ntw >= 0) {
      curperrec = perrec;
      st.method = SM_KEY;
      noseqscan = 0;
      int32_t found[MAXVARS];
      int nf = lookup(rt, img.data() + 2 * m, offs, ntw, found);
      for (int i = 0; i < nf; ++i) {
        if (selintr()) {
          *selected = 0;
          return R_INTR;
        }
        rloc(rt, found[i]);
        if (uqual(rt, args, 1)) ++*selected;
      }
      return 0;
    }
  }

  // The index candidate.
  st.cand = bestbt(args);
  if (st.cand != nullptr) {
    int16_t f0 = args[st.cand->bc_argpos[0]].field;
    if (fldtab[f0].f_rt != rt || idxbusy(st.cand->bc_id)) {
      btrelcand(st.cand);
      st.cand = nullptr;
    }
  }

  // The link paths.
  linkpath lp;
  for (int i = 0; args[i].field != 0; ++i) {
    const sarg& a = args[i];
    if (a.field < 1 || a.field > nfld || fldtab[a.field].f_rt != rt) continue;
    const fldent& e = fldtab[a.field];
    int16_t l = e.f_link;
    if (l < 1 || l > nlink || lnktab[l].l_memfld != a.field || e.f_typ == T_COMBINED) continue;
    if (a.high != nullptr || a.op != SA_EQ || a.valdata != 0 || a.value == nullptr) continue;
    if (patpos(a.field, static_cast<const char*>(a.value)) != 0) continue;
    if (isnull(a.value, e.f_typ, e.f_len) || !bytewise(e.f_typ, a.value)) continue;
    if (keylen(lnktab[l].l_owner) == 0) continue;
    std::vector<unsigned char> v(static_cast<size_t>(std::max(fieldsize(a.field), keylen(lnktab[l].l_owner))) + 2, 0);
    std::memcpy(v.data(), a.value, static_cast<size_t>(fieldsize(a.field)));
    owners ow;
    int32_t est = 0;
    if (!owners_of(l, v.data(), e.f_off, static_cast<int16_t>(e.f_off + 1), ow, &est, st.moved) ||
        est < 1) {
      noseqscan = 0;
      return 0;  // nothing can pass
    }
    if (chooses(lp, est)) {
      lp.have = true;
      lp.est = est;
      lp.arg = static_cast<int16_t>(i);
      lp.ofield = ownfield(l);
      lp.mfield = a.field;
      lp.own = ow;
    }
  }
  for (int16_t f = fldrange[rt].first; f != 0 && f <= fldrange[rt].last; ++f) {
    const fldent& e = fldtab[f];
    if (e.f_rt != rt || e.f_typ != T_COMBINED) continue;
    int16_t l = e.f_link;
    if (l < 1 || l > nlink || lnktab[l].l_memfld != f || keylen(lnktab[l].l_owner) == 0) continue;
    std::vector<unsigned char> v(static_cast<size_t>(std::max(fieldsize(f), keylen(lnktab[l].l_owner))) + 2, 0);
    if (combkey(f, args, v.data()) != 1) continue;
    owners ow;
    int32_t est = 0;
    int16_t hi = static_cast<int16_t>(e.f_off + (e.f_len + 1) / 2);
    if (!owners_of(l, v.data(), e.f_off, hi, ow, &est, st.moved) || est < 1) {
      noseqscan = 0;
      return 0;
    }
    if (chooses(lp, est)) {
      lp.have = true;
      lp.est = est;
      lp.arg = -1;
      lp.ofield = ownfield(l);
      lp.mfield = f;
      lp.own = ow;
    }
  }

  // The method.
  curperrec = perrec;
  enum { BY_INDEX, BY_LINK, BY_SCAN } how;
  if (st.cand != nullptr && st.cand->bc_notuniq == 0) how = BY_INDEX;
  else if (lp.have && lp.est > 0 && lp.est <= n / 2) how = BY_LINK;
  else if (st.cand != nullptr) how = BY_INDEX;
  else how = BY_SCAN;

  // Every cursor in use: the chain cannot be walked, the scan decides.
  if (how == BY_LINK && chnopen(lp.ofield, lp.mfield, 1) != 0) how = BY_SCAN;
  else if (how == BY_LINK) chnclose(lp.ofield, lp.mfield);

  switch (how) {
    case BY_SCAN:
      break;
    case BY_LINK: {
      noseqscan = 0;
      st.method = SM_LINK;
      usedarg = lp.arg;
      prevused = lp.arg;
      for (int k = 0; k < lp.own.n; ++k) {
        rloc(lp.own.o, lp.own.rec[k]);
        // An entry is free: the probe above freed one and nested walks close theirs.
        if (chnopen(lp.ofield, lp.mfield, 1) != 0) break;
        int16_t mrt = rt;
        while (chnnext(lp.ofield, lp.mfield) == 0) {
          if (selintr()) {
            chnclose(lp.ofield, lp.mfield);
            *selected = 0;
            return R_INTR;
          }
          if (isdeleted(mrt)) continue;
          int32_t at = loc(mrt, nullptr);
          if (uqual(rt, args, 1)) ++*selected;
          rloc(mrt, at);
        }
        chnclose(lp.ofield, lp.mfield);
      }
      break;
    }
    case BY_INDEX: {
      noseqscan = 0;
      st.method = SM_INDEX;
      uidxsrch(args, st.cand, selected);
      if (selintr()) {
        *selected = 0;
        return R_INTR;
      }
      break;
    }
  }
  if (how == BY_SCAN) {
    if (noseqscan) {
      st.method = SM_NOSCAN;
      return 0;
    }
    st.method = SM_SCAN;
    scanqual q(rt, args);
    int16_t r = scanall(rt, q, selected);
    ubufdrop();
    if (r == R_INTR) {
      *selected = 0;
      return R_INTR;
    }
  }
  usedarg = prevused;
  return 0;
}
