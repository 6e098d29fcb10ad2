// The fixed operator table, the type-rule tables of the operator families
// that typing walks, and opfind.
#include "include/tree.h"
#include "support/errlog.h"

// Comparisons with a plain right operand.
const typrule r_compare[] = {
    {8, 8, 0, 0, 8, 1},  {2, 2, 0, 0, 2, 1},  {1, 1, 0, 0, 1, 1}, {5, 5, 0, 0, 5, 1},
    {1, 2, 0, 3, 1, 1},  {1, 8, 2, 0, 8, 1},  {2, 8, 4, 0, 8, 1}, {1, 4, 9, 0, 2, 1},
    {2, 4, 10, 0, 2, 1}, {8, 4, 8, 0, 2, 1},  {8, 6, 0, 0, 8, 1}, {4, 4, 0, 0, 2, 1},
    {6, 6, 0, 0, 8, 1},  {6, 4, 0, 5, 8, 1},  {6, 2, 0, 4, 8, 1}, {6, 1, 0, 2, 8, 1},
    {3, 3, 0, 0, 1, 1},  {7, 7, 0, 0, 7, 1},  {0, 0, 0, 0, 0, 0},
};

// PLUS, MINUS, MULTIPLY, DIVIDE with two operands.
const typrule r_arith[] = {
    {1, 1, 0, 0, 1, 1},  {1, 2, 1, 0, 2, 2}, {1, 8, 2, 0, 8, 8}, {1, 4, 9, 0, 4, 4},
    {1, 6, 2, 0, 8, 8},  {1, 3, 0, 0, 1, 3}, {2, 2, 0, 0, 2, 2}, {2, 8, 4, 0, 8, 8},
    {2, 4, 10, 0, 4, 4}, {2, 6, 4, 0, 8, 6}, {2, 3, 3, 0, 1, 3}, {8, 8, 0, 0, 8, 8},
    {8, 4, 0, 5, 8, 6},  {8, 6, 0, 0, 8, 6}, {4, 4, 0, 0, 4, 4}, {4, 6, 5, 0, 8, 6},
    {6, 6, 0, 0, 8, 6},  {7, 7, 0, 0, 7, 7}, {3, 3, 0, 0, 1, 1}, {3, 8, 0, 6, 1, 3},
    {3, 2, 0, 3, 1, 3},  {0, 0, 0, 0, 0, 0},
};

// NOT, unary PLUS and MINUS.
const typrule r_unary[] = {
    {1, -1, 0, 0, 1, 1}, {2, -1, 0, 0, 2, 2}, {4, -1, 0, 0, 2, 4}, {3, -1, 0, 0, 1, 3},
    {7, -1, 0, 0, 7, 7}, {6, -1, 0, 0, 8, 6}, {8, -1, 0, 0, 8, 8}, {0, 0, 0, 0, 0, 0},
};

// AVERAGE, MINIMUM, MAXIMUM, SUM and COUNT.
const typrule r_aggr[] = {
    {1, -1, 0, 0, 1, 8}, {2, -1, 0, 0, 2, 8}, {4, -1, 0, 0, 2, 6}, {3, -1, 0, 0, 1, 3},
    {7, -1, 0, 0, 7, 7}, {6, -1, 0, 0, 8, 6}, {8, -1, 0, 0, 8, 8}, {0, 0, 0, 0, 0, 0},
};

// AND, OR.
const typrule r_logic[] = {
    {1, 1, 0, 0, 1, 1},
    {0, 0, 0, 0, 0, 0},
};

// Comparisons whose right operand is a table specification.
const typrule r_tabcmp[] = {
    {50, 50, 0, 0, 101, 1}, {50, 1, 0, 0, 1, 1}, {50, 2, 0, 0, 2, 1},
    {50, 8, 0, 0, 8, 1},    {50, 4, 0, 0, 2, 1}, {50, 6, 0, 0, 8, 1},
    {50, 3, 0, 0, 1, 1},    {50, 7, 0, 0, 7, 1}, {50, 5, 0, 0, 5, 1},
    {0, 0, 0, 0, 0, 0},
};

// Rows read arity, code, style, rules, and the pair of code and style is the key. Each comparison
// has two rows, one for a plain right operand and one for a table specification, while PLUS and
// MINUS have a two-operand row and a unary one. The row count must agree with NOPS: extra rows do
// not compile, and missing ones would become zeroed rows with a null rule pointer.
const opdesc optab[NOPS] = {
    {1, OP_NOT, ST_UNARY, r_unary},   {0, OP_COUNT, ST_PLAIN, r_aggr},
    {2, OP_EQ, ST_PLAIN, r_compare},  {2, OP_EQ, ST_TABLE, r_tabcmp},
    {2, OP_NE, ST_PLAIN, r_compare},  {2, OP_NE, ST_TABLE, r_tabcmp},
    {2, OP_GT, ST_PLAIN, r_compare},  {2, OP_GT, ST_TABLE, r_tabcmp},
    {2, OP_GE, ST_PLAIN, r_compare},  {2, OP_GE, ST_TABLE, r_tabcmp},
    {2, OP_LT, ST_PLAIN, r_compare},  {2, OP_LT, ST_TABLE, r_tabcmp},
    {2, OP_LE, ST_PLAIN, r_compare},  {2, OP_LE, ST_TABLE, r_tabcmp},
    {2, OP_PLUS, ST_PLAIN, r_arith},  {1, OP_PLUS, ST_UNARY, r_unary},
    {2, OP_MINUS, ST_PLAIN, r_arith}, {1, OP_MINUS, ST_UNARY, r_unary},
    {2, OP_MULT, ST_PLAIN, r_arith},  {2, OP_DIV, ST_PLAIN, r_arith},
    {1, OP_AVG, ST_PLAIN, r_aggr},    {1, OP_MIN, ST_PLAIN, r_aggr},
    {1, OP_MAX, ST_PLAIN, r_aggr},    {1, OP_SUM, ST_PLAIN, r_aggr},
    {2, OP_AND, ST_PLAIN, r_logic},   {2, OP_OR, ST_PLAIN, r_logic},
};

// Scans the table in order for the first row where both code and style match. OP_MINUS with
// ST_UNARY passes over the ST_PLAIN row of OP_MINUS and stops at the next one. The result points
// into optab itself, so callers may compare it by address, keep it in tree nodes and must not
// write through it.
const opdesc* opfind(int16_t code, int16_t style) {
  // Iterating by reference matters, because the address of a copy would dangle once the function
  // returns.
  for (const opdesc& o : optab)
    if (o.o_code == code && o.o_style == style) return &o;
  // No return follows because sqlerr is relied on not to come back.
  sqlerr("Operator not found");
}
