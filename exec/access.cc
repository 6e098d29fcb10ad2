// Access-path analysis of a where clause for one table entry: which
// comparisons can be decided by key, link or index access (direct), which
// can yield a record set (sargable), and the search arguments built from
// them (makesargs, addsarg).
//
// Search arguments only narrow the records that record selection visits:
// whatever reaches a row is still decided by the residual chain, so an
// argument must never drop a record that the comparison keeps.
#include <cstdlib>
#include <cstring>

#include "exec/eval.h"
#include "exec/exec.h"
#include "include/dict.h"
#include "include/types.h"
#include "store/field.h"
#include "store/recio.h"
#include "store/sarg.h"
#include "store/select.h"
#include "support/errlog.h"

namespace {

constexpr int SBUFCAP = 16384;   // value bytes of one table's arguments
constexpr int SUBVALSIZ = 512;   // the first value of a subquery

bool iscompare(int16_t op) {
  return op == OP_LT || op == OP_GT || op == OP_LE || op == OP_GE || op == OP_EQ || op == OP_NE;
}

bool iscmp(const node* n) { return n != nullptr && n->n_kind == K_OPER && iscompare(n->n_ref.o->o_code); }
bool isop(const node* n, int16_t code) {
  return n != nullptr && n->n_kind == K_OPER && n->n_ref.o->o_code == code;
}

// The node under any conversions.
node* base(node* n) {
  while (n != nullptr && n->n_kind == K_CONV) n = n->n_left;
  return n;
}

bool isfield(const node* n) { return n != nullptr && n->n_kind == K_FIELD && n->n_ref.f != nullptr; }
bool fieldof(const node* n, const tabent* t) { return isfield(n) && n->n_ref.f->fr_tab == t; }
bool isconst(const node* n) { return n != nullptr && n->n_kind == K_CONST; }
query* subof(const node* n) {
  if (n == nullptr || n->n_kind != K_TSPEC || n->n_ref.t == nullptr) return nullptr;
  return n->n_ref.t->ts_kind == TS_QUERY ? n->n_ref.t->ts_ref.q : nullptr;
}

int16_t mirror(int16_t op) {
  switch (op) {
    case OP_LT: return OP_GT;
    case OP_GT: return OP_LT;
    case OP_LE: return OP_GE;
    case OP_GE: return OP_LE;
  }
  return op;
}

void setbit(int16_t& mask, int16_t bit, bool on) {
  mask = static_cast<int16_t>(on ? (mask | bit) : (mask & ~bit));
}

int16_t ftype(int16_t f) { return f >= 1 && f <= nfld ? fldtab[f].f_typ : 0; }

// A value of the other side can stand for field f: same type (any STRING
// for a STRING field), and for a STRING only equality and its negation,
// the comparisons evaluation knows for strings.
bool fits(int16_t f, const node* other, int16_t op) {
  int16_t ft = ftype(f);
  if (ft == T_STRING) return other->n_type == T_STRING && (op == OP_EQ || op == OP_NE);
  return ft != 0 && ft != T_COMBINED && other->n_type == ft;
}

}  // namespace

int subunbound(node* ts, tabent* t) {
  int16_t m = ts != nullptr ? ts->n_tabmask : 0;
  int16_t nest = t->t_query != nullptr ? t->t_query->q_nest : 0;
  for (int i = 0; i < tabcnt && i < 16; ++i) {
    if (!(m & (1 << i))) continue;
    tabent* e = &tabpool[i];
    int16_t en = e->t_query != nullptr ? e->t_query->q_nest : 0;
    if (en > nest) continue;
    if (e == t || e->t_cur == 0) return -1;
  }
  return 0;
}

int16_t styleof(node* n, tabent* t) {
  node* l = n->n_left;
  node* r = n->n_right;
  node* bl = base(l);
  node* br = base(r);
  int16_t op = n->n_ref.o->o_code;
  bool lconv = l != bl, rconv = r != br;
  if (n->n_ref.o->o_style == ST_TABLE) {
    query* q = subof(r);
    if (q != nullptr && op != OP_EQ && fieldof(l, t) && ftype(l->n_ref.f->fr_fld) != T_STRING &&
        subunbound(r, t) == 0)
      return AS_SUBVAL;
    return 0;
  }
  if (isfield(bl) && isfield(br)) {
    bool lt = bl->n_ref.f->fr_tab == t, rt = br->n_ref.f->fr_tab == t;
    if (lt == rt) return 0;
    if ((lt && lconv) || (rt && rconv)) return 0;
    return AS_FIELDS;
  }
  if (fieldof(l, t) && isconst(br)) return AS_FLDCON;
  if (isconst(bl) && fieldof(r, t)) return AS_CONFLD;
  return 0;
}

