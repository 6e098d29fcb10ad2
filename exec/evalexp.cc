// The recursive evaluator over the current records (evalexp) and the
// postfix-chain evaluator of residual where-clause conditions (evalchain)
// with its stack of value references.
#include <vector>

#include "exec/eval.h"
#include "include/le.h"

namespace {

// The stack of evalchain: EVALSTACK entries reserved, grown when a chain
// (possible only with SQLNODECNT raised far above its default) needs more.
std::vector<void*> stack;

void* constval(node* n) { return n->n_ref.c != nullptr ? n->n_ref.c->c_val : nullptr; }

}  // namespace

void evalreset() {
  stack.clear();
  stack.reserve(EVALSTACK);
}

void* evalexp(node* n) {
  if (n == nullptr) return nullptr;
  switch (n->n_kind) {
    case K_CONST:
      return constval(n);
    case K_FIELD:
      return n->n_ref.f != nullptr ? n->n_ref.f->fr_buf : nullptr;
    case K_CONV: {
      void* v = evalexp(n->n_left);
      if (v != nullptr) convval(v, n->n_ref.conv, n->n_val.b);
      return n->n_val.b;
    }
    case K_TSPEC:
      return n->n_ref.t;
    case K_OPER: {
      void* l = evalexp(n->n_left);
      void* r = n->n_ref.o->o_style == ST_UNARY ? l : evalexp(n->n_right);
      classcall(n, l, r);
      return n->n_val.b;
    }
  }
  return nullptr;
}

int16_t evalchain(node* first) {
  size_t base = stack.size();
  for (node* n = first; n != nullptr; n = n->n_chain) {
    switch (n->n_kind) {
      case K_CONST: stack.push_back(constval(n)); break;
      case K_FIELD: stack.push_back(n->n_ref.f != nullptr ? n->n_ref.f->fr_buf : nullptr); break;
      case K_TSPEC: stack.push_back(n->n_ref.t); break;
      case K_CONV:
        if (stack.size() > base) {
          void* v = stack.back();
          if (v != nullptr) convval(v, n->n_ref.conv, n->n_val.b);
          stack.back() = n->n_val.b;
        }
        break;
      case K_OPER: {
        bool unary = n->n_ref.o->o_style == ST_UNARY;
        int need = unary ? 1 : 2;
        void* r = nullptr;
        void* l = nullptr;
        if (stack.size() >= base + need) {
          r = stack.back();
          stack.pop_back();
          l = unary ? r : stack.back();
          if (!unary) stack.pop_back();
        }
        classcall(n, l, r);
        stack.push_back(n->n_val.b);
        break;
      }
    }
  }
  int16_t truth = 0;
  if (stack.size() > base && stack.back() != nullptr) truth = getw16(stack.back());
  stack.resize(base);
  return truth;
}
