// kaldo export: the database written out as an SQL script for sqlite3 or
// PostgreSQL, or as one CSV file per record type.  The tables model
// (columns, keys, links, indexes) built from the dictionary, the value
// forms of each output, and the output sink shared by the writers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/progress.h"

int kaldo_export(int argc, char** argv);

constexpr size_t EXOUTBUF = 1 << 20;     // output bytes gathered before a write
constexpr int64_t EXREADBYTES = 1 << 20; // record bytes read from the file at once
constexpr int EXINSROWS = 500;           // rows of one multi-row INSERT (sqlite3)
constexpr size_t EXPWLINE = 128;         // password line kept by --unlock

enum exformat { EX_SQLITE, EX_POSTGRES, EX_CSV };
enum excharset { CS_CP437, CS_LATIN1, CS_UTF8 };  // bytes 128-255 of STRING values

// One exported column: a stored (non-combined) field.
struct excol {
  int16_t c_fld;      // field number
  std::string c_name; // field name as stored (trimmed)
  int16_t c_typ;      // type code
  int16_t c_len;      // declared length
  int16_t c_boff;     // byte offset in the record
  int16_t c_size;     // storage bytes
  int16_t c_link;     // link whose referencing field covers it, 0 none
};

struct exfkey {
  int16_t k_link;                 // the link
  std::vector<int> k_cols;        // member columns (indexes into t_cols)
  int16_t k_owner;                // owner record type
  std::vector<std::string> k_ref; // the owner's key columns
};

struct exindex {
  int16_t x_id;                       // index ID (bt%.3d.idx)
  bool x_unique;                      // no duplicate keys
  std::vector<std::pair<int, bool>> x_parts;  // (column, ascending)
};

struct extable {
  int16_t t_rt;                 // record type
  std::string t_name;           // record-type name
  std::vector<excol> t_cols;    // in field-number order
  std::vector<int> t_key;       // primary key columns, empty: none
  std::vector<exfkey> t_fkeys;
  std::vector<exindex> t_idx;
  std::vector<int16_t> t_unlinked;  // links whose member area says "no owner":
                                    // member area word offsets, one per link
  std::vector<std::vector<int>> t_nullcols;  // per entry of t_unlinked: columns made NULL
};

// Everything the writers need to know about one run.
struct exopts {
  exformat o_fmt = EX_SQLITE;
  excharset o_cs = CS_CP437;
  bool o_csset = false;            // --charset given: sqlite3 scripts are converted too
  std::string o_out;               // file (sql formats) or directory (csv); "" default
  std::vector<std::string> o_recs; // record types named, empty: all
  bool o_unlock = false;
};

// Output sink: bytes gathered in a buffer and written whole.
struct exsink {
  int s_fd = -1;
  std::string s_buf;
  bool s_failed = false;
  int s_errno = 0;      // errno of the failed write
  int64_t s_bytes = 0;  // bytes written so far
};
void exput(exsink& s, const char* p, size_t n);
inline void exput(exsink& s, const std::string& t) { exput(s, t.data(), t.size()); }
int exflush(exsink& s);  // 0, or -1 (errno set) when any write failed

// Value forms.  Each appends to out.
void exident(std::string& out, const std::string& name, excharset cs, bool convert);
void exstring(std::string& out, const unsigned char* p, size_t n, excharset cs, bool convert);
void exhundredths(std::string& out, int64_t v);  // "-12.34"
bool exdamount(std::string& out, double v);      // "%.2f"; false for NaN or infinity
void exdouble(std::string& out, double v);       // shortest exact form (finite only)
bool exisodate(std::string& out, int16_t dn);    // "YYYY-MM-DD"; false for the null date
void extime(std::string& out, int16_t v);        // "hh:mm"
void exutf8(std::string& out, unsigned char c, excharset cs);  // one byte >= 128

// The dictionary into tables (after dbopen and the index directory).
// prot: per field, true when it is left out.  A record type left without
// any column is no table: its name goes to skipped.  0, or -1 with msg.
int extables(const exopts& o, const std::vector<bool>& prot, std::vector<extable>& out /*out*/,
             std::vector<std::string>& skipped /*out*/, std::string& msg /*out*/);

// Progress on the terminal: when standard error is one and the export
// runs longer than EXPROGDELAY, one line (rows done, rows per second, the
// share of the records read) redrawn at most every EXPROGGAP and cleared
// at the end.  Nothing at all when p_on is false.
constexpr double EXPROGDELAY = PROGDELAY;  // seconds before the line first shows
constexpr double EXPROGGAP = PROGGAP;      // seconds between two redraws
using exprog = progline;
inline void exproginit(exprog& p /*in-out*/, int64_t total, int fd, bool on) {
  proginit(p, "kaldo export", 1, total, fd, on);
}
inline void exprogstep(exprog& p, int64_t bytes, int64_t rows) { progstep(p, bytes, rows); }
inline void exprogend(exprog& p) { progwipe(p); }

// The writers.  0, or -1 with msg.
int exsqlhead(exsink& s, const exopts& o, const std::vector<extable>& tabs);
int exsqltail(exsink& s, const exopts& o, const std::vector<extable>& tabs);
// Record bytes the rows of t take in the file (for the progress line).
int64_t exbytes(const extable& t);
int exrows(exsink& s, const exopts& o, const extable& t, exprog* prog /*or null*/, std::string& msg /*out*/);
void excsvhead(exsink& s, const exopts& o, const extable& t);

// Field passwords: per field (index = field number) true when it has a
// read password that is still in force.  With unlock, passwords are asked
// for on fd (the terminal without echo, or one line each) and checked
// as the unlock statement does.  0, or -1 with msg.
int exprotect(const std::vector<int16_t>& rts, bool unlock, int fd, std::vector<bool>& prot /*out*/,
              std::string& msg /*out*/);