int direct(node* n, tabent* t) {
  if (n == nullptr || n->n_kind != K_OPER) return 0;
  int16_t bit = tabbit(t);
  if (!(n->n_tabmask & bit)) return 0;
  int d = 0;
  if (iscmp(n)) {
    n->n_astyle = 0;
    if (unbound(n, t, 0) == 0) n->n_astyle = styleof(n, t);
    d = n->n_astyle != 0;
  } else if (isop(n, OP_AND)) {
    n->n_astyle = 0;
    int dl = direct(n->n_left, t);
    int dr = direct(n->n_right, t);
    auto aside = [&](node* s) {
      return s == nullptr || unbound(s, t, 0) != 0 || !(s->n_tabmask & bit);
    };
    if ((dl && dr) || (dl && aside(n->n_right)) || (dr && aside(n->n_left))) {
      n->n_astyle = AS_DIRECT;
      d = 1;
    }
  }
  setbit(n->n_dirmask, bit, d != 0);
  n->n_anamask = static_cast<int16_t>(n->n_anamask | bit);
  return d;
}

namespace {

// A subquery's select list matches the left side field by field in type.
bool listfits(node* left, query* q, tabent* t) {
  if (q->q_star) return false;
  fieldref* first = nullptr;
  fieldref* last = nullptr;
  if (fieldof(left, t)) {
    first = last = left->n_ref.f;
  } else if (left != nullptr && left->n_kind == K_TSPEC && left->n_ref.t != nullptr &&
             left->n_ref.t->ts_kind == TS_FLIST && left->n_ref.t->ts_ref.fl != nullptr) {
    first = left->n_ref.t->ts_ref.fl->fl_first;
    last = left->n_ref.t->ts_ref.fl->fl_last;
  } else {
    return false;
  }
  selitem* s = q->q_fsel;
  for (fieldref* f = first; f != nullptr && f <= last; ++f, ++s) {
    if (f->fr_tab != t || s == nullptr || s > q->q_lsel || s->s_expr == nullptr) return false;
    int16_t ft = ftype(f->fr_fld);
    if (ft == 0 || ft == T_COMBINED || s->s_expr->n_type != ft) return false;
  }
  return s == q->q_lsel + 1;
}

}  // namespace

int sargable(node* n, tabent* t) {
  if (n == nullptr || n->n_kind != K_OPER) return 0;
  int16_t bit = tabbit(t);
  int s = 0;
  if (direct(n, t)) {
    s = 1;
  } else if (!(n->n_tabmask & bit)) {
    s = 0;
  } else if (isop(n, OP_OR)) {
    int sl = sargable(n->n_left, t);
    int sr = sargable(n->n_right, t);
    if (sl && sr) {
      n->n_astyle = AS_OR;
      s = 1;
    }
  } else if (isop(n, OP_AND)) {
    int sl = sargable(n->n_left, t);
    int sr = sargable(n->n_right, t);
    if (sl || sr) {
      n->n_astyle = AS_AND;
      s = 1;
    }
  } else if (n->n_ref.o->o_style == ST_TABLE && n->n_ref.o->o_code == OP_EQ && subof(n->n_right) != nullptr) {
    if (unbound(n, t, 0) == 0 && subunbound(n->n_right, t) == 0 &&
        listfits(n->n_left, subof(n->n_right), t)) {
      n->n_astyle = AS_SUBLIST;
      s = 1;
    }
  }
  setbit(n->n_sargmask, bit, s != 0);
  return s;
}

void sargfree(tabent* t) {
  delete[] t->t_sargs;
  std::free(t->t_sbuf);
  t->t_sargs = nullptr;
  t->t_sbuf = nullptr;
  t->t_nsarg = 0;
  t->t_sbufpos = 0;
}

