// Index maintenance for one changed record: the affected-index list of a
// record type (btcntlst, btaddfld, btlist, btfreelst), one entry removed
// from or added to one index (btda), and the removal or addition of a
// record's entries in every index of its record type with backout of the
// indexes already done when one fails (dobtda).  Delete calls them in
// that order; the bulk loader uses btda with the values of its records.
#pragma once
#include <cstdint>

#include "include/btstatus.h"

constexpr int BTDA_REMOVE = 1;  // dobtda / btda operation: remove the entry
constexpr int BTDA_ADD = 0;     // any other value adds it
constexpr int BTVALREFS = 9;    // value references per index: 8 parts and a null

// Prepare an empty affected-index list for rt.  1, or 0 when the list
// cannot be allocated; *size receives rt's index count (0: no index, and
// nothing more is to be done).
int btcntlst(int16_t rt, int* size /*out*/);
// Append the IDs of the indexes containing field fld that are not yet on
// the list; a field that is not indexed adds nothing.  The list never
// holds more than the count btcntlst gave.
void btaddfld(int16_t fld);
// The list, ended by -1; *count receives its length.
const btid* btlist(int* count /*out*/);
void btfreelst();

// Remove (op BTDA_REMOVE) or add (any other op) the entry of the current
// record of rt in every index of the list.  0; -107 memory (*failid -1
// when the copy area itself could not be had); -112 a backout failed; or
// the status of the failing index operation, *failid its index.
int dobtda(int16_t rt, btid* failid /*out*/, int op);
// One entry of index id: make it current, remove or add, end the
// operation.  0 or an index status code.
int btda(btid id, const void* const* vals, int32_t recaddr, int op);
