// The bulk loader TBLOAD: its command line, the dictionary as the loader
// reads it from file.db, the conversion of text values into storage form,
// and the insert and update of one row (record, hash slot, member chains,
// record-type header).  One state record, tbctx, holds a whole run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "include/dict.h"
#include "tools/tbload/bcache.h"
#include "tools/tbload/btload.h"

// Exit statuses.
constexpr int TB_ALLDONE = 0;  // every row applied
constexpr int TB_SOMEREF = 1;  // some rows refused
constexpr int TB_FAILED = 2;   // usage or database error

constexpr int LINKAREA = 6;  // words of an owner or member area

enum tbmode { TB_INSERT, TB_UPDATE };

// The command line: TBLOAD -n|-U [-sX] DB RECORD DATAFILE FIELDLIST LOGTEXT...
struct tbargs {
  tbmode mode = TB_INSERT;
  char sep = '|';
  std::string db, rtname, datafile, fieldlist, logtext;
};
extern const char* const TBUSAGE;
// 0, or -1 with msg set (a usage error).
int tbparse(int argc, const char* const* argv, tbargs& a /*out*/, std::string& msg /*out*/);

// The dictionary of an open database, validated as it was read.
struct tbdict {
  int16_t nrec = 0, nfld = 0, nlink = 0;
  int32_t htlstrt = 0, htlend = 0, hslots = 0;
  int32_t volbase[NVOL] = {};
  std::vector<int16_t> keyfld, reclen, lnkfirst;  // as stored
  std::vector<lnkent> lnktab;
  std::vector<fldent> fldtab;
  std::vector<int16_t> fsize;          // storage width per field
  std::vector<std::string> fldname;    // trimmed 44-byte names
  std::vector<std::string> rtname;     // from the name pool
  std::vector<rthdr> hdr;              // record-type headers, kept current
};
// Read and check the dictionary and every record-type header; 0, or -1 with
// msg saying what is wrong.
int dictload(bcache& bc, tbdict& d /*out*/, std::string& msg /*out*/);
int16_t tbwidth(int16_t typ, int16_t len);  // storage width, -1 for an unknown code
void hdrdecode(rthdr& h /*out*/, const unsigned char* img /*66 bytes*/);
void hdrencode(const rthdr& h, unsigned char* img /*out, 66 bytes*/);

// The field list: names separated by sep, ended by one more sep.  Fields
// are resolved among the non-combined fields of rt; 0, or -1 with msg.
int fldlist(const std::string& text, char sep, const tbdict& d, int16_t rt,
            std::vector<int16_t>& flds /*out*/, std::string& msg /*out*/);

// One row split at the separator: (start, length) of every value; a single
// trailing separator ends the last value instead of starting a new one.
struct piece { size_t p_at, p_len; };
void splitrow(const char* line, size_t n, char sep, std::vector<piece>& out /*out*/);

// Converting a text value to the storage form of a field.
constexpr int CV_OK = 0;
constexpr int CV_BAD = -1;    // does not parse
constexpr int CV_RANGE = -2;  // outside the field's range
constexpr int CV_LONG = -3;   // a string longer than the field
int cvtval(const char* text, size_t n, int16_t typ, int16_t width,
           unsigned char* out /*out, width bytes*/);

// An index of the record type loaded: where its key parts lie in a record.
constexpr int TBMAXPART = 8;  // key parts of one index
struct tbindex {
  int16_t ix_id = 0;
  bool ix_unique = false;               // duplicate keys refused
  int ix_nparts = 0;
  int16_t ix_off[TBMAXPART] = {};       // word offset of each part
  int16_t ix_width[TBMAXPART] = {};     // storage width of each part
  bool ix_fast = false;                 // entries added by the loader itself
  blindex ix_bl;                        // (its insertion state)
  // For prefetching: where its one key part lies in the field list (-1
  // not listed or not one part; unknown until ix_hintset), and per hash
  // of a key value the leaf its last entry went to (0 none) and the node
  // above that leaf.
  bool ix_hintset = false;
  int ix_hintpos = -1;
  std::vector<int32_t> ix_leaf, ix_leafup;
};
constexpr int32_t TBLEAFMEMO = 8192;  // leaves remembered per index (a power of two)
// The place in an index's leaf memo of a key part's storage bytes.
int32_t tbleafslot(const unsigned char* v, int16_t width);

