// Comparisons with literal tuples, rewritten in place into ordinary
// comparisons before typing: x = <1, 2> becomes x = 1 or x = 2, and the
// angle-bracket field list <a, b> = <1, 2> becomes a = 1 and b = 2.
#include <cstdio>

#include "include/tree.h"
#include "language/checks.h"

namespace {

// The items of a tuple; a comparison passes over its empty items.
int nitems(const clist* cl) {
  if (cl == nullptr || cl->cl_first == nullptr || cl->cl_last == nullptr || cl->cl_last < cl->cl_first) return 0;
  return static_cast<int>(cl->cl_last - cl->cl_first) + 1;
}

int nconst(const clist* cl) {
  int n = 0;
  for (int i = 0; i < nitems(cl); ++i) n += cl->cl_first[i].c_empty == 0;
  return n;
}

int nfield(const flist* fl) {
  if (fl == nullptr || fl->fl_first == nullptr || fl->fl_last == nullptr || fl->fl_last < fl->fl_first) return 0;
  return static_cast<int>(fl->fl_last - fl->fl_first) + 1;
}

node* binop(int16_t code, node* l, node* r) {
  return mknode(K_OPER, const_cast<opdesc*>(opfind(code, ST_PLAIN)), l, r);
}

node* constnode(constant* c) { return mknode(K_CONST, c, nullptr, nullptr); }

bool istspec(const node* n, int16_t kind) {
  return n != nullptr && n->n_kind == K_TSPEC && n->n_ref.t != nullptr && n->n_ref.t->ts_kind == kind;
}

// left (op) each constant of the tuple, joined by AND for NOT EQUAL and by
// OR otherwise; null for an empty tuple.
node* exprexpand(node* left, int16_t code, const clist* cl) {
  node* acc = nullptr;
  int n = nitems(cl);
  for (int i = 0; i < n; ++i) {
    if (cl->cl_first[i].c_empty != 0) continue;
    node* cmp = binop(code, acc == nullptr ? left : nodecopy(left), constnode(cl->cl_first + i));
    acc = acc == nullptr ? cmp : binop(code == OP_NE ? OP_AND : OP_OR, acc, cmp);
  }
  return acc;
}

// field 1 = constant 1 and field 2 = constant 2 ...; null after the message.
node* listexpand(const flist* fl, const clist* cl) {
  int n = nfield(fl);
  if (n != nconst(cl) || n == 0) {
    std::fprintf(stderr, "A literal tuple contains the wrong number of items.\n");
    return nullptr;
  }
  node* acc = nullptr;
  const constant* c = cl->cl_first;
  for (int i = 0; i < n; ++i, ++c) {
    while (c->c_empty != 0) ++c;
    node* cmp = binop(OP_EQ, mknode(K_FIELD, fl->fl_first + i, nullptr, nullptr), constnode(const_cast<constant*>(c)));
    acc = acc == nullptr ? cmp : binop(OP_AND, acc, cmp);
  }
  return acc;
}

// n takes the place of the expansion's root.
int replace(node* n, node* root) {
  if (root == nullptr) return -1;
  *n = *root;
  return 0;
}

}  // namespace

int tupchk(node* n) {
  if (n == nullptr) return 0;
  if (n->n_kind == K_OPER && n->n_ref.o->o_style == ST_TABLE) {
    node* l = n->n_left;
    node* r = n->n_right;
    if (r == nullptr || r->n_kind != K_TSPEC || r->n_ref.t == nullptr) return 0;
    tspec* ts = r->n_ref.t;
    if (istspec(l, TS_FLIST)) {
      const flist* fl = l->n_ref.t->ts_ref.fl;
      if (ts->ts_kind == TS_TUPLE) return replace(n, listexpand(fl, ts->ts_ref.cl));
      if (ts->ts_kind == TS_TUPLES) {
        const ltuple* lt = ts->ts_ref.lt;
        node* acc = nullptr;
        for (const clist* cl = lt != nullptr ? lt->lt_first : nullptr; cl != nullptr && cl <= lt->lt_last; ++cl) {
          node* e = listexpand(fl, cl);
          if (e == nullptr) return -1;
          acc = acc == nullptr ? e : binop(OP_OR, acc, e);
        }
        if (acc == nullptr) {
          std::fprintf(stderr, "A literal tuple contains the wrong number of items.\n");
          return -1;
        }
        return replace(n, acc);
      }
      return 0;  // a table comparison with a subquery
    }
    if (ts->ts_kind == TS_TUPLES) {
      std::fprintf(stderr, "An expression cannot be compared with a literal tuple list.\n");
      return -1;
    }
    if (ts->ts_kind == TS_TUPLE) {
      node* e = exprexpand(l, n->n_ref.o->o_code, ts->ts_ref.cl);
      if (e == nullptr) {
        std::fprintf(stderr, "A literal tuple contains the wrong number of items.\n");
        return -1;
      }
      return replace(n, e);
    }
    return 0;  // compared with a subquery
  }
  if (tupchk(n->n_left) < 0) return -1;
  return tupchk(n->n_right);
}
