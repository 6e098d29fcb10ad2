// Value and predicate evaluation over typed query trees: the class
// routines of every operation class, conversions, the three evaluators
// (evalexp, evalchain, comival), the aggregate routines and the readers of
// carried values and result-file values.
//
// Values travel by reference (void*): INTEGER, DATE and TIME are 16-bit,
// LONG and the 4-byte AMOUNT 32-bit (AMOUNT in hundredths), the 8-byte
// AMOUNT and FLOAT doubles, STRING bytes ended by NUL or by the end of the
// field, truth values 16-bit 1 / 0.  A value is read and written in its
// stored (little-endian) form with the helpers of include/le.h, so no
// reference needs any alignment.
#pragma once
#include <bit>
#include <cstdint>
#include <cstdio>

#include "include/tree.h"

static_assert(std::endian::native == std::endian::little,
              "constants in the value area and stored field bytes share one byte order");

// ---------------------------------------------------------------------------
// Limits.
constexpr int EVALSTACK = 500;   // evalchain stack entries reserved per statement (it grows beyond)
constexpr int STRBUFSIZ = 256;   // strop: one result value read as a pattern
constexpr int TABBUFSIZ = 512;   // tabop: one result value of a field list
constexpr int RVWORKSIZ = 512;   // readval: the text of one numeric field

// The marker "no value" (all bits set): an aggregate still accumulating,
// or the end of a result file.
inline void* noval() { return reinterpret_cast<void*>(~uintptr_t{0}); }
inline bool isnoval(const void* p) { return p == noval(); }

// ---------------------------------------------------------------------------
// Class routines (classops.cc, strop.cc, tabop.cc).  Each writes *res: a
// truth value for comparisons and AND / OR / NOT, a value of its class for
// arithmetic; an unknown operator code leaves *res untouched.  With style
// ST_TABLE the right operand is a table specification of a subquery.
void intop(void* l, void* r, int16_t ltype, int16_t op, int16_t style, void* res /*out*/);
void longop(void* l, void* r, int16_t ltype, int16_t op, int16_t style, void* res /*out*/);
void amtop(void* l, void* r, int16_t ltype, int16_t op, int16_t style, void* res /*out*/);
void fltop(void* l, void* r, int16_t ltype, int16_t op, int16_t style, void* res /*out*/);
void timeop(void* l, void* r, int16_t op, int16_t style, void* res /*out*/);
void strop(void* l, void* r, int16_t op, int16_t style, void* res /*out*/);
void tabop(void* l, void* r, int16_t op, int16_t style, void* res /*out*/);

// Carries out operator node n of operation class n->n_class on the operand
// references into n's value slot (the dispatch shared by the evaluators).
void classcall(node* n, void* l, void* r);

// ---------------------------------------------------------------------------
// Conversions (convval.cc).  Codes 1..10 of the typing rules; any other
// code leaves *dst unchanged.
void convval(const void* src, intptr_t code, void* dst /*out*/);
double todouble(const void* v, int16_t type);          // aggregate operand: AMOUNTs in hundredths
void fromdouble(double d, int16_t type, void* dst /*out*/);

// Aggregates (comival.cc): running state in the node itself.
void aggacc(node* n, double x);
double* aggfin(node* n);          // final value (count and accumulator reset); avg of none is 0
void aggreset(node* n, int level);
bool isagg(const node* n);        // AVERAGE, MINIMUM, MAXIMUM, SUM or COUNT

// ---------------------------------------------------------------------------
// Evaluators (evalexp.cc, comival.cc).
void* evalexp(node* n /*or null*/);
int16_t evalchain(node* first);
void* comival(node* n /*or null*/, char* row /*or null*/, int mode /*0, 1 or 2*/);

// The evaluation stack: emptied for every statement (exreset).
void evalreset();

// ---------------------------------------------------------------------------
// Carried values and result-file values (readval.cc).
// txtval: one carried field of an intermediate row; STRING gives the text.
void* txtval(char* text, int16_t type, void* dst /*out*/);
// readval: the next field of a result file (characters up to a TAB or a
// line end).  STRING: the text, NUL-terminated, into dst (at most dstsize
// - 1 characters kept).  noval() at the end of the stream, whose end state
// is then cleared.
void* readval(FILE* fp, void* dst /*out*/, int16_t type, int dstsize = TABBUFSIZ);
// The character that ended the last field readval read: '\t', '\n' or EOF.
extern int rvterm;
// A DATE field of a work file: a date text (two- or four-digit year), "*"
// for the null date, or a day number.
int16_t workdate(const char* text);