// What the loader will look up for a row to come: the hash slots of its
// key and of its references (for prefetching only).
constexpr int TBHINTS = 4;      // slots noted per row
constexpr int TBHINTRING = 8;   // rows noted at once
constexpr int TBHINTVALS = 8;   // values of a row kept converted
constexpr int TBHINTNODES = 8;  // index nodes noted per row
struct tbhint {
  int64_t h_line = -1;          // the row's number
  // The row's text as hinted, split (h_split until the row takes the
  // pieces), and the values converted on the way, by place in the field
  // list, which the row takes instead of converting them again.
  const char* h_text = nullptr;
  size_t h_len = 0;
  bool h_split = false;
  std::vector<piece> h_pieces;
  int h_nv = 0;
  int h_vpos[TBHINTVALS] = {};
  unsigned char h_val[TBHINTVALS][MAXKEYLEN + 1] = {};
  int h_n = 0;
  int16_t h_rt[TBHINTS] = {};
  int16_t h_link[TBHINTS] = {};  // the link of a reference, 0 for the key
  int64_t h_at[TBHINTS] = {};    // found on the way: the owner record's offset, -1
  int64_t h_mem[TBHINTS] = {};   // and its last member's member area, -1
  int32_t h_slot[TBHINTS] = {};
  // Index nodes its entries are likely to go through (the leaf its key's
  // last entry went to and the node above), in the index files h_nfi.
  int h_nn = 0;
  int h_nfi[TBHINTNODES] = {};
  int32_t h_node[TBHINTNODES] = {};
};

// A whole run.
struct tbctx {
  tbdict d;
  bcache bc;
  int16_t rt = 0;                // record type loaded
  char sep = '|';                // value separator
  std::vector<int16_t> flds;     // field list
  int64_t hknown = 0;            // empty hash slots counted below hscan
  int64_t hscan = 0;             // slots counted so far (from slot 0)
  std::vector<int16_t> mlinks;   // links in which rt is the member
  std::vector<int16_t> olinks;   // links in which rt is the owner
  std::vector<unsigned char> nullrec;  // a record of rt with every field null
  std::vector<piece> pieces;     // the row being loaded
  std::string dberr;             // what a database error (-1 below) was
  std::vector<tbindex> idx;      // indexes holding a field of rt
  std::vector<char> ixmoved;     // per index: the row changes its key
  std::vector<unsigned char> rowimg;  // the record an insert builds
  std::vector<int32_t> rowowners;     // its owners, per member link
  int hkeypos = -1;              // where the key lies in the field list, -1 not listed
  std::vector<int> hrefpos;      // per member link: where its reference lies, -1
  tbhint hints[TBHINTRING];
  // The number under which the row being inserted was hinted (-1: none):
  // its hint, when it was made from the same text, gives the row's pieces
  // and converted values.
  int64_t rowline = -1;
};

// Results of loading one row.
constexpr int ROW_DONE = 0;
constexpr int ROW_REFUSED = 1;  // reason set, nothing of the row written
constexpr int ROW_DBERR = -1;   // ctx.dberr set; the run ends

// Prepare the run for ctx.rt once the dictionary and field list are read:
// its links (each owner must have a key as wide as the reference) and the
// null record; 0, or -1 with ctx.dberr.
int tbprep(tbctx& ctx);
// Count empty hash slots on from ctx.hscan until `need` are known or the
// table ends (so that a small load does not read the whole table); sets
// `enough`.  0, or -1 with ctx.dberr.
int hensure(tbctx& ctx, int64_t need, bool& enough /*out*/);
int insrow(tbctx& ctx, const char* line, size_t n, std::string& reason /*out*/);
// Prefetching for inserts, which changes nothing: inshint is given a row
// to come (row number line) and brings the cache's bookkeeping of the hash
// slots it will probe and of the index nodes it is likely to reach towards
// the processor; insfollow, on the rows after it, takes the next step for
// that row each time: the slots and the nodes themselves (step 1), the
// bookkeeping of the owner records they name (step 2), the
// owner records (step 3), the bookkeeping of the owners' last members,
// to which the new record is chained (step 4), and those members' link
// areas (step 5), so that no step waits for memory.
constexpr int TBFOLLOWSTEPS = 5;
void inshint(tbctx& ctx, const char* text, size_t n, int64_t line);
void insfollow(tbctx& ctx, int64_t line, int step);
int updrow(tbctx& ctx, const char* line, size_t n, std::string& reason /*out*/);

// A whole run, given the command line; returns the exit status.
int tbmain(int argc, const char* const* argv);
