// The query tree of one statement: expression nodes, the operator table,
// the items that nodes and query blocks refer to, their per-statement pools
// and the value area.  Built by the grammar actions, completed in place by
// resolution, typing and clause validation, read (and partly used as working
// storage) by query execution and the update paths.
//
// Lifetime: everything here belongs to the current statement.  qreset
// (loop/workarea.cc) empties every pool and the value area before each
// statement; nothing is freed individually.  Pools live in
// language/pools.cc, the operator and type-rule tables in language/optab.cc.
#pragma once
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Limits.  The first six pool capacities are sized at start-up from the
// environment (loop/workarea.h); these are the defaults and the fixed ones.
constexpr int16_t DEFNODECNT = 100;  // SQLNODECNT: expression nodes
constexpr int16_t DEFFLDCNT = 100;   // SQLFLDCNT: field references
constexpr int16_t DEFTABCNT = 10;    // SQLTABCNT: table entries
constexpr int16_t DEFCONCNT = 100;   // SQLCONCNT: constants
constexpr int16_t DEFSELCNT = 100;   // SQLSELCNT: select items
constexpr int16_t DEFORDCNT = 9;     // SQLORDCNT: order items (nine sort keys)
constexpr int16_t DEFPBUFSIZ = 2048; // SQLPBUFSIZ: output and heading lines
constexpr int QRYMAX = 5;     // query blocks: the top query and four subqueries
constexpr int FLISTMAX = 20;  // field lists
constexpr int TSPECMAX = 20;  // table specifications
constexpr int SETMAX = 20;    // set items of one update
constexpr int CLISTMAX = 10;  // constant lists (tuples)
constexpr int LTUPMAX = 10;   // literal tuple lists
constexpr int VAREASIZE = 4096;  // value area: names, literals, work names

// ---------------------------------------------------------------------------
// Node kinds.
constexpr int16_t K_CONST = 0;   // n_ref.c: constant
constexpr int16_t K_FIELD = 1;   // n_ref.f: field reference
constexpr int16_t K_OPER = 2;    // n_ref.o: operator descriptor
constexpr int16_t K_CONV = 4;    // n_ref.conv: conversion code 1..10
constexpr int16_t K_TSPEC = 50;  // n_ref.t: table specification

// Operator codes.
constexpr int16_t OP_LT = 4;
constexpr int16_t OP_GT = 5;
constexpr int16_t OP_LE = 6;
constexpr int16_t OP_GE = 7;
constexpr int16_t OP_EQ = 8;
constexpr int16_t OP_NE = 18;
constexpr int16_t OP_PLUS = 19;
constexpr int16_t OP_MINUS = 20;
constexpr int16_t OP_MULT = 21;
constexpr int16_t OP_DIV = 22;
constexpr int16_t OP_AVG = 23;
constexpr int16_t OP_MIN = 24;
constexpr int16_t OP_MAX = 25;
constexpr int16_t OP_SUM = 26;
constexpr int16_t OP_COUNT = 28;
constexpr int16_t OP_AND = 29;
constexpr int16_t OP_OR = 30;
constexpr int16_t OP_NOT = 31;

// Operator styles.
constexpr int16_t ST_PLAIN = 0;  // binary or aggregate
constexpr int16_t ST_TABLE = 1;  // comparison with a table specification
constexpr int16_t ST_UNARY = 2;  // NOT, unary plus and minus

// Operation class of a comparison with a table specification.
constexpr int16_t CL_TABLE = 101;
// Type code standing for a table specification in the type rules.
constexpr int16_t T_TSPEC = 50;

// Table-specification kinds.
constexpr int16_t TS_TUPLE = 0;   // ts_ref.cl: one tuple
constexpr int16_t TS_TUPLES = 1;  // ts_ref.lt: list of tuples
constexpr int16_t TS_FLIST = 2;   // ts_ref.fl: field list
constexpr int16_t TS_QUERY = 3;   // ts_ref.q: query block

// ---------------------------------------------------------------------------
struct node;
struct constant;
struct fieldref;
struct flist;
struct selitem;
struct tabent;
struct orditem;
struct tspec;
struct clist;
struct ltuple;
struct setitem;
struct query;
struct sarg;  // search argument of record selection (store)
struct rset;  // open record set (store)

// Type rule: one row of an operator family's table, ended by an all-zero
// row.  r_right -1 matches any right type (one-operand operators).
struct typrule {
  int16_t r_left, r_right;   // operand types
  int16_t r_lconv, r_rconv;  // conversion codes, 0 none
  int16_t r_class;           // operation class
  int16_t r_result;          // result type
};

// Operator descriptor: a row of the fixed operator table.
struct opdesc {
  int16_t o_arity;           // 0 count of rows, 1 or 2 operands
  int16_t o_code;            // OP_*
  int16_t o_style;           // ST_*
  const typrule* o_rules;    // the family's type-rule table
};

