// Changing stored data: deleting the current record of a record type
// (recdelete, with its chain surgery unlinkall / u_unlk), handing inserts
// and updates to the bulk loader (tbload), and the transaction log.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct fieldref;

// ---- Delete -----------------------------------------------------------------
// Results of recdelete; every other outcome ends the run.
constexpr int16_t DEL_DONE = 0;     // deleted, or already deleted (nothing changed)
constexpr int16_t DEL_OWNER = -1;   // owner of a non-empty member chain
constexpr int16_t DEL_PROT = -2;    // a field of the record type is protected
constexpr int16_t DEL_LOCKED = -3;  // the record-type lock was refused

// Delete the current record of rt: its index entries, its hash slot, its
// place in every member chain, then onto the free chain and into the log.
int16_t recdelete(int16_t rt);
// Remove the current record of rt from every chain in which it is a member.
void unlinkall(int16_t rt);
// Remove the current record of the record type of field f (a member) from
// the chain of its owner of type o.
void u_unlk(int16_t o, int16_t f);

// ---- The bulk loader ----------------------------------------------------------
constexpr int TB_KINDINS = 1;  // operation kind: insert
constexpr int TB_KINDUPD = 2;  // operation kind: update

// The statement loop's entry: the kind is the loop's operation kind, the
// field list the column list, the set list or every field.
int tbload(int16_t rt, const char* datafile, fieldref* cols /*or null*/,
           fieldref* colsend /*or null*/);
// The work of tbload: flds are the field numbers of the field list in
// their order (empty: every non-combined field of rt), sep the output
// separator.  Returns the result of removing the field-list file.
int tbloadrun(int16_t rt, const char* datafile, const std::vector<int16_t>& flds, int kind,
              char sep);
// The argument vector of the loader for one run (what tbloadrun starts).
std::vector<std::string> tbargv(int kind, char sep, const std::string& dbarg,
                                const std::string& rtname, const std::string& datafile,
                                const std::string& listfile);
// Test seam: runs the loader's argument vector and waits (null: spawnw).
extern int (*tbspawn)(char* const argv[]);

// ---- Transaction log --------------------------------------------------------------
// kaldo.conf: 146 bytes, read and rewritten whole at offset 0.
//   0   word     state     1 logging on; else off (-1 once the log was full)
//   2   word     kind      0 log file appended to, 1 device, 2 tape pipe
//   4   word     -         kept as stored
//   6   41       logname   log file or device, zero-terminated
//   47  83       errdev    error device for warnings and failures
//   130 long     capacity  log size in 512-byte blocks
//   134 long     logpos    bytes written so far (kinds 1 and 2)
//   138 4 words  warned    per level 1 (100 %), 2 (90), 3 (80), 4 (50)
constexpr int TXCONFSIZE = 146;
constexpr int TXC_STATE = 0, TXC_KIND = 2, TXC_LOGNAME = 6, TXC_ERRDEV = 47,
              TXC_CAPACITY = 130, TXC_LOGPOS = 134, TXC_WARNED = 138;
constexpr int TXLOGNAMELEN = 41;
constexpr int TXERRDEVLEN = 83;
constexpr int TXLEVELS = 4;
constexpr const char* TXCONFNAME = "kaldo.conf";
constexpr const char* TXPIPENAME = "tape.pipe";
constexpr int TXK_FILE = 0, TXK_DEVICE = 1, TXK_PIPE = 2;

// Log record: at most 1080 bytes, length even, integers little-endian.
//   0  long  process id        4  long  group (-1 none)   8  long  length
//   12 long  check (xor)       16 long  record kind        20 long  end flag
//   24 long  0                 28 8     user (UUID)        36 long  time
//   40 long  0                 44 long  0                  48 long  record type
//   52 long  record number     56 ...   message text, zero-ended
constexpr int TXRECMAX = 1080;
constexpr int TXHEAD = 56;
constexpr int TXR_PID = 0, TXR_GROUP = 4, TXR_LEN = 8, TXR_CHECK = 12, TXR_KIND = 16,
              TXR_ENDF = 20, TXR_USER = 28, TXR_TIME = 36, TXR_RT = 48, TXR_REC = 52;
constexpr int32_t TXK_BEGIN = 0, TXK_END = -1, TXK_DELETED = 3, TXK_MESSAGE = 4;
// Kinds written by the bulk loader for each record it changed.
constexpr int32_t TXK_INSERTED = 1, TXK_UPDATED = 2;
constexpr int TXUSERLEN = 8;

int txactive();  // 0 logging on, 1 off
int txbegin();   // 0; -1 off; -2 a current group was forced to end; -3 write failed
int txend();     // 0; -1 off; -2 no group current; -3 write failed
int txnote(const char* text);
void txdelrec(int16_t rt);
// A record of kind `kind` for record r of rt (the loader's changes).
void txrecord(int32_t kind, int16_t rt, int32_t r);
void txreport();
void dbmark();

// The check value of a record of len bytes (its check field taken as 0).
int32_t txcheck(const unsigned char* rec, int len);
// The database the log belongs to (the loader names its own); null or ""
// means the one dbopen opened (file.db through DBNAME).
void txsetdb(const char* name);
// Forget the run state (tests and tools that run several times in-process).
void txreset();
