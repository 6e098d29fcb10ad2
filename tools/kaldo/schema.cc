// Reading a schema: record types, fields with their types, keys and
// links, combined fields and indexes, with every rule that the later
// layout relies on checked here and reported as "FILE:LINE: message".
#include "tools/kaldo/schema.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "include/types.h"

namespace {
// Words a name may not be: the statement language's keywords and the
// schema language's own words.
const std::set<std::string> reserved = {
    "end", "insert", "delete", "update", "set", "unlock", "restart", "edit", "into",
    "start", "lines", "records", "fields", "separator", "select", "from", "where", "group",
    "by", "having", "unique", "asc", "desc", "or", "and", "not", "between", "count",
    "is", "in", "avg", "max", "min", "sum", "order", "write",
    "record", "combined", "index", "key", "link"};

// One row of the type table. fieldline compares word exactly, so type names must be written in
// capitals, while the schema's own words such as key and link are lower case.
struct typedef_ {
  const char* word;
  int16_t code;
  int16_t width;  // storage bytes, 0: STRING N
  int16_t disp;   // declared length: display width
};
// The zeros of the STRING row are never used as sizes: fieldline takes both from the length
// written after the word.
constexpr typedef_ typetab[] = {
    {"INTEGER", T_INTEGER, 2, 6}, {"LONG", T_LONG, 4, 9},      {"DATE", T_DATE, 2, 8},
    {"AMOUNT", T_AMOUNT, 4, 15},  {"DAMOUNT", T_DAMOUNT, 8, 15}, {"STRING", T_STRING, 0, 0},
    {"TIME", T_TIME, 2, 5},       {"FLOAT", T_FLOAT, 8, 15},
};

// The place and the message of the first error. Both strings are references to parseschema's
// arguments, so a reader must not outlive that call.
struct reader {
  const std::string& fname;
  std::string& msg;
  int line = 0;

