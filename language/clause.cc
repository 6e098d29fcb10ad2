// Clause validation of a query block: the order of its checks, the where,
// having, group-by and order-by rules, the aggregate depth with the
// placing of carried values, and the heading line.
//
// Row layout of a block (positions advance by output widths): the select
// list's carried values, then the having clause's, then the group-by fields,
// then (top block) the order-by fields.  Every placed value gets the next
// field number `nfields`, the sort field numbers of the row.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "include/dict.h"
#include "include/loopstate.h"
#include "include/tree.h"
#include "include/types.h"
#include "language/checks.h"

int16_t rowpos, headpos, nfields, ncols;
std::vector<int16_t> colwid;
int16_t hdwidth;
char* hdline = nullptr;
int32_t hdlinesize = 0;

void chkreset() {
  rowpos = headpos = nfields = ncols = 0;
  hdwidth = 0;
}

namespace {

bool isagg(const node* n) {
  if (n == nullptr || n->n_kind != K_OPER) return false;
  switch (n->n_ref.o->o_code) {
    case OP_AVG:
    case OP_MIN:
    case OP_MAX:
    case OP_SUM:
    case OP_COUNT:
      return true;
    default:
      return false;
  }
}

int16_t fldwidth(int16_t f) {
  if (f < 1 || static_cast<size_t>(f) >= fldtab.size()) return 0;
  return typewidth(fldtab[f].f_typ, fldtab[f].f_len);
}

}  // namespace

int aggdepth(node* n) {
  if (n == nullptr) return 0;
  int16_t rp = rowpos, nf = nfields;
  int a = aggdepth(n->n_left);
  int b = aggdepth(n->n_right);
  bool agg = isagg(n);
  if (a != 0 || b != 0) return std::max(a, b) + (agg ? 1 : 0);
  if (!agg && n->n_kind != K_FIELD) return 0;
  // An innermost aggregate takes the place of its operand's fields.
  rowpos = rp;
  nfields = nf;
  n->n_carried = 1;
  n->n_lineoff = rowpos;
  rowpos = static_cast<int16_t>(rowpos + iexwdth(n));
  ++nfields;
  return agg ? 1 : 0;
}

int16_t headplace(const char* text, int16_t column, int16_t type) {
  auto put = [](int32_t at, const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (hdline != nullptr && at + static_cast<int32_t>(i) >= 0 && at + static_cast<int32_t>(i) < hdlinesize)
        hdline[at + i] = s[i];
  };
  if (column != 0) put(column - 1, &sepchar, 1);
  size_t n = std::strlen(text);
  if (type == T_STRING) {
    put(column, text, n);
    return column;
  }
  int w = typewidth(type, 0) - 1;
  if (static_cast<int>(n) < w) {
    put(column + w - static_cast<int>(n), text, n);
    return column;
  }
  put(column, text, n);
  return static_cast<int16_t>(column + static_cast<int>(n) - w);
}

int whrcheck(node* c, query* b) {
  if (c == nullptr) return 0;
  if (tupchk(c) < 0) return -1;
  int rc = 0;
  int16_t rp = rowpos, nf = nfields;
  if (aggdepth(c) != 0) {
    std::fprintf(stderr, "Aggregate functions are not allowed in the 'where' clause.\n");
    rc = -1;
  }
  rowpos = rp;
  nfields = nf;
  if (exprres(c, b) < 0 || settyp(c) < 0) rc = -1;
  return rc;
}

int havcheck(query* b) {
  if (b->q_having == nullptr) return 0;
  int rc = 0;
  if (b->q_group == nullptr) {
    std::fprintf(stderr, "A 'having' clause must be preceded by a 'group by' clause.\n");
    rc = -1;
  }
  if (exprres(b->q_having, b) < 0 || settyp(b->q_having) < 0) return -1;
  int d = aggdepth(b->q_having);
  if (d == 0) {
    std::fprintf(stderr, "A 'having' clause requires an aggregate function.\n");
    rc = -1;
  } else if (d >= 2) {
    std::fprintf(stderr, "A 'having' clause cannot contain nested aggregate functions.\n");
    rc = -1;
  }
  return rc;
}

int grpcheck(query* b) {
  flist* g = b->q_group;
  if (g == nullptr) return 0;
  if (b->q_agglev == 0) b->q_agglev = 1;
  int rc = 0;
  for (fieldref* r = g->fl_first; r != nullptr && r <= g->fl_last; ++r) {
    if (fldres(r, b) < 0) {
      rc = -1;
      continue;
    }
    r->fr_rowpos = rowpos;
    r->fr_sortfld = nfields;
    rowpos = static_cast<int16_t>(rowpos + fldwidth(r->fr_fld));
    ++nfields;
  }
  return rc;
}

int blkcheck(query* b) {
  rowpos = headpos = nfields = 0;
  b->q_nest = nestlevel;
  if ((b->q_star ? starcheck(b) : selcheck(b)) < 0) return -1;
  if (b->q_nest == 0) hdwidth = headpos;
  if (whrcheck(b->q_where, b) < 0) return -1;
  if (havcheck(b) < 0) return -1;
  if (grpcheck(b) < 0) return -1;
  return 0;
}

int ordcheck() {
  if (ordcnt == 0) return 0;
  query* t = &qrypool[0];
  if (t->q_group != nullptr) {
    std::fprintf(stderr, "Warning: 'group by' and 'order by' in the same query.\n");
    std::fprintf(stderr, "The 'order by' will be ignored.\n");
    ordcnt = 0;
    return 0;
  }
  int rc = 0;
  for (int i = 0; i < ordcnt; ++i) {
    orditem* o = &ordpool[i];
    if (fldres(o->or_field, t) < 0) {
      rc = -1;
      continue;
    }
    o->or_rowpos = rowpos;
    o->or_sortfld = nfields;
    rowpos = static_cast<int16_t>(rowpos + fldwidth(o->or_field->fr_fld));
    ++nfields;  // each key is a field of its own in the row
    t->q_agglev = 1;
  }
  return rc;
}