// Type-rule tables of the operator families (language/optab.cc).
extern const typrule r_compare[];   // EQ .. LE with a plain right operand
extern const typrule r_arith[];     // PLUS, MINUS, MULTIPLY, DIVIDE
extern const typrule r_unary[];     // NOT, unary PLUS and MINUS
extern const typrule r_aggr[];      // AVERAGE, MINIMUM, MAXIMUM, SUM, COUNT
extern const typrule r_logic[];     // AND, OR
extern const typrule r_tabcmp[];    // style-1 comparisons

constexpr int NOPS = 26;
extern const opdesc optab[NOPS];

// The descriptor of (code, style); an unknown pair is the internal error
// "Operator not found".
const opdesc* opfind(int16_t code, int16_t style);

// ---------------------------------------------------------------------------
// Expression node (pool "Node").  A new node is zero except kind, item
// reference and operands.
union nval {        // value slot: operator, conversion or aggregate result
  int16_t s;
  int32_t l;
  double d;
  char b[8];
};
union nref {        // item reference by kind
  constant* c;
  fieldref* f;
  const opdesc* o;
  intptr_t conv;    // K_CONV: the conversion code itself
  tspec* t;
  void* p;
};
struct node {
  int32_t n_count;      // running count of an aggregate
  double n_acc;         // running value of an aggregate
  int16_t n_astyle;     // execution: access style of the analysed node
  int16_t n_tabmask;    // tables the subtree refers to (bit i: table entry i)
  int16_t n_anamask;    // analysed mask
  int16_t n_sargmask;   // sargable mask
  int16_t n_dirmask;    // direct mask
  int16_t n_work;       // execution's working word
  int16_t n_carried;    // value carried in the block's intermediate row
  int16_t n_lineoff;    // its position in that row
  int16_t n_kind;       // K_*
  int16_t n_type;       // result type (typing)
  int16_t n_class;      // operation class (typing)
  nval n_val;           // value slot
  nref n_ref;           // item reference
  node* n_left;         // first (or only) operand
  node* n_right;        // second operand
  node* n_chain;        // next node of a postfix chain (execution)
};

// Constant (pool "constant").
struct constant {
  int16_t c_type;       // type code
  void* c_val;          // the value in the value area
  int16_t c_empty = 0;  // 1: an empty tuple item (no value, a null field)
};

// Field reference (pool "Field").
struct fieldref {
  char* fr_name;        // field name
  char* fr_buf;         // value buffer: storage width + 1, set by resolution
  int16_t fr_fld;       // field number (resolution)
  char* fr_qual;        // record-type name or alias, or null
  tabent* fr_tab;       // its table entry (resolution)
  int16_t fr_rowpos;    // group-by field: position in the row
  int16_t fr_sortfld;   // group-by field: field number in the row
};

// Field list (pool "Field list"): consecutive references of the Field pool.
struct flist {
  fieldref* fl_first;
  fieldref* fl_last;
};

// Select item (pool "Select").
struct selitem {
  node* s_expr;         // expression, or null for name.*
  char* s_name;         // name.*: record-type name or alias
  tabent* s_tab;        // name.*: its table entry (clause validation)
  int16_t s_carried;    // carried flag (clause validation)
  int16_t s_rowpos;     // position in the row (clause validation)
  int16_t s_col;        // output column (clause validation)
};

// Table entry (pool "Table"), one per from item, statement-wide.
constexpr int SARGMAX = 20;  // search arguments of one table entry
struct tabent {
  char* t_setname;      // record-set file name (execution)
  rset* t_rs;           // open record set (execution's storage)
  int16_t t_inuse;      // in-use flag (execution)
  char* t_alias;        // alias or null
  char* t_name;         // record-type name
  int16_t t_rt;         // record type number (resolution)
  int32_t t_cur;        // current record number, 0 none (execution)
  query* t_query;       // owning query block (resolution)
  sarg* t_sargs;        // search arguments, room for SARGMAX (execution)
  int16_t t_nsarg;      // their count
  char* t_sbuf;         // value buffer of the search arguments
  int16_t t_sbufpos;    // its write position
  int16_t t_found;      // found flag (execution)
  int32_t t_work[4];    // further working storage of execution
};

// Order item (pool "Order"): one list per statement, in statement order.
struct orditem {
  fieldref* or_field;
  int16_t or_dir;       // 0 ascending, 1 descending
  int16_t or_rowpos;    // position in the row (clause validation)
  int16_t or_sortfld;   // field number in the row (clause validation)
};

// Table specification (pool "Table specification").
union tsref {
  clist* cl;
  ltuple* lt;
  flist* fl;
  query* q;
  void* p;
};
struct tspec {
  int16_t ts_kind;      // TS_*
  tsref ts_ref;
};

