// The per-statement pools of the query tree, the value area and the insert
// descriptor: one allocation operation per pool, each refusing with the
// internal error "%s table overflow" once the pool is full.
#include <cstdio>
#include <cstring>

#include "include/tree.h"
#include "include/types.h"
#include "support/errlog.h"

// Sized pools (allocated by wrksize, loop/workarea.cc).
int16_t sqlnodecnt = DEFNODECNT, sqlfldcnt = DEFFLDCNT, sqltabcnt = DEFTABCNT;
int16_t sqlconcnt = DEFCONCNT, sqlselcnt = DEFSELCNT, sqlordcnt = DEFORDCNT;
node* nodepool = nullptr;
fieldref* fldpool = nullptr;
tabent* tabpool = nullptr;
constant* conpool = nullptr;
selitem* selpool = nullptr;
orditem* ordpool = nullptr;
int16_t nodecnt, fldcnt, tabcnt, concnt, selcnt, ordcnt;

// Fixed pools.
query qrypool[QRYMAX];
flist flpool[FLISTMAX];
tspec tspool[TSPECMAX];
setitem setpool[SETMAX];
clist clpool[CLISTMAX];
ltuple ltpool[LTUPMAX];
int16_t qrycnt, flcnt, tscnt, setcnt, clcnt, ltcnt;

insdesc insd;

alignas(8) char varea[VAREASIZE];
int32_t vfill;

// Statement-building state kept with the tree it builds.
int16_t nestlevel, starflag, uniqflag;

namespace {

// Takes the next item of a pool, zero-filled; a full pool (or one that was
// never allocated) is fatal.
template <typename T>
T* take(T* pool, int16_t& count, int cap, const char* name) {
  if (pool == nullptr || count >= cap) {
    char note[64];
    std::snprintf(note, sizeof note, "%s table overflow", name);
    sqlerr(note);
  }
  T* item = &pool[count++];
  *item = T{};
  return item;
}

// Reserves `size` bytes of the value area at a multiple of `align`.
void* vtake(int32_t size, int32_t align, const char* note) {
  int32_t at = (vfill + align - 1) & ~(align - 1);
  if (at + size > VAREASIZE) sqlerr(note);
  vfill = at + size;
  return varea + at;
}

}  // namespace

void poolreset() {
  nodecnt = fldcnt = tabcnt = concnt = selcnt = ordcnt = 0;
  qrycnt = flcnt = tscnt = setcnt = clcnt = ltcnt = 0;
  vfill = 0;
  insd = insdesc{};
}

node* mknode(int16_t kind, void* ref, node* left, node* right) {
  node* n = take(nodepool, nodecnt, sqlnodecnt, "Node");
  n->n_kind = kind;
  n->n_ref.p = ref;
  n->n_left = left;
  n->n_right = right;
  return n;
}

node* mkconv(int16_t code, node* operand) {
  node* n = take(nodepool, nodecnt, sqlnodecnt, "Node");
  n->n_kind = K_CONV;
  n->n_ref.conv = code;
  n->n_left = operand;
  return n;
}

node* nodecopy(const node* n) {
  if (n == nullptr) return nullptr;
  node* left = nodecopy(n->n_left);
  node* right = nodecopy(n->n_right);
  node* c = take(nodepool, nodecnt, sqlnodecnt, "Node");
  *c = *n;
  c->n_left = left;
  c->n_right = right;
  c->n_chain = nullptr;
  return c;
}

constant* mkconst(int16_t type, void* value) {
  constant* c = take(conpool, concnt, sqlconcnt, "constant");
  c->c_type = type;
  c->c_val = value;
  return c;
}

// Kept in its place so that the items after it keep their positions; it
// has no value, and a comparison with a tuple passes over it.
constant* mkemptyitem() {
  constant* c = mkconst(T_STRING, nullptr);
  c->c_empty = 1;
  return c;
}

fieldref* mkfield(char* name, char* qual) {
  fieldref* r = take(fldpool, fldcnt, sqlfldcnt, "Field");
  r->fr_name = name;
  r->fr_qual = qual;
  return r;
}

flist* mkflist(fieldref* first, fieldref* last) {
  flist* l = take(flpool, flcnt, FLISTMAX, "Field list");
  l->fl_first = first;
  l->fl_last = last;
  return l;
}

selitem* mkselect(node* expr, char* name) {
  selitem* s = take(selpool, selcnt, sqlselcnt, "Select");
  s->s_expr = expr;
  s->s_name = name;
  return s;
}

tabent* mktable(char* name, char* alias) {
  tabent* t = take(tabpool, tabcnt, sqltabcnt, "Table");
  t->t_name = name;
  t->t_alias = alias;
  return t;
}

orditem* mkorder(fieldref* field, int16_t dir) {
  orditem* o = take(ordpool, ordcnt, sqlordcnt, "Order");
  o->or_field = field;
  o->or_dir = dir;
  return o;
}

tspec* mktspec(int16_t kind, void* ref) {
  tspec* t = take(tspool, tscnt, TSPECMAX, "Table specification");
  t->ts_kind = kind;
  t->ts_ref.p = ref;
  return t;
}

clist* mkclist(constant* first, constant* last) {
  clist* l = take(clpool, clcnt, CLISTMAX, "Constant list");
  l->cl_first = first;
  l->cl_last = last;
  return l;
}

ltuple* mkltuple(clist* first, clist* last) {
  ltuple* l = take(ltpool, ltcnt, LTUPMAX, "Literal tuple");
  l->lt_first = first;
  l->lt_last = last;
  return l;
}

setitem* mksetitem(fieldref* field, node* expr, query* block) {
  setitem* s = take(setpool, setcnt, SETMAX, "Set Items");
  s->si_field = field;
  s->si_expr = expr;
  s->si_query = block;
  return s;
}

query* mkquery(selitem* fsel, selitem* lsel, tabent* ftab, tabent* ltab, node* where,
               flist* group, node* having) {
  query* q = take(qrypool, qrycnt, QRYMAX, "Query");
  q->q_fsel = fsel;
  q->q_lsel = lsel;
  q->q_ftab = ftab;
  q->q_ltab = ltab;
  q->q_where = where;
  q->q_group = group;
  q->q_having = having;
  q->q_star = starflag;
  q->q_unique = uniqflag;
  q->q_nest = nestlevel;
  return q;
}

void mkinsert(tabent* target, fieldref* first, fieldref* last) {
  insd = insdesc{};
  insd.in_target = target;
  if (fldcnt > 0 && first != nullptr && last != nullptr && last >= first) {
    insd.in_ffld = first;
    insd.in_lfld = last;
  }
}

char* vstr(const char* text) {
  size_t n = std::strlen(text);
  if (n >= static_cast<size_t>(VAREASIZE)) sqlerr("String Overflow");
  int32_t len = static_cast<int32_t>(n);
  char* p = static_cast<char*>(vtake(len + 1, 1, "String Overflow"));
  std::memcpy(p, text, len + 1);
  return p;
}

int32_t* vlong(int32_t value) {
  auto* p = static_cast<int32_t*>(vtake(sizeof value, 4, "Integer stack overflow"));
  *p = value;
  return p;
}

int16_t* vshort(int16_t value) {
  auto* p = static_cast<int16_t*>(vtake(sizeof value, 4, "Integer stack overflow"));
  *p = value;
  return p;
}

double* vdouble(double value) {
  // Doubles take the next 8-byte boundary so that they can be read in
  // place; the other numbers the next 4-byte one.
  auto* p = static_cast<double*>(vtake(sizeof value, 8, "Double stack overflow"));
  *p = value;
  return p;
}
