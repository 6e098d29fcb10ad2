// The checks of delete and update statements, run by the statement loop
// once the statement's privilege has been granted: the where clause, the
// set list with its field protection, and the update bracket.
#include <cstdio>

#include "include/dict.h"
#include "include/tree.h"
#include "language/checks.h"
#include "loop/exechooks.h"
#include "store/locks.h"

namespace {

bool hasagg(const node* n) {
  if (n == nullptr) return false;
  if (n->n_kind == K_OPER) {
    switch (n->n_ref.o->o_code) {
      case OP_AVG:
      case OP_MIN:
      case OP_MAX:
      case OP_SUM:
      case OP_COUNT:
        return true;
      default:
        break;
    }
  }
  return hasagg(n->n_left) || hasagg(n->n_right);
}

bool locked(int16_t f) {
  if (f < 1) return false;
  size_t i = static_cast<size_t>(f);
  return (i < rdlock.size() && rdlock[i] != 0) || (i < wrlock.size() && wrlock[i] != 0);
}

int lockmsg(const fieldref* r) {
  std::fprintf(stderr, "Field: %s requires a password, use 'unlock.'\n", r->fr_name);
  return -1;
}

}  // namespace

int delcheck() {
  query* d = &qrypool[0];
  return whrcheck(d->q_where, d);
}

int updcheck() {
  query* u = &qrypool[0];
  if (whrcheck(u->q_where, u) < 0) return -1;
  for (int i = 0; i < setcnt; ++i) {
    setitem* s = &setpool[i];
    if (fldres(s->si_field, u) < 0) return -1;
    if (locked(s->si_field->fr_fld)) return lockmsg(s->si_field);
    if (s->si_expr != nullptr) {
      if (exprres(s->si_expr, u) < 0 || settyp(s->si_expr) < 0) return -1;
      if (hasagg(s->si_expr)) {
        std::fprintf(stderr, "Aggregate operators are not allowed in a 'set' expression\n");
        return -1;
      }
    } else if (s->si_query != nullptr) {
      tablemasks(s->si_query->q_where);
    }
  }
  tabent* t = u->q_ftab;
  if (t == nullptr || upbegin(t->t_rt) != 0) {
    std::fprintf(stderr, "Unable to lock update table\n");
    return -1;
  }
  return 0;
}