  // Always returns false, so that a broken rule can be reported and passed up in one return
  // statement; callers that get false from a helper return at once and keep its message.
  bool fail(const std::string& m) {
    msg = fname + ":" + std::to_string(line) + ": " + m;
    return false;
  }
  // For errors found after the last line was read: line is moved back to the declaration at fault.
  bool failat(int l, const std::string& m) {
    line = l;
    return fail(m);
  }
};

// A comma is a token of its own even without blanks around it: "sal desc,name" gives sal, desc, a
// comma and name. No token is ever empty.
std::vector<std::string> tokens(const std::string& l) {
  std::vector<std::string> t;
  size_t i = 0;
  while (i < l.size()) {
    // The character functions are undefined for negative values, which a plain char can hold for
    // bytes above 127.
    unsigned char c = static_cast<unsigned char>(l[i]);
    if (std::isspace(c)) { ++i; continue; }
    if (c == ',') { t.emplace_back(","); ++i; continue; }
    size_t j = i;
    while (j < l.size() && !std::isspace(static_cast<unsigned char>(l[j])) && l[j] != ',') ++j;
    t.push_back(l.substr(i, j - i));
    i = j;
  }
  return t;
}

// The scanner's NAME rule: a letter or '_', then letters, digits and '_'.
bool namechars(const std::string& s) {
  if (s.empty()) return false;
  unsigned char c0 = static_cast<unsigned char>(s[0]);
  // The test against 128 keeps names ASCII even where the locale counts higher bytes as letters.
  if (!(std::isalpha(c0) || c0 == '_') || c0 >= 128) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_') || c >= 128) return false;
  return true;
}

// Spelling is checked first, then the reserved words, then the prefix. Case counts in the last
// two: helper is refused, Helper is not.
bool goodname(reader& rd, const std::string& s, const char* what) {
  if (!namechars(s)) return rd.fail("'" + s + "' is not a valid " + what + " name");
  if (reserved.count(s)) return rd.fail("'" + s + "' is a reserved word");
  if (s.compare(0, 4, "help") == 0) return rd.fail("a name may not begin with 'help': " + s);
  return true;
}

bool number(const std::string& s, int64_t& v) {
  // At most 12 digits, so the value always fits an int64_t and strtoll cannot overflow; the
  // callers check their own ranges. A sign is not a digit and is refused.
  if (s.empty() || s.size() > 12) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  v = std::strtoll(s.c_str(), nullptr, 10);
  return true;
}

// The result is a position in r.fields, counting combined fields too; parts, keys and index fields
// are all stored as such positions.
int findfield(const srec& r, const std::string& n) {
  for (size_t i = 0; i < r.fields.size(); ++i)
    if (r.fields[i].name == n) return static_cast<int>(i);
  return -1;
}

// Options after a field's type or a combined field's parts.
bool options(reader& rd, const std::vector<std::string>& t, size_t i, sfield& f) {
  for (; i < t.size(); ++i) {
    if (t[i] == "key") {
      if (f.key) return rd.fail("'key' given twice");
      f.key = true;
    } else if (t[i] == "link") {
      if (!f.owner.empty()) return rd.fail("'link' given twice");
      if (i + 1 >= t.size()) return rd.fail("'link' needs an owner record");
      // The owner is only noted here and looked up in resolve, so a link may name a record
      // declared further down. The word after link is taken whatever it is.
      f.owner = t[++i];
    } else {
      return rd.fail("unexpected '" + t[i] + "'");
    }
  }
  return true;
}

// The key must be the record's first field(s).
bool placekey(reader& rd, srec& r, int fi) {
  // r.key is negative until a key is placed, which makes a second key, plain or combined, an
  // error.
  if (r.key >= 0) return rd.fail("record " + r.name + " has a key already");
  const sfield& f = r.fields[fi];
  // A combined key counts from its first part. With eno at 0, name at 1 and a combined field of
  // both at 2, first is 0 and the key is accepted; a key on name alone gives first 1 and fails on
  // eno.
  int first = f.typ == T_COMBINED ? f.parts.front() : fi;
  for (int i = 0; i < first; ++i)
    if (r.fields[i].typ != T_COMBINED) return rd.fail("the key must be the first field of " + r.name);
  r.key = fi;
  return true;
}

bool fieldline(reader& rd, srec& r, const std::vector<std::string>& t) {
  sfield f;
  // Kept for resolve, which reports a bad link long after this line was read.
  f.line = rd.line;
  f.name = t[0];
  if (!goodname(rd, f.name, "field")) return false;
  if (f.name.size() > MAXFLDNAME) return rd.fail("field name longer than 44 characters: " + f.name);
  if (findfield(r, f.name) >= 0) return rd.fail("field " + f.name + " declared twice in " + r.name);
  if (t.size() < 2) return rd.fail("field " + f.name + " needs a type");
  const typedef_* ty = nullptr;
  for (const typedef_& d : typetab)
    if (t[1] == d.word) ty = &d;
  if (!ty) return rd.fail("unknown type '" + t[1] + "'");
  f.typ = ty->code;
  size_t i = 2;
  if (ty->code == T_STRING) {
    int64_t n;
    if (t.size() < 3 || !number(t[2], n)) return rd.fail("STRING needs a length");
    if (n < 1) return rd.fail("STRING length below 1");
    if (n > MAXSTRLEN) return rd.fail("STRING longer than 255 characters");
    // The cast cannot lose anything, since n is between 1 and MAXSTRLEN here. For a string the
    // display length and the storage width are the same; AMOUNT, in contrast, shows 15 characters
    // and stores 4 bytes.
    f.len = f.width = static_cast<int16_t>(n);
    i = 3;
  } else {
    f.len = ty->disp;
    f.width = ty->width;
  }
  if (!options(rd, t, i, f)) return false;
  // The field goes in before its key is placed, because placekey finds it by its position.
  r.fields.push_back(f);
  if (f.key) return placekey(rd, r, static_cast<int>(r.fields.size()) - 1);
  return true;
}

bool combinedline(reader& rd, srec& r, const std::vector<std::string>& t) {
  sfield f;
  f.line = rd.line;
  f.typ = T_COMBINED;
  if (t.size() < 2) return rd.fail("combined needs a name");
  f.name = t[1];
  if (!goodname(rd, f.name, "field")) return false;
  if (f.name.size() > MAXFLDNAME) return rd.fail("field name longer than 44 characters: " + f.name);
  if (findfield(r, f.name) >= 0) return rd.fail("field " + f.name + " declared twice in " + r.name);
  size_t i = 2;
  // key and link end the parts without ambiguity, as both are reserved and cannot be field names.
  for (; i < t.size() && t[i] != "key" && t[i] != "link"; ++i) {
    int p = findfield(r, t[i]);
    if (p < 0) return rd.fail("no field " + t[i] + " in " + r.name);
    if (r.fields[p].typ == T_COMBINED) return rd.fail("a combined field cannot be a part: " + t[i]);
    // With eno at 0, name at 1, a combined field at 2 and sal at 3, the part after name must be
    // sal: q starts at 2 and skips to 3. Parts that are repeated, reversed or leave a gap fail the
    // comparison.
    if (!f.parts.empty()) {
      // Consecutive declared fields: the next non-combined field after the previous part.
      int q = f.parts.back() + 1;
      while (q < static_cast<int>(r.fields.size()) && r.fields[q].typ == T_COMBINED) ++q;
      if (q != p) return rd.fail("the parts of " + f.name + " are not consecutive fields");
    }
    f.parts.push_back(p);
  }
  if (f.parts.size() < 2) return rd.fail("combined field " + f.name + " needs two parts or more");
  if (!options(rd, t, i, f)) return false;
  r.fields.push_back(f);
  if (f.key) return placekey(rd, r, static_cast<int>(r.fields.size()) - 1);
  return true;
}

// Only the form of the line is checked here; record and field names stay text until resolve, so an
// index may come before its record.
bool indexline(reader& rd, schema& s, const std::vector<std::string>& t) {
  sindex x;
  x.line = rd.line;
  if (t.size() < 3) return rd.fail("index needs a record and a field");
  x.rec = t[1];
  size_t i = 2;
  while (true) {
    // Reached for the first field and again after each comma, so a trailing comma is an error too.
    if (i >= t.size() || t[i] == "," || t[i] == "unique" || t[i] == "desc")
      return rd.fail("index field expected");
    x.names.push_back(t[i++]);
    bool desc = i < t.size() && t[i] == "desc";
    if (desc) ++i;
    // The -1 stands until resolve puts in the field's position. names and parts grow together and
    // share their subscripts.
    x.parts.push_back({-1, desc});
    if (i < t.size() && t[i] == ",") { ++i; continue; }
    break;
  }
  if (i < t.size() && t[i] == "unique") { x.unique = true; ++i; }
  if (i < t.size()) return rd.fail("unexpected '" + t[i] + "'");
  s.idx.push_back(x);
  return true;
}

// Resolve index fields and link owners once every record is known.
bool resolve(reader& rd, schema& s) {
  for (srec& r : s.recs)
    for (sfield& f : r.fields) {
      if (f.owner.empty()) continue;
      const srec* o = nullptr;
      // Record names are unique by now, so at most one matches; it may be the linking record
      // itself.
      for (const srec& c : s.recs)
        if (c.name == f.owner) o = &c;
      if (!o) return rd.failat(f.line, "no record " + f.owner);
      if (o->key < 0) return rd.failat(f.line, "record " + f.owner + " has no key");
      const sfield& k = o->fields[o->key];
      bool same;
      if (f.typ == T_COMBINED || k.typ == T_COMBINED) {
        // Two combined fields match when they have equally many parts and each pair agrees in type
        // and width; a combined field never matches a plain one. Part names do not matter.
        same = f.typ == k.typ && f.parts.size() == k.parts.size();
        for (size_t p = 0; same && p < f.parts.size(); ++p) {
          const sfield& a = r.fields[f.parts[p]];
          const sfield& b = o->fields[k.parts[p]];
          same = a.typ == b.typ && a.width == b.width;
        }
      } else {
        same = f.typ == k.typ && f.width == k.width;
      }
      if (!same) return rd.failat(f.line, "the key of " + f.owner + " differs from " + f.name);
    }
  for (sindex& x : s.idx) {
    // Record types are numbered from 1 in the order of declaration, which leaves 0 free to mean
    // not found.
    int rt = 0;
    for (size_t i = 0; i < s.recs.size(); ++i)
      if (s.recs[i].name == x.rec) rt = static_cast<int>(i) + 1;
    if (rt == 0) return rd.failat(x.line, "no record " + x.rec);
    x.rt = rt;
    const srec& r = s.recs[rt - 1];
    if (x.parts.size() > MAXIDXPART) return rd.failat(x.line, "an index has at most 8 fields");
    int bytes = 0;
    for (size_t p = 0; p < x.parts.size(); ++p) {
      int fi = findfield(r, x.names[p]);
      if (fi < 0) return rd.failat(x.line, "no field " + x.names[p] + " in " + r.name);
      if (r.fields[fi].typ == T_COMBINED)
        return rd.failat(x.line, "cannot index combined field " + x.names[p] + ": index its parts");
      for (size_t q = 0; q < p; ++q)
        if (x.parts[q].fld == fi) return rd.failat(x.line, "field " + x.names[p] + " twice in an index");
      x.parts[p].fld = fi;
      // Key bytes are summed, not storage widths: a STRING 200 and four DAMOUNT fields make 200 +
      // 4 * 10 = 240 and are refused, though they store only 232.
      bytes += idxkeybytes(r.fields[fi]);
    }
    if (bytes > MAXIDXKEY) return rd.failat(x.line, "index key longer than 239 bytes");
  }
  // The subscript is in range because size exceeds MAXINDEX; it names the first index over the
  // limit.
  if (s.idx.size() > MAXINDEX) return rd.failat(s.idx[MAXINDEX].line, "more than 999 indexes");
  return true;
}
}  // namespace