int addsarg(int16_t f, const void* value, int16_t op, tabent* t, int16_t valdata) {
  if (t->t_sargs == nullptr) {
    t->t_sargs = new sarg[SARGMAX + 1];
    t->t_sbuf = static_cast<char*>(std::malloc(SBUFCAP));
    if (t->t_sbuf == nullptr) {
      std::fputs("Insufficient memory for search arguments\n", stderr);
      std::exit(1);
    }
    t->t_nsarg = 0;
    t->t_sbufpos = 0;
  }
  if (f < 1 || f > nfld) return -1;
  if (value == nullptr) return -2;
  if (!sargop(op)) return -3;
  int16_t type = ftype(f);
  int16_t size = fieldsize(f);
  if (size <= 0 || type == T_COMBINED) return -1;
  int found = -1;
  for (int i = 0; i < t->t_nsarg; ++i)
    if (t->t_sargs[i].field == f) {
      found = i;
      break;
    }
  if (found < 0 && t->t_nsarg >= SARGMAX) return -4;
  // The value in its argument form.
  const char* v = static_cast<const char*>(value);
  int16_t len = size;
  int16_t pad = 0;  // STRING: blank pad up to
  if (type == T_STRING) {
    int16_t flen = fldtab[f].f_len;
    size_t n = strnlen(v, SUBVALSIZ);
    if (valdata) {
      len = static_cast<int16_t>(n + 1);
    } else if (n == 0) {
      len = static_cast<int16_t>(flen + 1);
    } else if (n <= static_cast<size_t>(flen) && std::strpbrk(v, "*?[") == nullptr) {
      len = static_cast<int16_t>(flen + 1);
      pad = flen;
    } else {
      len = static_cast<int16_t>(n + 1);
    }
  }
  // Room for the value and for a range's bound taking over a buffer.
  int need = len > size ? len : size;
  if (t->t_sbufpos + need + 1 > SBUFCAP) return -4;
  char* slot = t->t_sbuf + t->t_sbufpos;
  std::memset(slot, 0, static_cast<size_t>(need + 1));
  if (type == T_STRING) {
    size_t n = strnlen(v, SUBVALSIZ);
    if (n > 0 && static_cast<int16_t>(n) < len) std::memcpy(slot, v, n);
    for (int i = static_cast<int>(n); i < pad; ++i) slot[i] = ' ';
  } else {
    std::memcpy(slot, v, static_cast<size_t>(size));
  }
  t->t_sbufpos = static_cast<int16_t>(t->t_sbufpos + need + 1);
  int e = -1;
  if (found >= 0) {
    sarg& a = t->t_sargs[found];
    if (type != T_STRING && !a.valdata && sargmerge(&a, op, slot)) return 0;
    if (op == OP_EQ && a.high != nullptr) e = found;
  }
  if (e < 0) {
    if (t->t_nsarg >= SARGMAX) return -4;
    e = t->t_nsarg++;
  }
  sarg& a = t->t_sargs[e];
  a = sarg{};
  a.field = f;
  a.vallen = len;
  a.op = op;
  a.value = slot;
  a.valdata = type == T_STRING ? valdata : 0;
  return 0;
}

int makesargs(node* n, tabent* t) {
  if (n == nullptr || n->n_kind != K_OPER) return 0;
  int16_t bit = tabbit(t);
  if (!(n->n_tabmask & bit)) return 0;
  if (n->n_astyle == AS_DIRECT) {
    if (!isop(n, OP_AND)) return 0;
    int r = makesargs(n->n_left, t);
    if (r == 0) r = makesargs(n->n_right, t);
    return r;
  }
  if (!iscmp(n) || unbound(n, t, 0) != 0) return 0;
  int16_t op = n->n_ref.o->o_code;
  node* l = n->n_left;
  node* r = n->n_right;
  switch (n->n_astyle) {
    case AS_FIELDS: {
      bool left = fieldof(l, t);
      node* mine = left ? l : r;
      node* other = left ? r : l;
      int16_t f = mine->n_ref.f->fr_fld;
      node* bo = base(other);
      fieldref* o = bo->n_ref.f;
      // The owner reached through the link of the other table's
      // referencing field: only an equality with the owner's key field
      // names exactly that one record.
      int16_t lk = o->fr_fld >= 1 && o->fr_fld <= nfld ? fldtab[o->fr_fld].f_link : 0;
      if (op == OP_EQ && other == bo && lk > 0 && lk <= nlink && o->fr_tab != nullptr &&
          o->fr_tab->t_cur != 0 && lnktab[lk].l_owner == t->t_rt && lnktab[lk].l_ownfld == f &&
          keyfld[t->t_rt] == f) {
        rloc(o->fr_tab->t_rt, o->fr_tab->t_cur);
        if (faccess(t->t_rt, o->fr_fld) == 0) return 1;
      }
      if (!fits(f, other, op)) return 0;
      void* v = evalexp(other);
      if (ftype(f) == T_STRING)
        addsarg(f, v, left ? op : mirror(op), t, left ? 0 : 1);
      else
        addsarg(f, v, left ? op : mirror(op), t);
      return 0;
    }
    case AS_FLDCON:
      if (fits(l->n_ref.f->fr_fld, r, op)) addsarg(l->n_ref.f->fr_fld, evalexp(r), op, t);
      return 0;
    case AS_CONFLD:
      if (fits(r->n_ref.f->fr_fld, l, op))
        addsarg(r->n_ref.f->fr_fld, evalexp(l), mirror(op), t, ftype(r->n_ref.f->fr_fld) == T_STRING);
      return 0;
    case AS_SUBVAL: {
      query* q = subof(r);
      int16_t f = l->n_ref.f->fr_fld;
      doquerr(q);
      FILE* fp = q->q_resfp;
      char* buf = static_cast<char*>(xalloc(SUBVALSIZ, nullptr));
      std::memset(buf, 0, SUBVALSIZ);
      bool none = fp == nullptr;
      if (!none) {
        std::fseek(fp, 0, SEEK_SET);
        none = isnoval(readval(fp, buf, ftype(f), SUBVALSIZ));
      }
      int res = 0;
      if (none) {
        // Compared with no value, a field is compared with itself: only the
        // strict comparisons fail; the others hold for every record.
        if (op == OP_LT || op == OP_GT) res = -2;
      } else if (fits(f, l, op)) {
        addsarg(f, buf, op, t);
      }
      std::free(buf);
      return res;
    }
  }
  return 0;
}
