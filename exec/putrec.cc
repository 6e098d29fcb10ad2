// Values of a row other than single expressions: every field of a table's
// current record (putrec), the carried values of a tree in an intermediate
// row (putcarried), and the form each kind of row is written in.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exec/eval.h"
#include "exec/exec.h"
#include "exec/output.h"
#include "include/dict.h"
#include "include/loopstate.h"
#include "include/types.h"
#include "language/checks.h"
#include "store/field.h"
#include "store/recio.h"
#include "support/errlog.h"

int16_t formof(const query* q, bool tointer) {
  if (tointer) return RF_INTER;
  if (q->q_nest != 0) return RF_RESULT;
  if (q == insd.in_query) return RF_LOAD;
  return RF_SHOW;
}

// The declared length of a STRING-valued node (0 for other values).
int16_t strlength(const node* n) {
  if (n == nullptr || n->n_type != T_STRING) return 0;
  if (n->n_kind == K_FIELD && n->n_ref.f != nullptr) {
    int16_t f = n->n_ref.f->fr_fld;
    if (f >= 1 && f <= nfld) return fldtab[f].f_len;
  }
  if (n->n_kind == K_CONST && n->n_ref.c != nullptr && n->n_ref.c->c_val != nullptr)
    return static_cast<int16_t>(std::strlen(static_cast<const char*>(n->n_ref.c->c_val)));
  return 0;
}

namespace {

// The fields putrec writes for a record type, in field order (combined
// fields left out): the field, its byte offset and size in the record and
// the positions its value takes.  Worked out once per statement for each
// record type.
struct recfield {
  int16_t r_fld;
  int16_t r_width;
  size_t r_off, r_size;
};

struct reclayout {
  std::vector<recfield> l_fields;
  uint32_t l_stmt = 0;  // the statement it was worked out for, 0 none
  const fldent* l_tab = nullptr;
  int16_t l_nfld = -1, l_first = 0, l_last = 0;
};

const std::vector<recfield>& layoutof(int16_t rt) {
  static std::vector<reclayout> layouts;  // by record type
  if (layouts.size() <= static_cast<size_t>(rt)) layouts.resize(static_cast<size_t>(rt) + 1);
  reclayout& l = layouts[static_cast<size_t>(rt)];
  if (l.l_stmt == stmtgen && l.l_tab == fldtab.data() && l.l_nfld == nfld && l.l_first == fldrange[rt].first &&
      l.l_last == fldrange[rt].last)
    return l.l_fields;
  l.l_fields.clear();
  for (int16_t f = fldrange[rt].first; f >= 1 && f <= fldrange[rt].last && f <= nfld; ++f) {
    const fldent& fe = fldtab[f];
    if (fe.f_typ == T_COMBINED) continue;
    size_t off = 2 * static_cast<size_t>(fe.f_off > 0 ? fe.f_off - 1 : 0);
    size_t size = static_cast<size_t>(fieldsize(f) > 0 ? fieldsize(f) : 0);
    l.l_fields.push_back(recfield{f, taken(fe.f_typ, fe.f_len), off, size});
  }
  l.l_stmt = stmtgen;
  l.l_tab = fldtab.data();
  l.l_nfld = nfld;
  l.l_first = fldrange[rt].first;
  l.l_last = fldrange[rt].last;
  return l.l_fields;
}

}  // namespace

int16_t putrec(tabent* t, int16_t pos) {
  int16_t rt = t->t_rt;
  if (rt < 1 || rt > nrec) return pos;
  rloc(rt, t->t_cur);
  int16_t words = reclen[rt];
  size_t bytes = 2 * static_cast<size_t>(words > 0 ? words : 0);
  // One buffer for every row, grown to the longest record met.
  static char* buf = nullptr;
  static size_t bufsize = 0;
  if (bytes + 1 > bufsize) {
    std::free(buf);
    buf = nullptr;
    bufsize = 0;
    buf = static_cast<char*>(xalloc(bytes + 1, "There is insufficient memory for the record buffer"));
    bufsize = bytes + 1;
  }
  std::memset(buf, 0, bytes + 1);
  if (words > 0) gett(rt, 1, buf, words);
  bool top = t->t_query != nullptr && t->t_query->q_nest == 0 && pagelines != 0;
  for (const recfield& r : layoutof(rt)) {
    const fldent& fe = fldtab[r.r_fld];
    int16_t width = r.r_width;
    int16_t col = width;
    int16_t shift = 0;
    if (top) {
      int16_t title = colnext < ncols && static_cast<size_t>(colnext) < colwid.size() ? colwid[colnext] : 0;
      ++colnext;
      if (title > width) {
        col = title;
        if (fe.f_typ != T_STRING) shift = static_cast<int16_t>(title - width);
      }
    }
    if (r.r_off + r.r_size <= bytes) putval(buf + r.r_off, static_cast<int16_t>(pos + shift), fe.f_typ, fe.f_len);
    pos = static_cast<int16_t>(pos + col);
  }
  return pos;
}

void putcarried(node* n) {
  if (n == nullptr) return;
  if (!n->n_carried) {
    putcarried(n->n_left);
    putcarried(n->n_right);
    return;
  }
  if (isagg(n) && n->n_ref.o->o_code == OP_COUNT) {
    unsigned char zero[4] = {};
    putval(zero, n->n_lineoff, T_LONG, 0);
  } else if (isagg(n)) {
    node* x = n->n_left;
    if (x != nullptr) putval(evalexp(x), n->n_lineoff, x->n_type, strlength(x));
  } else {
    putval(evalexp(n), n->n_lineoff, n->n_type, strlength(n));
  }
}

void putsortfld(fieldref* f) {
  tabent* t = f->fr_tab;
  int16_t fl = f->fr_fld;
  if (t == nullptr || fl < 1 || fl > nfld || f->fr_buf == nullptr) return;
  rloc(t->t_rt, t->t_cur);
  // The record step copied the field already; a locked field reads as null.
  if (static_cast<size_t>(fl) >= rdlock.size() || rdlock[fl] != 0 || !loadedvalue(f)) gfield(fl, f->fr_buf);
  int16_t type = fldtab[fl].f_typ;
  putval(f->fr_buf, f->fr_rowpos, type == T_DATE ? T_INTEGER : type, fldtab[fl].f_len);
}
