// kaldo export: the tables model built from the loaded dictionary and the
// index directory (columns, primary keys, links as foreign keys, indexes),
// and the schema statements written before and after the rows.
//
// A combined field is no column: it stands for the stored fields of its
// record type whose word offsets lie in [offset, offset + (length + 1) / 2).
// A key, link or index that needs a column left out (protected, or a
// record type not exported) is left out as a whole.
#include <algorithm>

#include "btree/btree.h"
#include "include/dict.h"
#include "include/types.h"
#include "tools/kaldo/export.h"

namespace {

// The stored fields a field stands for, in word-offset order.
std::vector<int16_t> expand(int16_t f) {
  const fldent& e = fldtab[f];
  if (e.f_typ != T_COMBINED) return {f};
  std::vector<int16_t> out;
  // The length is in bytes and rounds up to whole words: offset 5 with length 7 ends before word
  // 9, covering words 5 to 8.
  int32_t end = e.f_off + (e.f_len + 1) / 2;
  for (int16_t g = 1; g <= nfld; ++g) {
    const fldent& ge = fldtab[g];
    if (ge.f_rt == e.f_rt && ge.f_typ != T_COMBINED && ge.f_off >= e.f_off && ge.f_off < end)
      out.push_back(g);
  }
  // Fields at the same offset keep their field-number order, so keys and links expand the same way
  // on every call.
  std::stable_sort(out.begin(), out.end(),
                   [](int16_t a, int16_t b) { return fldtab[a].f_off < fldtab[b].f_off; });
  return out;
}

// Gives a position in t_cols, or -1 for a field without a column, such as a protected one.
int colof(const extable& t, int16_t f) {
  for (size_t i = 0; i < t.t_cols.size(); ++i)
    if (t.t_cols[i].c_fld == f) return static_cast<int>(i);
  return -1;
}

// The columns of field f in t; false when any is missing or f is foreign.
bool colsof(const extable& t, int16_t f, std::vector<int>& out /*out*/) {
  // On false, out may hold the columns found before the missing one, so callers must clear or
  // discard it.
  out.clear();
  if (f < 1 || f > nfld || fldtab[f].f_rt != t.t_rt) return false;
  for (int16_t g : expand(f)) {
    int c = colof(t, g);
    if (c < 0) return false;
    out.push_back(c);
  }
  // A combined field that covers no stored field also counts as missing.
  return !out.empty();
}

// The pointer goes into the vector and is valid only while tabs does not grow; extables calls this
// once all tables are in place.
extable* tableof(std::vector<extable>& tabs, int16_t rt) {
  for (extable& t : tabs)
    if (t.t_rt == rt) return &t;
  return nullptr;
}

// For strings the result points into buf, so it must be used before buf changes or goes away.
const char* sqltype(const excol& c, exformat fmt, std::string& buf /*out*/) {
  bool pg = fmt == EX_POSTGRES;
  switch (c.c_typ) {
    case T_INTEGER: return pg ? "SMALLINT" : "INTEGER";
    case T_LONG: return "INTEGER";
    case T_DATE: return "DATE";
    // A 32-bit count of hundredths reaches at most 21474836.48 in size, ten digits, and fits.
    case T_AMOUNT: return pg ? "NUMERIC(12,2)" : "INTEGER";
    // The largest double has 309 digits before the point, within the 398 this leaves.
    case T_DAMOUNT: return pg ? "NUMERIC(400,2)" : "INTEGER";
    // Seven characters hold the longest text extime can make: -32768 gives -327:68.
    case T_TIME: return pg ? "VARCHAR(7)" : "TEXT";
    case T_FLOAT: return pg ? "DOUBLE PRECISION" : "REAL";
    default:
      // The minimum of 1 is needed because PostgreSQL rejects VARCHAR(0).
      buf = "VARCHAR(" + std::to_string(std::max<int>(c.c_len, 1)) + ")";
      return buf.c_str();
  }
}

// exrows applies the same rule to the names in INSERT and COPY. The two must agree, or rows would
// name a table that was never created.
bool convertnames(const exopts& o) { return o.o_fmt != EX_SQLITE || o.o_csset; }

std::string ident(const exopts& o, const std::string& name) {
  std::string out;
  exident(out, name, o.o_cs, convertnames(o));
  return out;
}

std::string collist(const exopts& o, const extable& t, const std::vector<int>& cols) {
  std::string out;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) out += ", ";
    out += ident(o, t.t_cols[static_cast<size_t>(cols[i])].c_name);
  }
  return out;
}

