// Index-based access paths of record selection: choosing an index for a
// list of search arguments (bestbt), selecting through it (uidxsrch), and
// the buffered twins of sequential access and of following a field
// (bseqacc, bfaccess).
#pragma once
#include <cstdint>

#include "include/btstatus.h"
#include "store/sarg.h"

constexpr int NCANDPOS = 10;  // argument positions of a candidate (8 parts, the end mark)
constexpr int NCAND = 20;     // candidates bestbt keeps while choosing; more are ignored

// Index candidate: the index, whether more than one record can match, and
// for key part k the position of the argument that supplies it (-1 ends).
struct btcand {
  btid bc_id = 0;
  int16_t bc_notuniq = 1;  // 0: a full match of a unique index
  int16_t bc_argpos[NCANDPOS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// The best candidate for args, or null; the caller releases it.
btcand* bestbt(const sarg* args);
void btrelcand(btcand* c);
// Selects through the candidate's index: each record that passes uqual adds
// 1 to *count.  Returns the result of closing the cursor (0).
int uidxsrch(const sarg* args, btcand* c, int32_t* count /*in-out*/);
// True while a selection holds a cursor on id, or every cursor is taken:
// a nested selection then takes another path.
bool idxbusy(btid id);

int16_t bseqacc(int16_t rt, int16_t mode);  // as seqacc, through the read-ahead window
int16_t bfaccess(int16_t t, int16_t f);     // as faccess, through the read-ahead window
