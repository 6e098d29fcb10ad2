// kaldo export: the rows of one record type in record-number order, read
// straight from its extents many records at a time and written as
// multi-row INSERT statements (sqlite3), COPY data (PostgreSQL) or CSV
// lines.  Deleted records are skipped; anything else in word 1 stops the
// export, as does an extent that is not allocated or lies past the end.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "include/dict.h"
#include "include/le.h"
#include "include/types.h"
#include "store/recio.h"
#include "support/fileio.h"
#include "tools/kaldo/export.h"

namespace {

// One value in the form of fmt; false for the SQL null.
bool value(std::string& v, const excol& c, const unsigned char* p, const exopts& o, bool& quote /*out*/) {
  quote = false;
  const bool sqlite = o.o_fmt == EX_SQLITE;
  // Every integer formatted here has at most 32 bits, so at most 11 characters such as
  // -2147483648, and the result of to_chars needs no error check.
  char buf[24];
  switch (c.c_typ) {
    case T_INTEGER: {
      auto r = std::to_chars(buf, buf + sizeof buf, getw16(p));
      v.append(buf, r.ptr);
      return true;
    }
    case T_LONG: {
      auto r = std::to_chars(buf, buf + sizeof buf, getl32(p));
      v.append(buf, r.ptr);
      return true;
    }
    case T_AMOUNT:
      // The stored integer counts hundredths: 1234 goes out as 1234 for sqlite3 and as 12.34
      // otherwise.
      if (sqlite) {
        auto r = std::to_chars(buf, buf + sizeof buf, getl32(p));
        v.append(buf, r.ptr);
      } else {
        exhundredths(v, getl32(p));
      }
      return true;
    case T_DATE:
      quote = true;
      // The null date returns false with quote already set; row tests for null first, so the flag
      // then has no effect.
      return exisodate(v, getw16(p));
    case T_TIME:
      quote = true;
      extime(v, getw16(p));
      return true;
    case T_STRING:
      quote = true;
      exstring(v, p, static_cast<size_t>(c.c_size), o.o_cs, !sqlite || o.o_csset);
      return true;
    case T_DAMOUNT:
    case T_FLOAT: {
      double d = getf64(p);
      // This has to come before exdamount, which appends nothing for such values. SQLite has no
      // NaN, so it becomes NULL, and 9e999 overflows to infinity when SQLite parses it.
      if (!std::isfinite(d)) {
        if (sqlite) {
          if (std::isnan(d)) return false;
          v += d < 0 ? "-9e999" : "9e999";
        } else {
          v += std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity";
        }
        return true;
      }
      if (c.c_typ == T_FLOAT) {
        exdouble(v, d);
        return true;
      }
      size_t at = v.size();
      exdamount(v, d);
      if (sqlite) {
        // Integer hundredths while they fit 64 bits; beyond that the
        // decimal text (sqlite3 then holds a double).
        size_t dot = v.find('.', at);
        // The count leaves out the sign and the point. Up to 18 digits stay below 10^18 and so fit
        // a signed 64-bit integer.
        size_t digits = v.size() - at - (v[at] == '-' ? 1 : 0) - 1;
        if (dot != std::string::npos && digits <= 18) {
          // Dropping the point multiplies by 100, then leading zeros go but the last digit stays:
          // -0.05 becomes -005 and then -5, while 0.00 becomes 000 and then 0.
          v.erase(dot, 1);
          size_t z = at + (v[at] == '-' ? 1 : 0);
          while (z + 1 < v.size() && v[z] == '0') v.erase(z, 1);
          // A negative zero, or a tiny negative amount rounded to -0.00, ends up as plain 0.
          if (v.compare(at, std::string::npos, "-0") == 0) v.erase(at, 1);
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// Only the apostrophe needs doubling, since SQLite gives a backslash in a literal no special
// meaning.
void sqlitequote(std::string& out, const std::string& v) {
  out += '\'';
  for (char ch : v) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  out += '\'';
}

// Tab and newline separate columns and rows in COPY text. The backslash is escaped too, or a
// string holding \N would load as null.
void copyesc(std::string& out, const std::string& v) {
  for (char ch : v) {
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += ch;
    }
  }
}

// An empty string is written as "" so that it differs from a null, for which row writes nothing
// between the commas.
void csvfield(std::string& out, const std::string& v, bool isstr) {
  if ((isstr && v.empty()) || v.find_first_of(",\"\r\n") != std::string::npos) {
    out += '"';
    for (char ch : v) {
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  } else {
    out += v;
  }
}

// State of one record type's writing.
struct rowwriter {
  exsink& s;
  const exopts& o;
  const extable& t;
  // line and v are cleared and refilled, which saves allocating for each row and value; head keeps
  // the start of the INSERT statement.
  std::string line, v, head;
  std::vector<char> isnull;
  // Rows in the INSERT statement still open. Zero means the next row must begin with head.
  int inbatch = 0;
};

void row(rowwriter& w, const unsigned char* rec) {
  const extable& t = w.t;
  w.isnull.assign(t.t_cols.size(), 0);
  // Each t_unlinked entry is the 1-based word offset of a member area. Word 3 starts at byte 4, so
  // the test reads the 32-bit value at byte 12; zero or less marks the record as unlinked and
  // makes the columns in the parallel t_nullcols entry null.
  for (size_t k = 0; k < t.t_unlinked.size(); ++k)
    if (getl32(rec + 2 * (t.t_unlinked[k] - 1) + 8) <= 0)
      for (int c : t.t_nullcols[k]) w.isnull[static_cast<size_t>(c)] = 1;
  std::string& line = w.line;
  line.clear();
  switch (w.o.o_fmt) {
    case EX_SQLITE:
      if (w.inbatch == 0) line += w.head;
      line += w.inbatch == 0 ? "(" : ",\n(";
      break;
    default:
      break;
  }
  for (size_t i = 0; i < t.t_cols.size(); ++i) {
    const excol& c = t.t_cols[i];
    w.v.clear();
    bool quote = false;
    bool has = !w.isnull[i] && value(w.v, c, rec + c.c_boff, w.o, quote);
    switch (w.o.o_fmt) {
      case EX_SQLITE:
        if (i) line += ',';
        if (!has) line += "NULL";
        else if (quote) sqlitequote(line, w.v);
        else line += w.v;
        break;
      case EX_POSTGRES:
        if (i) line += '\t';
        if (!has) line += "\\N";
        else copyesc(line, w.v);
        break;
      case EX_CSV:
        if (i) line += ',';
        if (has) csvfield(line, w.v, c.c_typ == T_STRING);
        break;
    }
  }
  switch (w.o.o_fmt) {
    case EX_SQLITE:
      line += ')';
      // A full batch is closed here; one that is still short stays open between calls, and exrows
      // closes it after the last record.
      if (++w.inbatch == EXINSROWS) {
        line += ";\n";
        w.inbatch = 0;
      }
      break;
    case EX_POSTGRES: line += '\n'; break;
    case EX_CSV: line += "\r\n"; break;
  }
  exput(w.s, line);
}

}  // namespace

// Deleted records count as well, because exrows reads them and reports their bytes as progress.
// The 64-bit maximum also makes the product 64 bits wide.
int64_t exbytes(const extable& t) {
  hdrread(t.t_rt);
  return std::max<int64_t>(0, hdrcached(t.t_rt).nextrec - 1) * 2 * reclen[t.t_rt];
}

int exrows(exsink& s, const exopts& o, const extable& t, exprog* prog, std::string& msg) {
  const int16_t rt = t.t_rt;
  hdrread(rt);
  // A copy, so the record count and extent table stay the same for the whole loop.
  const rthdr h = hdrcached(rt);
  const int64_t rbytes = 2 * static_cast<int64_t>(reclen[rt]);
  const int32_t nrecs = h.nextrec - 1;
  // Guards the divisions and the extent index below. With 250 records and perext 100 the last
  // index is 249 / 100 = 2, which must be less than NEXTENT; an empty type passes with any perext.
  if (nrecs < 0 || (nrecs > 0 && (h.perext <= 0 || (nrecs - 1) / h.perext >= NEXTENT)) || rbytes <= 0) {
    msg = "the header of " + t.t_name + " is damaged";
    return -1;
  }
  rowwriter w{s, o, t, {}, {}, {}, {}, 0};
  if (o.o_fmt == EX_SQLITE) {
    exident(w.head, t.t_name, o.o_cs, o.o_csset);
    w.head = "INSERT INTO " + w.head + " VALUES\n";
  } else if (o.o_fmt == EX_POSTGRES) {
    std::string cols;
    for (size_t i = 0; i < t.t_cols.size(); ++i) {
      if (i) cols += ", ";
      exident(cols, t.t_cols[i].c_name, o.o_cs, true);
    }
    std::string name;
    exident(name, t.t_name, o.o_cs, true);
    exput(s, "COPY " + name + " (" + cols + ") FROM STDIN;\n");
  }
  // At least one record per read, even if a record is longer than EXREADBYTES.
  const int32_t chunk = static_cast<int32_t>(std::max<int64_t>(1, EXREADBYTES / rbytes));
  std::vector<unsigned char> buf(static_cast<size_t>(chunk * rbytes));
  for (int32_t r = 1; r <= nrecs;) {
    // Records count from 1 and extents from 0: with perext 100, record 101 is place 0 of extent 1.
    const int e = (r - 1) / h.perext;
    const int32_t i = (r - 1) % h.perext;
    // A read stops at the end of its extent, as the next extent can lie elsewhere or on another
    // volume.
    const int32_t n = std::min({chunk, h.perext - i, nrecs - r + 1});
    const int v = h.extvol[e];
    if (h.extent[e] <= 0 || v < 0 || v >= NVOL || volbase[v] < 0) {
      msg = "record " + std::to_string(r) + " of " + t.t_name + " lies in an extent that is not allocated";
      return -1;
    }
    // Volume base and extent count units of 256 words, and a word has two bytes. Base 10, extent
    // 5, reclen 50 and place 3 give 2 * (256 * 15 + 150) = 7980.
    const int64_t off = 2 * (256 * (static_cast<int64_t>(volbase[v]) + h.extent[e]) + reclen[rt] * static_cast<int64_t>(i));
    const int64_t want = n * rbytes;
    if (fio_pread(volfd[v], buf.data(), want, off) != want) {
      msg = "records " + std::to_string(r) + " to " + std::to_string(r + n - 1) + " of " + t.t_name +
            " cannot be read";
      return -1;
    }
    int32_t live = 0;
    for (int32_t k = 0; k < n; ++k) {
      const unsigned char* rec = buf.data() + k * rbytes;
      int16_t w1 = getw16(rec);
      if (w1 == -rt) continue;
      if (w1 != rt) {
        msg = "record " + std::to_string(r + k) + " of " + t.t_name + " is damaged (word 1 is " +
              std::to_string(w1) + ")";
        return -1;
      }
      row(w, rec);
      ++live;
    }
    if (prog != nullptr) exprogstep(*prog, want, live);
    r += n;
    // A failed sink ends the loop but leaves the return value 0; the failure shows in s_failed.
    if (s.s_failed) break;
  }
  // Closes a partly filled INSERT. With no rows, or a last batch exactly full, inbatch is 0 and
  // nothing is due.
  if (o.o_fmt == EX_SQLITE && w.inbatch != 0) exput(s, ";\n", 2);
  if (o.o_fmt == EX_POSTGRES) exput(s, "\\.\n", 3);
  return 0;
}
