// Binding of a statement's names to the data dictionary, typing of its
// expressions and the checks of its clauses with the row and heading layout.
// Every check prints its own messages on the error stream and answers 0 or
// -1; the grammar (and the statement loop for delete and update) call them.
#pragma once
#include <cstdint>
#include <vector>

#include "include/dict.h"
#include "include/tree.h"

// ---------------------------------------------------------------------------
// Name resolution (language/resolve.cc, language/resolve_ins.cc).

constexpr int FLDNAMEBUF = FLDNAMELEN + 1;  // a stored field name and its NUL

int16_t rtlookup(const char* name);  // record-type number, or -1
// Binds every table entry first..last to `block` and its record type;
// every unknown name is reported ("Invalid record type: %s").
int rtresolve(tabent* first, tabent* last, query* block);
// The name of field f, trailing blanks (and NULs) removed; f == -1 forgets
// the names read from the database file.
void fldcomp(int16_t f, char* buf /*out, FLDNAMEBUF bytes*/);
int fldmatch(int16_t f, const char* name);  // 0 when field f is named `name`
int16_t fieldinrt(const char* name, int16_t rt);  // field, or -1 after a message
int fldres(fieldref* r, query* block);
int exprres(node* n, query* block);
int inscheck();  // the insert descriptor `insd`

// Field number of a plain (not combined) field of rt named `name`, or -1;
// prints nothing.
int16_t fldinrt(const char* name, int16_t rt);

// ---------------------------------------------------------------------------
// Typing (language/typing.cc, language/typtuple.cc).

int16_t settyp(node* n);  // result type, or -1 after a message
int16_t typematch(node* n, int16_t left, int16_t right);
int tupchk(node* n);  // rewrites comparisons with literal tuples in place
int16_t typewidth(int16_t type, int16_t length);  // output width with separator
int16_t iexwdth(node* n);
const char* tyname(int16_t type);       // name in the type error message
const char* opname(int16_t code);       // name in the type error message

// ---------------------------------------------------------------------------
// Clause validation (language/clause.cc, language/clause_sel.cc,
// language/clause_upd.cc).

// Layout counters: rowpos, headpos and nfields restart with every blkcheck;
// chkreset (part of the per-statement reset) clears all four.
extern int16_t rowpos;   // next free position of the block's row
extern int16_t headpos;  // next free column of the heading line (top block)
extern int16_t nfields;  // values placed so far
extern int16_t ncols;    // heading columns recorded in colwid
// Column-width list of the top query: entry i is the title length + 1 of
// heading column i, for i < ncols.
extern std::vector<int16_t> colwid;
// Total width of the top query's columns: headpos after its blkcheck.
extern int16_t hdwidth;
void chkreset();

int blkcheck(query* b);
int ordcheck();
int whrcheck(node* c, query* b);
int updcheck();
int delcheck();  // the where clause of a delete: the aggregate rule
int aggdepth(node* n);
// Places a heading in the heading line `hdline`.
int16_t headplace(const char* text, int16_t column, int16_t type);

// The steps of blkcheck, for the tests.
int selcheck(query* b);
int starcheck(query* b);
int havcheck(query* b);
int grpcheck(query* b);

// The heading line that headplace writes into: the heading buffer of the
// work areas and its size, set by wrksize; until then nothing is placed.
extern char* hdline;
extern int32_t hdlinesize;
