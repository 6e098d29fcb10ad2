// Name resolution: record-type names of table entries, field references of
// expressions, and the field names read from the dictionary section of the
// database file.  Binding enforces field protection: a read-locked field
// cannot be named.
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "include/dict.h"
#include "include/types.h"
#include "language/checks.h"
#include "support/errlog.h"
#include "support/fileio.h"
#include "support/openlayer.h"

namespace {

// Field names 1 .. nfld as stored (trimmed), read from file.db once and
// kept until fldcomp(-1).
std::vector<std::string> fnames;
// Set as the last step of readnames, so it is true only once the names are complete.
bool fnamesread = false;

constexpr int DBNAMEBUF = 14;  // the database name of the DBNAME rule

// Byte offset of the name section: behind the record-type headers, the
// keyfld/reclen/lnkfirst block, lnktab and fldtab.
int64_t namesection() {
  // Each table holds one entry more than its count. With nrec 2, nlink 1 and nfld 3, the parts
  // after the record-type headers take 18 + 2 + 24 + 48 = 92 bytes. The casts make the sums
  // 64-bit.
  return HDRSIZE + static_cast<int64_t>(RTHDRSIZE) * nrec + 6 * (static_cast<int64_t>(nrec) + 1) + 2 +
         12 * (static_cast<int64_t>(nlink) + 1) + 12 * (static_cast<int64_t>(nfld) + 1);
}

// Strips blanks and NULs from the end first, then cuts at a NUL left inside: "ab", NUL, "cd" and
// blanks becomes "ab".
std::string trimname(const char* p, int n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  std::string s(p, static_cast<size_t>(n));
  size_t z = s.find('\0');  // a name ends at its first NUL
  if (z != std::string::npos) s.resize(z);
  return s;
}

void readnames() {
  char name[DBNAMEBUF] = "file.db";
  if (dbname(name) < 0) {
    std::fprintf(stderr, "fldcomp - invalid data base name <%s>\n", name);
    sqlerr("Invalid data base file name");
  }
  int fd = pthopn("$DBPATH:", name, O_RDONLY, X_BINARY);
  if (fd < 0) {
    std::fprintf(stderr, "fldcomp - unable to open %s\n", name);
    sqlerr("Out of file descriptors");
  }
  int count = nfld > 0 ? nfld : 0;
  std::vector<char> area(static_cast<size_t>(count) * FLDNAMELEN, ' ');
  int64_t got = count > 0 ? fio_pread(fd, area.data(), static_cast<int64_t>(area.size()), namesection() + 4) : 0;
  clsfil(fd);
  // A failed read counts as zero bytes, which keeps the start of the fill below inside the buffer.
  if (got < 0) got = 0;
  // A short file leaves the missing names blank (they match nothing).
  std::fill(area.begin() + got, area.end(), ' ');
  // One extra slot lets a field number index the vector directly, with slot 0 left empty. Field 3
  // comes from the bytes starting at 2 * FLDNAMELEN.
  fnames.assign(static_cast<size_t>(count) + 1, std::string());
  for (int f = 1; f <= count; ++f) fnames[f] = trimname(area.data() + static_cast<size_t>(f - 1) * FLDNAMELEN, FLDNAMELEN);
  fnamesread = true;
}

// Loads the names on first use. An out-of-range number yields a static empty string, so the
// reference is valid in that case too; other references last only until fldcomp(-1) clears the
// vector.
const std::string& fname(int16_t f) {
  static const std::string none;
  if (!fnamesread) readnames();
  if (f < 1 || static_cast<size_t>(f) >= fnames.size()) return none;
  return fnames[f];
}

bool plainfld(int f, int16_t rt) {
  return f >= 1 && static_cast<size_t>(f) < fldtab.size() && fldtab[f].f_rt == rt && fldtab[f].f_typ != T_COMBINED;
}

const char* rtname(int16_t rt) {
  if (rt >= 1 && static_cast<size_t>(rt) < rtnames.size()) return rtnames[rt].c_str();
  return "";
}

bool rdlocked(int16_t f) { return f >= 1 && static_cast<size_t>(f) < rdlock.size() && rdlock[f] != 0; }

// Step 4 of fldres: bind r to field f of table entry t with its value buffer.
void bind(fieldref* r, int16_t f, tabent* t) {
  // Besides holding the value, a non-null fr_buf marks the reference as resolved, and fldres
  // returns at once when it sees it.
  r->fr_fld = f;
  r->fr_tab = t;
  size_t width = static_cast<size_t>(fieldsize(f) > 0 ? fieldsize(f) : 0);
  char* buf = static_cast<char*>(xalloc(width + 1, "Field space overflow"));
  std::memset(buf, 0, width + 1);  // a STRING ends with a NUL after its full width
  r->fr_buf = buf;
}

}  // namespace

int16_t rtlookup(const char* name) {
  for (int rt = 1; rt <= nrec && static_cast<size_t>(rt) < rtnames.size(); ++rt)
    if (rtnames[rt] == name) return static_cast<int16_t>(rt);
  return -1;
}

