// The data dictionary loaded from the head of file.db by dbopen, shared
// read-only by every subsystem (the protection words are written by access
// control, the record-access state and header cache by record I/O).
//
// File layout of the fixed header (offsets in bytes, integers little-endian):
//   0   word   dbtag      tag handed to the lock hooks; high bit: logged
//   2   word   nrec       record types
//   4   word   nfld       fields over all record types
//   6   word   nlink      links
//   8   long   HTLSTRT    word address of hash slot 0
//   12  long   HTLEND     word address one past the last slot
//   16  long   hslots     slots (divisor of the hash)
//   20  long   -          kept as stored
//   24  32     dbstat     status block, re-read and rewritten with headers
//   56  320    voltab     8 volume entries of 40 bytes; long at +32: base
//   376 66*nrec           record-type headers (record I/O)
//   then keyfld[nrec+1], reclen[nrec+1], lnkfirst[nrec+2] (words),
//        lnktab[nlink+1] and fldtab[nfld+1] (6 words each), name section.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int HDRSIZE = 376;     // fixed header bytes
constexpr int RTHDRSIZE = 66;    // one record-type header
constexpr int VOLENTSIZE = 40;   // one volume-table entry
constexpr int NVOL = 8;          // volume table entries
constexpr int NEXTENT = 10;      // extents per record type
constexpr int FLDNAMELEN = 44;   // stored field name
constexpr int RTTEXTLEN = 16;    // stored record-type text
constexpr int BLOCKWORDS = 256;  // allocation block: 256 words, 512 bytes

// Field entry: 6 words.
struct fldent {
  int16_t f_rt;     // record type
  int16_t f_off;    // word offset in the record, 1-based
  int16_t f_len;    // declared length (characters / display width)
  int16_t f_typ;    // type code
  int16_t f_link;   // link for which this is the referencing field, 0 none
  int16_t f_spare;  // kept as stored
};

// Link entry: 6 words.
struct lnkent {
  int16_t l_owner;   // owner record type
  int16_t l_ownfld;  // the owner's field the member refers to
  int16_t l_memfld;  // the member's referencing field
  int16_t l_spare;   // kept as stored
  int16_t l_ownoff;  // word offset of the owner area in an owner record
  int16_t l_memoff;  // word offset of the member area in a member record
};

// Record-type header, 66 bytes at 376 + 66 * (rt - 1).
//   0 long nextrec, 4 long nlive, 8 long perext, 12 long freehead,
//   16 10 longs extent (blocks of 256 words from the volume base),
//   56 10 bytes extvol (signed volume numbers).
struct rthdr {
  int32_t nextrec;
  int32_t nlive;
  int32_t perext;
  int32_t freehead;
  int32_t extent[NEXTENT];
  int8_t extvol[NEXTENT];
};
void rthdr_get(rthdr& h, const unsigned char* img /*66 bytes*/);
void rthdr_put(const rthdr& h, unsigned char* img /*out, 66 bytes*/);

struct fldpair { int16_t first, last; };

constexpr int MAXRT = 255;       // record-type numbers are one byte in a hash slot
constexpr int MAXRECLEN = 3841;  // words: the bsetloc window must hold a record
                                 // behind its offset in the first block (8192 - 510 bytes)
constexpr int MAXKEYLEN = 260;   // bytes: header and key fit the 264-byte key image
static_assert(2 * ((MAXKEYLEN + 1) / 2 + 2) <= 264, "header and key fit the key image of ukeyacc");

// Dictionary counts and header fields.
extern int16_t dbtag, nrec, nfld, nlink;
extern int32_t HTLSTRT, HTLEND, hslots;
extern unsigned char dbhdr[HDRSIZE];  // the fixed header as read
extern int32_t volbase[NVOL];         // voltab bases in blocks

// Tables, entry 0 stored but unused.
extern std::vector<int16_t> keyfld;    // nrec + 1
extern std::vector<int16_t> reclen;    // nrec + 1
extern std::vector<int16_t> lnkfirst;  // nrec + 2
extern std::vector<lnkent> lnktab;     // nlink + 1
extern std::vector<fldent> fldtab;     // nfld + 1
extern std::vector<fldpair> fldrange;  // nrec + 1
extern std::vector<std::string> rtnames;  // nrec + 1, loaded with table bit 4
extern std::vector<std::string> fldstrs;   // nfld + 1, table bit 1
extern std::vector<std::string> fldnames;  // nfld + 1, table bit 2 (trimmed)
extern std::vector<std::string> rttexts;   // nrec + 1, table bit 8 (trimmed)

// Protection words (access control sets them).
extern std::vector<int16_t> rdlock, wrlock;  // nfld + 1
extern std::vector<int16_t> rtprot;          // nrec + 1

// Record-access state (record I/O owns it).
extern std::vector<int32_t> curec;     // nrec + 1
extern std::vector<int32_t> physaddr;  // nrec + 1, 0: not computed
extern std::vector<int16_t> physvol;   // nrec + 1
extern std::vector<int16_t> hdrslot;   // nrec + 1, -1: not cached

extern int dbfd;  // handle of the open database file, 0 while closed
// One handle per volume.  Every volume lives in the database file itself,
// at its voltab base, so every entry is dbfd while the database is open.
extern int volfd[NVOL];

// Table bits of dbopen.
constexpr int DB_FLDSTR = 1, DB_FLDNAMES = 2, DB_RTNAMES = 4, DB_RTTEXT = 8;

// Makes sure the database is open and its dictionary loaded (every entry
// point of the record store calls it first); loads the requested name
// tables that were never loaded.  A failure ends the run (dbherr).
void dbopen(const char* name, int tables);
// Storage width of field f (f is not validated); *bad (when given) is set
// to -1 for an unknown type code, else 0.
int16_t fieldsize(int16_t f, int16_t* bad = nullptr);
int16_t keylen(int16_t rt);
const char* typname(int16_t typ);
void chkrt(int16_t rt, const char* op);  // uerror "%s (invalid record type number)"
