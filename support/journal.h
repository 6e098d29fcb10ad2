// The rollback journal: a unit of change (one statement, one loader run)
// is all or nothing.  Before the first write to a 512-byte block of a
// journaled file in the unit (the database file, field.idx and the
// bt%.3d.idx files beside it), the block's old content goes to
// "<database>-journal"; the journal is synced before the block is
// overwritten; the unit ends with the files synced and the journal removed.
// The unit's writes are held in memory and reach the files in groups (when
// JHELDMAX blocks are held, at a sync of a journaled file, at the end), so
// that a group costs one sync of the journal however its writes fall; the
// old blocks go to the journal as they gather, unsynced until the group.
// A journal found at open is rolled back (jrecover) before anything reads.
//
// Journal file (all integers little-endian):
//   header, 24 bytes:
//     0   8  magic "KALDOJNL"
//     8   4  version (2; a version 1 journal, which has no 'Z' records,
//            is rolled back as well)
//     12  4  nonce: seeds every checksum of this journal
//     16  4  reserved (0)
//     20  4  checksum of bytes 0..19
//   then records, each:
//     0   1  kind: 'F' a file (value: its size at the start of the unit,
//            -1 when the unit created it; payload: its name in the
//            database's directory), 'B' a block (value: block number;
//            payload: its old bytes, at most 512, fewer at the old end),
//            'Z' blocks whose old bytes were all zeros (value: the first
//            block's number; payload: 4 bytes, the number of blocks, from
//            1; each block's bytes up to the old end)
//     1   1  0
//     2   2  file number (order of the 'F' records, from 0)
//     4   8  value
//     12  2  payload length
//     14  n  payload
//     14+n 4 checksum of bytes 0..13+n, seeded by the nonce
//
// Invariants:
//  1. A block record reaches the disk (journal synced) before the block is
//     overwritten; a file's 'F' record before the file is first written.
//  2. Only the first record of a block ('B', or a 'Z' covering it), and the
//     first 'F' of a file, count at rollback: later ones were taken after
//     the block had changed.
//  3. A record failing its checksum ends the journal: what lies behind it
//     was never synced, so the blocks it would protect were never written.
//  4. A journal shorter than its header, or with a bad header, protects
//     nothing (no block was written before the header was synced).
#pragma once
#include <cstdint>
#include <string>

constexpr int JBLOCK = 512;             // the unit of journaling
constexpr int JHDRSIZE = 24;            // header bytes
constexpr int JRECHEAD = 14;            // record bytes before the payload
constexpr int JMAXNAME = 255;           // longest file name in an 'F' record
constexpr const char* JSUFFIX = "-journal";
// Test setting: the number of blocks held before a group is written
// (default 106496, 52 MB), so that crash tests meet units of many groups.
constexpr const char* JHELDENV = "KALDO_JHELD";

// Results of jrecover.
constexpr int JR_NONE = 0;       // no journal
constexpr int JR_ROLLEDBACK = 1; // a journal was rolled back
constexpr int JR_DISCARDED = 2;  // a journal without a whole header was removed
constexpr int JR_FAILED = -1;    // rollback failed: the journal is left in place

// The journal's name for the database at dbpath.
std::string jname(const std::string& dbpath);

// Begin a unit for the database at dbpath (nested calls count).  0, or -1
// when the directory cannot be read.
int jbegin(const char* dbpath);
// End the unit: the files synced, the journal removed, the directory
// synced.  0; -1 (errno set): the unit is not complete and its journal
// stays for the next recovery (a unit whose journal could not be written
// is rolled back here); 1: complete, but the removal of the journal was not
// synced.  Callers treat both failures as fatal: a failed sync is never
// retried as if it had succeeded.
int jend();
// Abandon the unit: every block written back as it was, the files cut to
// their old sizes, the journal removed.  0, or -1 (journal left in place).
int jrollback();
bool jactive();
// The number of the open unit in this process (from 1), 0 when none: a
// cache of the files' content taken inside a unit (whose writer holds the
// database's exclusive lock throughout) stays good while it is unchanged.
int64_t junit();
// A count of the changes (writes, cuts) made in the open unit to the
// journaled file behind fd, through any descriptor; -1 when no unit is
// open or fd is not a journaled file.
int64_t jstamp(int fd);
// For the rest of the open unit, short reads of journaled files (a block
// or two) bring their blocks into the unit's pool, so that reading them
// again, and writing them, costs no read of the file: for a unit whose
// reads come back as writes (a delete).  A program keeping its own blocks
// (a loader) does without.
void jkeepreads();

// Roll back a journal left beside dbpath by a process that died in a
// unit.  The caller holds the database's exclusive lock.  JR_* result;
// why (optional) gets a one-line reason on JR_FAILED.
int jrecover(const char* dbpath, std::string* why = nullptr);
// Whether a journal is present beside dbpath.
bool jpresent(const char* dbpath);

// Counters of the current or last unit (tests, measurements).
struct jstats {
  int64_t js_blocks = 0;  // block records written
  int64_t js_syncs = 0;   // syncs of the journal
  int64_t js_bytes = 0;   // journal bytes
};
jstats jcounters();