// Entries first to last are neighbours in tabpool, which is why a pointer can step through them,
// last included. It must run before fldres, which needs t_query and t_rt. A bad name does not stop
// the loop, so every unknown record type gets its message.
int rtresolve(tabent* first, tabent* last, query* block) {
  int rc = 0;
  for (tabent* t = first; t != nullptr && t <= last; ++t) {
    t->t_query = block;
    t->t_rt = rtlookup(t->t_name);
    if (t->t_rt == -1) {
      std::fprintf(stderr, "Invalid record type: %s\n", t->t_name);
      rc = -1;
    }
  }
  return rc;
}

// With -1 it drops the cached names and leaves buf alone, and the next lookup reads the file
// again. Otherwise buf needs room for FLDNAMELEN characters and a NUL.
void fldcomp(int16_t f, char* buf) {
  if (f == -1) {
    fnames.clear();
    fnamesread = false;
    return;
  }
  const std::string& s = fname(f);
  std::memcpy(buf, s.c_str(), s.size() + 1);
}

int fldmatch(int16_t f, const char* name) { return fname(f) == name ? 0 : 1; }

// Returns the lowest matching field number in the record type's range, or -1 without a message;
// fieldinrt adds the message. A record type of -1, as rtresolve leaves for an unknown name, fails
// the first test.
int16_t fldinrt(const char* name, int16_t rt) {
  if (rt < 1 || static_cast<size_t>(rt) >= fldrange.size()) return -1;
  const fldpair& r = fldrange[rt];
  for (int f = r.first; f >= 1 && f <= r.last; ++f)
    if (plainfld(f, rt) && fldmatch(static_cast<int16_t>(f), name) == 0) return static_cast<int16_t>(f);
  return -1;
}

int16_t fieldinrt(const char* name, int16_t rt) {
  int16_t f = fldinrt(name, rt);
  if (f < 0) std::fprintf(stderr, "The field '%s' is not in record type '%s'.\n", name, rtname(rt));
  return f;
}

int fldres(fieldref* r, query* block) {
  if (r->fr_buf != nullptr) return 0;
  if (r->fr_qual != nullptr) {
    tabent* t = nullptr;
    for (int i = 0; i < tabcnt; ++i) {
      tabent* e = &tabpool[i];
      if (e->t_query == nullptr) continue;
      // Visible are the block's own tables and those of blocks with a smaller nesting level. For a
      // block at level 2, another block at level 2 is skipped and one at level 1 is accepted.
      if (e->t_query != block && e->t_query->q_nest >= block->q_nest) continue;
      // An alias replaces the table name, so a table given one can no longer be qualified by its
      // own name.
      const char* id = e->t_alias != nullptr ? e->t_alias : e->t_name;
      if (id != nullptr && std::strcmp(id, r->fr_qual) == 0) {
        t = e;
        break;
      }
    }
    if (t == nullptr) {
      std::fprintf(stderr, "Invalid field specification: %s.%s\n", r->fr_qual, r->fr_name);
      return -1;
    }
    int16_t f = fieldinrt(r->fr_name, t->t_rt);
    if (f < 0) return -1;
    if (rdlocked(f)) {
      std::fprintf(stderr, "Field: %s.%s requires a password, use 'unlock.'\n", r->fr_qual, r->fr_name);
      return -1;
    }
    bind(r, f, t);
    return 0;
  }
  // An unqualified name is looked up only in the block's own tables. Fields form the outer loop,
  // so the lowest field number wins over table order: if the name is field 7 in the first table
  // and field 3 in the second, field 3 is bound.
  for (int f = 1; f <= nfld && static_cast<size_t>(f) < fldtab.size(); ++f) {
    if (fldtab[f].f_typ == T_COMBINED) continue;
    for (tabent* t = block->q_ftab; t != nullptr && t <= block->q_ltab; ++t) {
      if (t->t_rt != fldtab[f].f_rt || fldmatch(static_cast<int16_t>(f), r->fr_name) != 0) continue;
      bind(r, static_cast<int16_t>(f), t);
      if (rdlocked(static_cast<int16_t>(f))) {
        std::fprintf(stderr, "Field: %s requires a password, use 'unlock.'\n", r->fr_name);
        return -1;
      }
      return 0;
    }
  }
  std::fprintf(stderr, "Invalid field: %s\n", r->fr_name);
  return -1;
}

int exprres(node* n, query* block) {
  if (n == nullptr) return 0;
  switch (n->n_kind) {
    case K_FIELD:
      return fldres(n->n_ref.f, block);
    case K_TSPEC: {
      tspec* ts = n->n_ref.t;
      if (ts == nullptr || ts->ts_kind != TS_FLIST || ts->ts_ref.fl == nullptr) return 0;
      int rc = 0;
      for (fieldref* r = ts->ts_ref.fl->fl_first; r != nullptr && r <= ts->ts_ref.fl->fl_last; ++r)
        if (fldres(r, block) < 0) rc = -1;
      return rc;
    }
    case K_OPER: {
      // Both sides are resolved before the results are combined, so errors on the right are
      // reported even when the left fails. The missing operand of a unary operator is null and
      // counts as resolved.
      int a = exprres(n->n_left, block);
      int b = exprres(n->n_right, block);
      return a < 0 || b < 0 ? -1 : 0;
    }
    default:
      return 0;
  }
}