std::string reflist(const exopts& o, const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + ident(o, names[i]);
  return out;
}

std::string fkclause(const exopts& o, const extable& t, const exfkey& k, const std::vector<extable>& tabs) {
  // The owner must be in tabs, as it is dereferenced without a test. extables adds a key only when
  // its owner is exported, so tabs has to be the list it built.
  const extable* own = nullptr;
  for (const extable& u : tabs)
    if (u.t_rt == k.k_owner) own = &u;
  return "FOREIGN KEY (" + collist(o, t, k.k_cols) + ") REFERENCES " + ident(o, own->t_name) + " (" +
         reflist(o, k.k_ref) + ")";
}

// Shared by all calls of idxname: each one overwrites the last name, so the caller copies it into
// a string at once.
char btname[16];
const char* idxname(btid id) {
  std::snprintf(btname, sizeof btname, "bt%.3d", static_cast<int>(id));
  return btname;
}

}  // namespace

int extables(const exopts& o, const std::vector<bool>& prot, std::vector<extable>& out,
             std::vector<std::string>& skipped, std::string& msg) {
  out.clear();
  skipped.clear();
  std::vector<int16_t> rts;
  // No names given means all record types; otherwise the order given is kept and a repeated name
  // counts once.
  if (o.o_recs.empty()) {
    for (int16_t rt = 1; rt <= nrec; ++rt) rts.push_back(rt);
  } else {
    for (const std::string& n : o.o_recs) {
      int16_t rt = 0;
      for (int16_t r = 1; r <= nrec && rt == 0; ++r)
        if (rtnames[r] == n) rt = r;
      if (rt == 0) {
        msg = n + " is an invalid record type.";
        return -1;
      }
      if (std::find(rts.begin(), rts.end(), rt) == rts.end()) rts.push_back(rt);
    }
  }
  for (int16_t rt : rts) {
    extable t;
    t.t_rt = rt;
    t.t_name = rtnames[rt];
    const int32_t rbytes = 2 * static_cast<int32_t>(reclen[rt]);
    for (int16_t f = fldrange[rt].first; f != 0 && f <= fldrange[rt].last; ++f) {
      const fldent& e = fldtab[f];
      if (e.f_rt != rt || e.f_typ == T_COMBINED) continue;
      int16_t bad = 0;
      int16_t size = fieldsize(f, &bad);
      // Offsets count from word 1, and fields may not begin before word 3. Offset 3 with size 4
      // needs 2 * 2 + 4 = 8 bytes. This bound lets value read a column without checking again, and
      // it is tested for protected fields too.
      if (bad != 0 || size <= 0 || e.f_off < 3 || 2 * (e.f_off - 1) + size > rbytes) {
        msg = "field " + fldnames[f] + " of " + t.t_name + " has a type or place that cannot be read";
        return -1;
      }
      // A field number beyond the end of prot counts as unprotected, so an empty vector protects
      // nothing.
      if (static_cast<size_t>(f) < prot.size() && prot[f]) continue;
      t.t_cols.push_back(excol{f, fldnames[f], e.f_typ, e.f_len, static_cast<int16_t>(2 * (e.f_off - 1)),
                               size, e.f_link});
    }
    // A key with a missing column is dropped whole, since the remaining columns need not be
    // unique.
    if (keyfld[rt] != 0 && !colsof(t, keyfld[rt], t.t_key)) t.t_key.clear();
    // Links in which rt is the member: an unlinked member's referencing
    // columns are NULL.
    for (int16_t l = 1; l <= nlink; ++l) {
      const lnkent& lk = lnktab[l];
      if (lk.l_memfld < 1 || lk.l_memfld > nfld || fldtab[lk.l_memfld].f_rt != rt) continue;
      // The member area takes 12 bytes; row reads its last four to tell whether the record is
      // linked.
      if (lk.l_memoff < 3 || 2 * (lk.l_memoff - 1) + 12 > rbytes) {
        msg = "link " + std::to_string(l) + " of " + t.t_name + " has a member area outside its record";
        return -1;
      }
      // Unlike a key, this list may be partial: each column still present must become null even if
      // others of the link were left out.
      std::vector<int> cols;
      for (int16_t g : expand(lk.l_memfld)) {
        int c = colof(t, g);
        if (c >= 0) cols.push_back(c);
      }
      // The two vectors run in parallel, so they must grow together even when cols is empty.
      t.t_unlinked.push_back(lk.l_memoff);
      t.t_nullcols.push_back(cols);
    }
    // A record type with no column left gets no table and is reported by name instead.
    if (t.t_cols.empty()) skipped.push_back(t.t_name);
    else out.push_back(std::move(t));
  }
  // Foreign keys, once every table's columns are known.
  for (extable& t : out) {
    for (int16_t l = 1; l <= nlink; ++l) {
      const lnkent& lk = lnktab[l];
      if (lk.l_memfld < 1 || lk.l_memfld > nfld || fldtab[lk.l_memfld].f_rt != t.t_rt) continue;
      extable* own = tableof(out, lk.l_owner);
      exfkey k{l, {}, lk.l_owner, {}};
      // A foreign key needs an exported owner with a complete primary key, all its own columns,
      // and as many columns as that key.
      if (own == nullptr || own->t_key.empty() || !colsof(t, lk.l_memfld, k.k_cols) ||
          k.k_cols.size() != own->t_key.size())
        continue;
      // Columns pair by position: entry i of k_cols refers to entry i of k_ref.
      for (int c : own->t_key) k.k_ref.push_back(own->t_cols[static_cast<size_t>(c)].c_name);
      t.t_fkeys.push_back(k);
    }
  }
  // Indexes from the directory.
  for (btid id = 1; fhdr.hasbt != 0 && id <= fhdr.highbt; ++id) {
    btpart parts[MXKYPART + 1];
    int16_t dupok = 0;
    if (btdef(id, parts, &dupok) != 0 || parts[0].fld < 1 || parts[0].fld > nfld) continue;
    extable* t = tableof(out, fldtab[parts[0].fld].f_rt);
    if (t == nullptr) continue;
    exindex x{id, dupok == 0, {}};
    bool ok = true;
    // The parts end at a field of -1 or after MXKYPART entries. A part that fails ends the loop,
    // and the index with the parts gathered so far is then dropped.
    for (int k = 0; ok && k < MXKYPART && parts[k].fld != -1; ++k) {
      std::vector<int> cols;
      ok = colsof(*t, parts[k].fld, cols);
      for (int c : cols) x.x_parts.emplace_back(c, parts[k].asc != 0);
    }
    if (ok && !x.x_parts.empty()) t->t_idx.push_back(x);
  }
  return 0;
}