// Constant list (pool "Constant list"): one tuple, consecutive constants.
struct clist {
  constant* cl_first;
  constant* cl_last;
};

// Literal tuple (pool "Literal tuple"): consecutive constant lists.
struct ltuple {
  clist* lt_first;
  clist* lt_last;
};

// Set item (pool "Set Items"): exactly one of si_expr and si_query.
struct setitem {
  fieldref* si_field;
  node* si_expr;
  query* si_query;
};

// Query block (pool "Query"); the first of the pool is the top query block.
struct query {
  int16_t q_work;       // working word
  int16_t q_agglev;     // aggregation level (clause validation)
  int16_t q_star;       // select *
  int16_t q_unique;     // unique
  int16_t q_nest;       // nesting level, 0 top
  selitem* q_fsel;      // first and last select item
  selitem* q_lsel;
  tabent* q_ftab;       // first and last table entry
  tabent* q_ltab;
  node* q_where;        // where condition
  int16_t q_zero;       // left zero
  flist* q_group;       // group-by field list
  node* q_having;       // having condition
  // Execution's working fields.
  char* q_resname;      // result file name (value area)
  char* q_intname;      // intermediate file name (value area)
  FILE* q_resfp;        // result stream
  FILE* q_intfp;        // intermediate stream
  int32_t q_xwork[4];   // further working storage of execution
};

// Insert descriptor (one per statement): exactly one source is set.
struct insdesc {
  fieldref* in_ffld;    // column list, both null without one
  fieldref* in_lfld;
  tabent* in_target;    // target table entry
  char* in_file;        // insert from a file
  ltuple* in_values;    // insert of literal tuples
  query* in_query;      // insert from a query
};
extern insdesc insd;

// ---------------------------------------------------------------------------
// Pools.  The first six are allocated by wrksize with the capacities below;
// the counts are the number of items in use by the current statement.
extern int16_t sqlnodecnt, sqlfldcnt, sqltabcnt, sqlconcnt, sqlselcnt, sqlordcnt;
extern node* nodepool;
extern fieldref* fldpool;
extern tabent* tabpool;
extern constant* conpool;
extern selitem* selpool;
extern orditem* ordpool;
extern int16_t nodecnt, fldcnt, tabcnt, concnt, selcnt, ordcnt;

extern query qrypool[QRYMAX];
extern flist flpool[FLISTMAX];
extern tspec tspool[TSPECMAX];
extern setitem setpool[SETMAX];
extern clist clpool[CLISTMAX];
extern ltuple ltpool[LTUPMAX];
extern int16_t qrycnt, flcnt, tscnt, setcnt, clcnt, ltcnt;

// Value area.
extern char varea[VAREASIZE];
extern int32_t vfill;  // fill position

// Empties every pool, the value area and the insert descriptor (part of
// qreset; the field value buffers are released by qreset first).
void poolreset();

// ---------------------------------------------------------------------------
// Allocation: each returns a zero-filled new item with the given fields set;
// a full pool is the internal error "%s table overflow".
node* mknode(int16_t kind, void* ref, node* left, node* right);
node* mkconv(int16_t code, node* operand);  // K_CONV node above operand
node* nodecopy(const node* n);  // deep copy of the nodes, items shared
constant* mkconst(int16_t type, void* value);
constant* mkemptyitem();  // an empty tuple item: c_empty set, no value
fieldref* mkfield(char* name, char* qual /*or null*/);
flist* mkflist(fieldref* first, fieldref* last);
selitem* mkselect(node* expr /*or null*/, char* name /*or null*/);
tabent* mktable(char* name, char* alias /*or null*/);
orditem* mkorder(fieldref* field, int16_t dir);
tspec* mktspec(int16_t kind, void* ref);
clist* mkclist(constant* first, constant* last);
ltuple* mkltuple(clist* first, clist* last);
setitem* mksetitem(fieldref* field, node* expr, query* block);
// Copies starflag, uniqflag and nestlevel into the block.
query* mkquery(selitem* fsel, selitem* lsel, tabent* ftab, tabent* ltab,
               node* where, flist* group, node* having);
void mkinsert(tabent* target, fieldref* first, fieldref* last);

// Value area stores; overflow is "String Overflow", "Integer stack
// overflow" or "Double stack overflow".
char* vstr(const char* text);
int32_t* vlong(int32_t value);
int16_t* vshort(int16_t value);
double* vdouble(double value);

// Statement-building state of the grammar (language/grammar.y).
extern int16_t nestlevel;  // subquery nesting level, reset per statement
extern int16_t starflag;   // select * of the block being parsed
extern int16_t uniqflag;   // unique of the block being parsed
