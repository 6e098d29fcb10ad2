// Evaluation with aggregates: comival over the current records or one row
// of the sorted intermediate file, and the aggregate routines that keep
// their running count and accumulator in the aggregate node.
#include <cstdio>

#include "exec/eval.h"
#include "include/types.h"
#include "support/errlog.h"

bool isagg(const node* n) {
  if (n == nullptr || n->n_kind != K_OPER || n->n_ref.o == nullptr) return false;
  int16_t c = n->n_ref.o->o_code;
  return c == OP_AVG || c == OP_MIN || c == OP_MAX || c == OP_SUM || c == OP_COUNT;
}

namespace {

int16_t operandtype(const node* n) { return n->n_left != nullptr ? n->n_left->n_type : 0; }

}  // namespace

void aggacc(node* n, double x) {
  switch (n->n_ref.o->o_code) {
    case OP_AVG: case OP_SUM: case OP_COUNT:
      n->n_count += 1;
      n->n_acc += x;
      break;
    case OP_MIN:
      if (n->n_acc > x || n->n_count == 0) n->n_acc = x;
      n->n_count = 1;
      break;
    case OP_MAX:
      if (n->n_acc < x || n->n_count == 0) n->n_acc = x;
      n->n_count = 1;
      break;
  }
}

// The final value lives in the node's accumulator after the reset, read by
// the caller before the node accumulates again.  AVERAGE over no rows is
// 0, as SUM over no rows is.
double* aggfin(node* n) {
  double v = 0;
  switch (n->n_ref.o->o_code) {
    case OP_AVG: v = n->n_count != 0 ? n->n_acc / n->n_count : 0.0; break;
    case OP_MIN: case OP_MAX: case OP_SUM: v = n->n_acc; break;
    case OP_COUNT: v = n->n_count; break;
  }
  int16_t t = operandtype(n);
  if (n->n_ref.o->o_code != OP_COUNT && (t == T_AMOUNT || t == T_DAMOUNT)) v /= 100;
  n->n_count = 0;
  n->n_acc = 0;
  static double fin;
  fin = v;
  return &fin;
}

void aggreset(node* n, int level) {
  if (n == nullptr) return;
  if (isagg(n)) {
    if (level == 1) {
      aggfin(n);
      return;
    }
    aggreset(n->n_left, 1);
    aggreset(n->n_right, 1);
    return;
  }
  aggreset(n->n_left, level);
  aggreset(n->n_right, level);
}

void* comival(node* n, char* row, int mode) {
  if (n == nullptr) return nullptr;
  if (isagg(n)) {
    if (mode == 2) {
      double* d = aggfin(n);
      fromdouble(*d, n->n_type, n->n_val.b);
      return n->n_val.b;
    }
    double x = 0;
    if (n->n_ref.o->o_code != OP_COUNT || n->n_left != nullptr) {
      int16_t t = operandtype(n);
      unsigned char slot[8] = {};
      void* v;
      if (n->n_carried && row != nullptr)
        v = txtval(row + n->n_lineoff, t, slot);
      else
        v = comival(n->n_left, row, mode + 1);
      if (isnoval(v)) return v;
      x = v != nullptr ? todouble(v, t) : 0;
    }
    aggacc(n, x);
    return noval();
  }
  if (n->n_carried && row != nullptr) return txtval(row + n->n_lineoff, n->n_type, n->n_val.b);
  switch (n->n_kind) {
    case K_CONST:
      return n->n_ref.c != nullptr ? n->n_ref.c->c_val : nullptr;
    case K_TSPEC:
      return n->n_ref.t;
    case K_OPER: {
      // Both operands first: each may hold an aggregate that must see
      // this row, even when the other is still accumulating.
      void* l = comival(n->n_left, row, mode);
      void* r = l;
      if (n->n_ref.o->o_style != ST_UNARY) r = comival(n->n_right, row, mode);
      if (isnoval(l)) return l;
      if (isnoval(r)) return r;
      int16_t c = n->n_class;
      if (c == T_INTEGER || c == T_LONG || c == T_TIME || c == T_FLOAT) classcall(n, l, r);
      return n->n_val.b;
    }
    case K_CONV: {
      void* v = comival(n->n_left, row, mode);
      if (isnoval(v)) return v;
      if (v != nullptr) convval(v, n->n_ref.conv, n->n_val.b);
      return n->n_val.b;
    }
  }
  std::fprintf(stderr, "Unexpected style in comival %d\n", n->n_kind);
  sqlerr("comival");
}