int exsqlhead(exsink& s, const exopts& o, const std::vector<extable>& tabs) {
  bool pg = o.o_fmt == EX_POSTGRES;
  std::string h;
  if (pg) {
    h += "-- Written by kaldo export for psql (COPY data follows its commands).\n"
         "-- AMOUNT as NUMERIC with two places, DATE as date, TIME as text hh:mm\n"
         "-- (24:00 to 24:60 are valid times of the database), strings in UTF-8.\n"
         "SET client_encoding = 'UTF8';\n"
         "BEGIN;\n";
  } else {
    h += "-- Written by kaldo export for sqlite3 (sqlite3 NEW.db < this file).\n"
         "-- AMOUNT columns hold integer hundredths (1234 is 12.34), which keeps\n"
         "-- every value exact (a double AMOUNT of more than 18 digits stays a double);\n"
         "-- DATE is text YYYY-MM-DD; TIME is text hh:mm (24:00 to 24:60 are valid\n"
         "-- times of the database); strings keep the database's bytes unless a\n"
         "-- character set was named.  Foreign keys, declared with their tables,\n"
         "-- are checked at the commit when enabled.\n"
         "BEGIN TRANSACTION;\n"
         "PRAGMA defer_foreign_keys = ON;\n";
  }
  for (const extable& t : tabs) {
    h += "CREATE TABLE " + ident(o, t.t_name) + " (";
    std::string buf;
    for (size_t i = 0; i < t.t_cols.size(); ++i) {
      h += i ? ",\n  " : "\n  ";
      h += ident(o, t.t_cols[i].c_name) + " " + sqltype(t.t_cols[i], o.o_fmt, buf);
    }
    // sqlite3 cannot add constraints to a table; its foreign keys are
    // checked (when enabled) at the commit.
    if (!pg && !t.t_key.empty()) h += ",\n  PRIMARY KEY (" + collist(o, t, t.t_key) + ")";
    // SQLite accepts a reference to a table created further down, so the tables need no special
    // order.
    if (!pg)
      for (const exfkey& k : t.t_fkeys) h += ",\n  " + fkclause(o, t, k, tabs);
    h += "\n);\n";
  }
  exput(s, h);
  return 0;
}