// DAMOUNT and FLOAT take 10 bytes in a key against 8 in storage. The default serves STRING;
// resolve turns combined fields away before it asks.
int idxkeybytes(const sfield& f) {
  switch (f.typ) {
    case T_INTEGER: case T_DATE: case T_TIME: return 2;
    case T_LONG: case T_AMOUNT: return 4;
    case T_DAMOUNT: case T_FLOAT: return 10;
    default: return f.width;
  }
}

bool parseschema(const std::string& text, const std::string& fname, schema& out, std::string& msg) {
  reader rd{fname, msg};
  // Whatever out held is dropped first. After a failure it holds what was read up to then and must
  // not be used.
  out = schema{};
  srec* cur = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a line end is read like the others; pos then passes the end of the text
    // and stops the loop.
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++rd.line;
    size_t hash = l.find('#');
    if (hash != std::string::npos) l.erase(hash);
    std::vector<std::string> t = tokens(l);
    if (t.empty()) continue;
    if (t[0] == "record") {
      if (t.size() != 3) return rd.fail("record needs a name and a capacity");
      if (!goodname(rd, t[1], "record")) return false;
      for (const srec& r : out.recs)
        if (r.name == t[1]) return rd.fail("record " + t[1] + " declared twice");
      int64_t cap;
      if (!number(t[2], cap)) return rd.fail("capacity must be a number: " + t[2]);
      if (cap < 1) return rd.fail("capacity below 1");
      if (cap > INT32_MAX) return rd.fail("capacity too large");
      if (out.recs.size() >= 255) return rd.fail("more than 255 record types");
      srec r;
      r.name = t[1];
      r.line = rd.line;
      r.cap = static_cast<int32_t>(cap);
      out.recs.push_back(r);
      // Points into the vector, whose elements may move when a record is added, so it is set anew
      // after every push_back.
      cur = &out.recs.back();
    } else if (t[0] == "index") {
      if (!indexline(rd, out, t)) return false;
      // An index line closes the record: a field after it is an error until the next record line.
      cur = nullptr;
    } else if (!cur) {
      return rd.fail("a field outside a record");
    } else if (t[0] == "combined") {
      if (!combinedline(rd, *cur, t)) return false;
    } else if (!fieldline(rd, *cur, t)) {
      return false;
    }
  }
  if (out.recs.empty()) return rd.failat(rd.line > 0 ? rd.line : 1, "no record types");
  return resolve(rd, out);
}
