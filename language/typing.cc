// Typing of expressions: the result type of every node, the operation class
// of every operator, and conversion nodes above operands that must change
// type, all by the type-rule table of the operator's family (a rule serves
// for its operands either way round).  Also the output widths of types.
#include <cstdio>
#include <cstring>

#include "include/dict.h"
#include "include/tree.h"
#include "include/types.h"
#include "language/checks.h"
#include "support/errlog.h"

namespace {

// The right type of a one-operand operator: matches no rule, prints as "".
constexpr int16_t T_NONE = -100;
constexpr int16_t ANYTYPE = -1;  // r_right of one-operand rules

bool endrow(const typrule& r) {
  return r.r_left == 0 && r.r_right == 0 && r.r_lconv == 0 && r.r_rconv == 0 && r.r_class == 0 &&
         r.r_result == 0;
}

// Type of the value a conversion produces.
int16_t convtype(int16_t code) {
  switch (code) {
    case 1: return T_LONG;      // INTEGER -> LONG
    case 2: return T_FLOAT;     // INTEGER -> FLOAT
    case 3: return T_INTEGER;   // 16-bit copy
    case 4: return T_FLOAT;     // LONG -> FLOAT
    case 5: return T_FLOAT;     // AMOUNT -> FLOAT
    case 6: return T_INTEGER;   // FLOAT -> INTEGER
    case 7: return T_LONG;      // FLOAT -> LONG
    case 8: return T_AMOUNT;    // FLOAT -> AMOUNT
    case 9: return T_AMOUNT;    // INTEGER -> AMOUNT
    case 10: return T_AMOUNT;   // LONG -> AMOUNT
    default: return 0;
  }
}

node* convert(int16_t code, node* operand) {
  if (code == 0) return operand;
  node* c = mkconv(code, operand);
  c->n_type = convtype(code);
  return c;
}

int16_t typeof_field(const fieldref* r) {
  if (r == nullptr || r->fr_fld < 1 || static_cast<size_t>(r->fr_fld) >= fldtab.size()) return 0;
  return fldtab[r->fr_fld].f_typ;
}

}  // namespace

const char* tyname(int16_t type) {
  switch (type) {
    case T_INTEGER: return "INTEGER";
    case T_LONG: return "LONG";
    case T_DATE: return "DATE";
    case T_AMOUNT: return "AMOUNT";
    case T_STRING: return "STRING";
    case T_DAMOUNT: return "AMOUNT";
    case T_TIME: return "TIME";
    case T_FLOAT: return "FLOAT";
    default: return "";
  }
}

const char* opname(int16_t code) {
  switch (code) {
    case OP_NOT: return "NOT";
    case OP_COUNT: return "COUNT";
    case OP_EQ: return "EQUAL";
    case OP_NE: return "NOT EQUAL";
    case OP_GT: return "GREATER THAN";
    case OP_GE: return "GREATER THAN OR EQUAL";
    case OP_LT: return "LESS THAN";
    case OP_LE: return "LESS THAN OR EQUAL";
    case OP_PLUS: return "PLUS";
    case OP_MINUS: return "MINUS";
    case OP_MULT: return "MULTIPLY";
    case OP_DIV: return "DIVIDE";
    case OP_AVG: return "AVERAGE";
    case OP_MIN: return "MINIMUM";
    case OP_MAX: return "MAXIMUM";
    case OP_SUM: return "SUM";
    case OP_AND: return "AND";
    case OP_OR: return "OR";
    default: return "";
  }
}

int16_t typewidth(int16_t type, int16_t length) {
  switch (type) {
    case T_INTEGER: return 7;
    case T_LONG: return 10;
    case T_DATE: return 9;
    case T_AMOUNT:
    case T_DAMOUNT:
    case T_FLOAT: return 16;
    case T_STRING: return static_cast<int16_t>(length + 1);
    case T_TIME: return 6;
    default: return 0;
  }
}

int16_t iexwdth(node* n) {
  if (n == nullptr) sqlerr("in iexwdth, please retain responsible query.");
  if (n->n_type != T_STRING) return typewidth(n->n_type, 0);
  if (n->n_kind == K_FIELD) {
    const fieldref* r = n->n_ref.f;
    if (r != nullptr && r->fr_fld >= 1 && static_cast<size_t>(r->fr_fld) < fldtab.size())
      return static_cast<int16_t>(fldtab[r->fr_fld].f_len + 1);
    return 1;
  }
  if (n->n_kind == K_CONST && n->n_ref.c != nullptr && n->n_ref.c->c_val != nullptr)
    return static_cast<int16_t>(std::strlen(static_cast<const char*>(n->n_ref.c->c_val)) + 1);
  sqlerr("Unknown string expression type");
}

int16_t typematch(node* n, int16_t a, int16_t b) {
  const opdesc* op = n->n_ref.o;
  for (const typrule* r = op->o_rules; r != nullptr && !endrow(*r); ++r) {
    bool direct = r->r_left == a && (r->r_right == b || r->r_right == ANYTYPE);
    bool swapped = !direct && r->r_left == b && (r->r_right == a || r->r_right == ANYTYPE);
    if (!direct && !swapped) continue;
    int16_t lconv = direct ? r->r_lconv : r->r_rconv;
    int16_t rconv = direct ? r->r_rconv : r->r_lconv;
    n->n_left = convert(lconv, n->n_left);
    n->n_right = convert(rconv, n->n_right);
    n->n_class = r->r_class;
    return r->r_result;
  }
  std::fprintf(stderr, "Type conversion error.\n");
  std::fprintf(stderr, "Left type is %s, right type is %s, operator is %s.\n", tyname(a), tyname(b),
               opname(op->o_code));
  return -1;
}

int16_t settyp(node* n) {
  if (n == nullptr) return 0;
  int16_t t;
  switch (n->n_kind) {
    case K_CONST:
      t = n->n_ref.c != nullptr ? n->n_ref.c->c_type : 0;
      break;
    case K_FIELD:
      t = typeof_field(n->n_ref.f);
      break;
    case K_TSPEC:
      t = T_TSPEC;
      break;
    case K_CONV:  // typed when it was made: a tree typed a second time
      return n->n_type;
    case K_OPER: {
      const opdesc* op = n->n_ref.o;
      if (op->o_arity == 0) {
        n->n_class = T_LONG;
        t = T_LONG;
        break;
      }
      int16_t a = settyp(n->n_left);
      if (a < 0) return n->n_type = -1;
      int16_t b = T_NONE;
      if (op->o_arity == 2) {
        b = settyp(n->n_right);
        if (b < 0) return n->n_type = -1;
      }
      if (a == T_STRING && b == T_STRING && op->o_code != OP_EQ && op->o_code != OP_NE) {
        std::fprintf(stderr, "Only '=' or '^=' can be used with strings.\n");
        t = -1;
        break;
      }
      t = typematch(n, a, b);
      break;
    }
    default:
      sqlerr("Unrecognized style - settyp -");
  }
  n->n_type = t;
  return t;
}
