// Result rows: the output line buffer and its used length, the text of
// every value type (putval), writing a line (fline), headings and
// pagination (prhead, pagestep), all fields of a record (putrec) and the
// copying of sorted rows (copysorted).  The line and heading buffers
// themselves are the work areas `outline` and `headline` of
// loop/workarea.h, SQLPBUFSIZ bytes each.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "include/tree.h"
#include "loop/workarea.h"  // outline, headline, sqlpbufsiz

// Value texts by type: width of the text and the positions a value takes
// (its width and the TAB after it).
constexpr int AMTTEXT = 15;     // "%12ld.%.2ld"
constexpr int DATETEXT = 8;     // fmtdate
constexpr int DATE4TEXT = 10;   // a date with a four-digit year
constexpr int VALTEXTMAX = 400; // longest text of a number ("%15.5f" of the largest double)
int16_t taken(int16_t type, int16_t len);  // positions taken, 0 for an unknown type

// Row forms: what a row is for decides how some values are written.
//   RF_SHOW    rows for the user (outfp): the texts of the table above, at
//              their positions, packed when pagelines is 0.
//   RF_INTER   intermediate rows: at their positions whatever pagelines
//              says; a DATE as its day number ("%8d"), so no year is lost.
//   RF_RESULT  rows of a subquery's result file: packed, every TAB kept,
//              a DATE as its day number, doubles with all their digits, a
//              STRING up to its NUL (a null string is an empty field).
//   RF_LOAD    rows for the bulk loader: packed, a DATE with a four-digit
//              year; otherwise as RF_SHOW.
constexpr int16_t RF_SHOW = 0;
constexpr int16_t RF_INTER = 1;
constexpr int16_t RF_RESULT = 2;
constexpr int16_t RF_LOAD = 3;
extern int16_t rowform;  // set by whoever builds a row, before its first value
// The form of q's rows: RF_INTER when they go to its intermediate file,
// RF_RESULT for a subquery, RF_LOAD for the top query of an insert from a
// query, else RF_SHOW.
int16_t formof(const query* q, bool tointer);

// Used length of the output line (the position after the last value).
extern int16_t outlen;
// Bytes of the output line from its start that putval or fline may have
// set since it was last cleared (lineclear refills only those with TABs).
extern int16_t outdirty;
// Counts the statements (the per-statement reset): what is worked out
// from the dictionary for the rows of one statement is kept for it alone.
extern uint32_t stmtgen;
// Lines on the current page, the three heading lines included.
extern int32_t pageline;
// Next entry of the column-width list for putrec, from the row's start.
extern int16_t colnext;

// Places the value at pos (or at outlen when packed) and returns the
// position after it.  len: the length of a STRING.  Nothing is written
// beyond the line buffer's last position but one.
int16_t putval(const void* v, int16_t pos, int16_t type, int16_t len);
void fline(FILE* fp);
void prhead(FILE* fp);
// The bytes prhead writes: a blank line, the heading, its dashes.
void headtext(std::string& out /*appended*/);
// The pagination rule before a row of the top query on fp.
void pagestep(FILE* fp);
// All fields of table t's current record from pos; the position after them.
int16_t putrec(tabent* t, int16_t pos);
// The carried values of a tree at their line offsets (intermediate rows).
void putcarried(node* n);
// The declared length of a STRING-valued node (field or constant), else 0.
int16_t strlength(const node* n);
// A group-by or order-by field of its table's current record at its row
// position, a DATE as an INTEGER day number.
void putsortfld(fieldref* f);
void copysorted(query* q);
// Empties the line buffer: all TABs, used length 0.
void lineclear();

// Date texts for files read back (fmtdate's form keeps two digits of the
// year): a four-digit year where the year needs it.  Returns the length.
int fmtdate4(int16_t dn, char out[DATE4TEXT + 1] /*out, NUL-terminated*/);
