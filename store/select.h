// Record selection: usel picks one access path per call (hash key, member
// chain, B-tree index or sequential scan) and tests each candidate record
// with uqual; sequential access, member-chain cursors, the merging of
// comparisons into ranges, and the record-set files of query execution.
//
// Record-set file (bytes):
//   0   8       not read by this program
//   8   bitmap  record r is bit 7 - (r % 8) of byte 8 + r / 8
// read and written in blocks of RSBLOCK bytes: record r lies in block
// (r + 64) / 1024.
//
// An access path never changes the result: every path visits at least the
// records that uqual would pass (the index and key paths include the
// records whose STRING data matches a pattern only through the low seven
// bits of its first byte), and uqual tests every argument on each of them.
#pragma once
#include <cstdint>

#include "store/sarg.h"

// ---- Limits --------------------------------------------------------------
constexpr int NCHAIN = 50;       // member-chain cursors open at once
constexpr int RSBLOCK = 128;     // record-set file block
constexpr int RSHEAD = 8;        // leading bytes of a record-set file
constexpr int NKEYVAR = 4;       // STRING key parts whose first-byte variants
                                 // a key or link lookup tries (2^4 lookups)
static_assert(RSBLOCK * 8 == 1024, "a block holds the bits of 1024 records");

// ---- Selection -------------------------------------------------------------
// The caller's per-record function: called with the record current.
using perrecfn = void (*)();

// 0 done; -1 no live records (nothing examined); -7 interrupted (the
// counter is then 0).  selected receives the number of records that passed.
int16_t usel(int16_t rt, const sarg* args, int32_t* selected /*out*/, perrecfn perrec);
// 1 when the current record of rt passes every argument (and the per-record
// function of the running usel, when one is installed, has been called), 0
// otherwise.  fromfile 1 reads fields with gfield, 0 with bgfield.
int16_t uqual(int16_t rt, const sarg* args, int16_t fromfile);
int32_t getnrec(int16_t rt);  // nlive after re-reading the header; -1 bad rt
// Modes of seqacc and bseqacc.
constexpr int16_t SQ_FIRST = 1, SQ_NEXT = 2, SQ_PREV = 4, SQ_LAST = 5;
int16_t seqacc(int16_t rt, int16_t mode);  // 0 current, -1 none (restored)

// State kept across calls.
extern int16_t usedarg;    // argument satisfied by the link path, -1 none
extern int16_t noseqscan;  // set by the caller before probing; see usel
// The interruptible flag: 0 or 1 (-1 refuses anything else).  While it is
// 1, usel polls intrflag between records and answers -7 when it is set,
// leaving intrflag set for the caller's own unwind.
int16_t setintrsel(int16_t on);
int16_t intrsel();
// True when the running selection is interruptible and Ctrl-C was pressed:
// every path polls it between records.
bool selintr();
// Which method the last usel ran, and the records it examined (every
// record handed to uqual); tests and the driver's tests read them.
enum selmethod : int16_t {
  SM_NONE = 0,    // nothing ran (no live records, or nothing can pass)
  SM_KEY = 1,     // primary key by hashing
  SM_LINK = 2,    // a member chain
  SM_INDEX = 3,   // a B-tree index
  SM_SCAN = 4,    // sequential scan
  SM_NOSCAN = 5,  // only a scan was possible and noseqscan forbade it
};
extern int16_t selmethod;
extern int64_t selexamined;   // records examined, summed over every usel
extern int64_t selcalls;      // usel calls

// ---- Member chains -------------------------------------------------------------
constexpr int32_t CH_BEFORE = -3;  // cursor before the first member
constexpr int32_t CH_AFTER = -2;   // cursor after the last member
int16_t chnopen(int16_t ofield, int16_t mfield, int16_t dir /*1 forward*/);
int16_t chnnext(int16_t ofield, int16_t mfield);  // 0 member current, -2 end, -1 no walk
int16_t chnclose(int16_t ofield, int16_t mfield); // 0, -1 no walk

// ---- Search arguments ----------------------------------------------------------
int16_t sargop(int16_t code);  // 1 when a search argument may carry code
// 1 when op with value (a buffer of the field's storage width, which the
// call may take over as the range's upper bound) was merged into arg.
int16_t sargmerge(sarg* arg /*in-out*/, int16_t op, void* value /*in-out*/);
// Assemble combined field f from equalities in args into buf (zeroed
// first, fieldsize(f) bytes): 1 assembled, 2 every part null, 0 a part is
// not given by a plain equality.
int16_t combkey(int16_t f, const sarg* args, void* buf /*out*/);

// ---- Record sets -----------------------------------------------------------------
struct rset {
  int rs_fd = -1;                 // handle of the set file
  unsigned char* rs_buf = nullptr;  // RSBLOCK bytes
  int32_t rs_blk = -1;            // block in the buffer, -1 none
  int16_t rs_dirty = 0;           // the buffer differs from the file
  int32_t rs_pos = 0;             // iteration position: a record number
  int16_t rs_rt = 0;              // record type of the set
};
void rsmark(rset* set, int32_t r, int16_t on);
int16_t rsflush(rset* set);  // 0 (a block that cannot be written ends the run)
// Reads and writes of set files: a work file that cannot be read or written
// ends the run with a fatal report, so that a query never answers from a
// set it could not keep.  rsread returns the bytes read (short at the end).
int64_t rsread(int fd, void* buf, int64_t n, int64_t off);
void rswrite(int fd, const void* buf, int64_t n, int64_t off);
int16_t rsfirst(rset* set);  // 1 the next member current, -1 at the end
int16_t rsnext(rset* set);
void rsclose(int* handle /*in-out: -1 afterwards*/);