int exsqltail(exsink& s, const exopts& o, const std::vector<extable>& tabs) {
  bool pg = o.o_fmt == EX_POSTGRES;
  std::string h;
  if (pg) {
    // All primary keys come before the first foreign key, because PostgreSQL demands a unique
    // constraint on the columns referred to.
    for (const extable& t : tabs)
      if (!t.t_key.empty())
        h += "ALTER TABLE " + ident(o, t.t_name) + " ADD PRIMARY KEY (" + collist(o, t, t.t_key) + ");\n";
    for (const extable& t : tabs)
      for (const exfkey& k : t.t_fkeys) h += "ALTER TABLE " + ident(o, t.t_name) + " ADD " + fkclause(o, t, k, tabs) + ";\n";
  }
  // Indexes are made after the rows in both formats, which saves updating them for each row.
  for (const extable& t : tabs)
    for (const exindex& x : t.t_idx) {
      // The number is padded to three digits, so index 7 of table X is named bt007_X.
      h += std::string("CREATE ") + (x.x_unique ? "UNIQUE " : "") + "INDEX " +
           ident(o, std::string(idxname(x.x_id)) + "_" + t.t_name) + " ON " + ident(o, t.t_name) + " (";
      for (size_t i = 0; i < x.x_parts.size(); ++i) {
        h += i ? ", " : "";
        h += ident(o, t.t_cols[static_cast<size_t>(x.x_parts[i].first)].c_name);
        h += x.x_parts[i].second ? " ASC" : " DESC";
      }
      h += ");\n";
    }
  // Ends the transaction opened by exsqlhead; a load that stops earlier leaves nothing committed.
  h += "COMMIT;\n";
  exput(s, h);
  return 0;
}

void excsvhead(exsink& s, const exopts& o, const extable& t) {
  std::string h;
  for (size_t i = 0; i < t.t_cols.size(); ++i) {
    if (i) h += ',';
    std::string name;
    // Names always go through the character set here, whether or not one was named, and lose
    // trailing blanks as string values do.
    exstring(name, reinterpret_cast<const unsigned char*>(t.t_cols[i].c_name.data()), t.t_cols[i].c_name.size(),
             o.o_cs, true);
    if (name.find_first_of(",\"\r\n") != std::string::npos) {
      h += '"';
      for (char c : name) h += c == '"' ? std::string("\"\"") : std::string(1, c);
      h += '"';
    } else {
      h += name;
    }
  }
  h += "\r\n";
  exput(s, h);
}
