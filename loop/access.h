// Field passwords: loading the protection words from `upasswd`, the
// `unlock` statement and the scramble under which passwords are stored.
// The scramble itself is header-only so that tools writing `upasswd` use
// exactly the same code without linking the SQL program's libraries.
//
// upasswd: fixed records of PWRECLEN bytes, read in binary:
//   0   5   field number, decimal text
//   5   13  scrambled read password; blank first character: none
//   18  1   not interpreted
//   19  8   read group key (eight blanks: no group)
//   27  1   not interpreted
//   28  13  scrambled write password; blank first character: none
//   41  1   not interpreted
//   42  8   write group key
//   50  1   not interpreted (line end)
//
// pwkeys (optional, in the directory where upasswd was found): the
// scramble table as PWTABN lines of PWLEN printable characters (codes 32
// to 126), each followed by a newline (the last one may lack it).  Without
// the file the built-in table `pwdefault` is used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

constexpr int PWRECLEN = 51;     // one upasswd record
constexpr int PWFLDLEN = 5;      // field number text
constexpr int PWRDOFF = 5;       // scrambled read password
constexpr int PWRGOFF = 19;      // read group key
constexpr int PWWROFF = 28;      // scrambled write password
constexpr int PWWGOFF = 42;      // write group key
constexpr int PWLEN = 13;        // a scrambled password
constexpr int PWGRPLEN = 8;      // a group key
constexpr int PWKEYLEN = 8;      // a password as key: padded with blanks
constexpr int PWTABN = 7;        // strings of the scramble table
constexpr int PWWORK = 256;      // scramble work area: more than 3 * 12 + 13
constexpr int PWMAXREC = 32767;  // records numbered in a 16-bit lock word
static_assert(PWWGOFF + PWGRPLEN < PWRECLEN, "record layout");

// The mask printed in place of a password that was refused.
constexpr const char* PWMASK = "********";

struct pwtable {
  char k[PWTABN][PWLEN];
};

// The built-in scramble table (a `pwkeys` file replaces it).
inline constexpr pwtable pwdefault = {{
    {'q', '7', 'K', 'x', '!', 'd', 'M', '2', 'p', 'Z', '#', 'v', 'L'},
    {'T', 'e', '9', '%', 'b', 'N', 'r', '4', 'W', '&', 'h', 'S', '0'},
    {'m', 'G', '+', 'c', '8', 'Y', 'u', '=', 'J', '1', 'f', 'R', '@'},
    {'4', 'a', 'P', '(', 'k', 'E', '6', 'w', ']', 'n', 'B', '3', 'y'},
    {'H', '$', 's', 'D', '5', 'i', 'X', '*', 'o', 'C', '7', 'g', 'Q'},
    {'z', 'U', '[', 't', 'F', '0', 'l', 'A', '?', 'j', 'V', '9', 'e'},
    {'8', 'O', 'b', '^', 'I', 'x', '2', 'c', '}', 'K', 'w', 'E', '5'},
}};

// 16-bit checksum of text[0] .. text[n] (n + 1 characters, read signed).
inline uint16_t pwsum(const char* text, int n) {
  uint16_t sum = 0;
  for (int i = 0; i <= n; ++i) {
    int c = static_cast<signed char>(text[i]);
    sum = static_cast<uint16_t>(sum + c);
    sum = static_cast<uint16_t>(sum + (c ^ sum));
    sum = static_cast<uint16_t>(sum + 1);
  }
  return sum;
}

// Scrambles `key` (1 to PWLEN characters) under table `t` into out[0..12].
// Returns 0, or -1 for an empty or too long key.
inline int pwscramblet(const pwtable& t, const char* key, char* out /*out, PWLEN*/) {
  size_t len = strnlen(key, PWLEN + 1);
  if (len == 0 || len > static_cast<size_t>(PWLEN)) return -1;
  int klen = static_cast<int>(len);
  char work[PWWORK] = {};
  uint16_t s = pwsum(key, klen);
  // The key is appended (at the string's end) and the character at 3 * c
  // raised, until 13 characters have been appended; a raised character
  // beyond the end is overwritten by the next append.
  int c = 0;
  do {
    size_t end = strnlen(work, PWWORK);
    if (end + len + 1 > sizeof work) break;
    std::memcpy(work + end, key, len);
    work[end + len] = 0;
    work[3 * c] = static_cast<char>(work[3 * c] + 1);
    c += klen;
  } while (c < PWLEN);
  auto mix = [&](uint16_t sel) {
    const char* e = t.k[sel % PWTABN];
    for (int i = 0; i < PWLEN; ++i) work[i] = static_cast<char>(work[i] ^ e[i]);
  };
  mix(s);
  s = static_cast<uint16_t>(s + pwsum(work, PWLEN));
  mix(s);
  s = static_cast<uint16_t>(s - pwsum(work, 7));
  mix(s);
  for (int i = 0; i < PWLEN; ++i) {
    int ch = static_cast<unsigned char>(work[i]) & 0x7f;
    if (ch <= 32) ch += 33;
    if (ch == 127) ch = 126;
    out[i] = static_cast<char>(ch);
  }
  return 0;
}

// The key of a typed password: trailing blanks dropped, then padded with
// blanks to PWKEYLEN.  Returns -1 when the password is longer than a key.
inline int pwkey(const char* password, char* key /*out, PWKEYLEN + 1*/) {
  size_t n = std::strlen(password);
  while (n > 0 && password[n - 1] == ' ') --n;
  if (n > static_cast<size_t>(PWKEYLEN)) return -1;
  std::memcpy(key, password, n);
  std::memset(key + n, ' ', PWKEYLEN - n);
  key[PWKEYLEN] = 0;
  return 0;
}

// Parses the text of a pwkeys file; 0, or -1 when it is not PWTABN lines
// of PWLEN printable characters.
inline int pwkeysparse(const char* text, size_t len, pwtable* out /*out*/) {
  pwtable t{};
  size_t p = 0;
  for (int i = 0; i < PWTABN; ++i) {
    for (int j = 0; j < PWLEN; ++j, ++p) {
      if (p >= len) return -1;
      unsigned char ch = static_cast<unsigned char>(text[p]);
      if (ch < 32 || ch > 126) return -1;
      t.k[i][j] = static_cast<char>(ch);
    }
    if (p < len && text[p] == '\n') {
      ++p;
    } else if (!(p == len && i == PWTABN - 1)) {
      return -1;
    }
  }
  if (p != len) return -1;
  *out = t;
  return 0;
}

// ---------------------------------------------------------------------------
// Maintaining upasswd (the administration tool): one field's record is
// replaced or removed, never added beside an old one, since unlock reads
// the first record of a field while loading reads them all.

// A password that an unlock statement can carry: a name of the statement
// language (a letter or "_", then letters, digits and "_"), at most
// PWKEYLEN characters, neither a keyword nor a word the help command takes.
inline bool pwtypable(const char* pw) {
  static const char* const words[] = {
      "end", "insert", "delete", "update", "set", "unlock", "restart", "edit", "into",
      "start", "lines", "records", "fields", "separator", "select", "from", "where", "group",
      "by", "having", "unique", "asc", "desc", "or", "and", "not", "between", "count",
      "is", "in", "avg", "max", "min", "sum", "order", "write"};
  size_t n = std::strlen(pw);
  if (n == 0 || n > static_cast<size_t>(PWKEYLEN)) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(pw[0])) return false;
  for (size_t i = 1; i < n; ++i)
    if (!letter(pw[i]) && !(pw[i] >= '0' && pw[i] <= '9')) return false;
  for (const char* w : words)
    if (std::strcmp(pw, w) == 0) return false;
  return std::strncmp(pw, "help", 4) != 0;
}

// A group key: 1 to PWGRPLEN printable characters without blanks.
inline bool pwgroupok(const char* key) {
  size_t n = std::strlen(key);
  if (n == 0 || n > static_cast<size_t>(PWGRPLEN)) return false;
  for (size_t i = 0; i < n; ++i)
    if (key[i] <= ' ' || key[i] > '~') return false;
  return true;
}

// What to change for one field; a null member keeps the old value, an
// empty password or group removes it.
struct pwedit {
  int16_t pe_fld;          // field number
  bool pe_clear;           // remove the field's record altogether
  const char* pe_rdpw;     // read password
  const char* pe_wrpw;     // write password
  const char* pe_rgroup;   // read group key
  const char* pe_wgroup;   // write group key
};

// The field number of a upasswd record: the decimal text of its first 5
// bytes, blanks and a sign allowed.  The SQL program and the administration
// tool read it alike, so that a replaced record is always found.
inline int32_t pwrecfld(const char* rec) {
  int i = 0;
  while (i < PWFLDLEN && rec[i] == ' ') ++i;
  bool neg = false;
  if (i < PWFLDLEN && (rec[i] == '-' || rec[i] == '+')) neg = rec[i++] == '-';
  int32_t v = 0;
  while (i < PWFLDLEN && rec[i] >= '0' && rec[i] <= '9') v = v * 10 + (rec[i++] - '0');
  return neg ? -v : v;
}

// The new text of upasswd: every record of the field removed and, unless
// cleared or left without passwords, one new record in place of the first
// old one (or at the end).  Returns 0, or -1 with *msg set for a password
// or group key that cannot be used.  Partial trailing bytes are dropped.
inline int pwapply(const pwtable& t, const std::string& text, const pwedit& e, std::string* out /*out*/,
                   std::string* msg /*out*/) {
  char rec[PWRECLEN];
  std::memset(rec, ' ', sizeof rec);
  rec[PWRECLEN - 1] = '\n';
  bool found = false;
  size_t at = std::string::npos;
  std::string rest;
  for (size_t p = 0; p + PWRECLEN <= text.size(); p += PWRECLEN) {
    const char* r = text.data() + p;
    if (pwrecfld(r) == e.pe_fld) {
      if (!found) {
        std::memcpy(rec, r, PWRECLEN);
        at = rest.size();
      }
      found = true;
      continue;
    }
    rest.append(r, PWRECLEN);
  }
  auto setpw = [&](const char* pw, int off) {
    if (pw == nullptr) return true;
    if (*pw == 0) {
      std::memset(rec + off, ' ', PWLEN);
      return true;
    }
    char key[PWKEYLEN + 1];
    if (!pwtypable(pw) || pwkey(pw, key) != 0 || pwscramblet(t, key, rec + off) != 0) {
      *msg = "a password is 1 to 8 letters, digits or _, starting with a letter or _, and not a keyword";
      return false;
    }
    return true;
  };
  auto setgrp = [&](const char* g, int off) {
    if (g == nullptr) return true;
    if (*g != 0 && !pwgroupok(g)) {
      *msg = "a group key is 1 to 8 printable characters without blanks";
      return false;
    }
    std::memset(rec + off, ' ', PWGRPLEN);
    std::memcpy(rec + off, g, std::strlen(g));
    return true;
  };
  if (!e.pe_clear) {
    if (!setpw(e.pe_rdpw, PWRDOFF) || !setpw(e.pe_wrpw, PWWROFF) || !setgrp(e.pe_rgroup, PWRGOFF) ||
        !setgrp(e.pe_wgroup, PWWGOFF))
      return -1;
    char num[PWFLDLEN + 2];
    std::snprintf(num, sizeof num, "%5d", static_cast<int>(e.pe_fld));
    std::memcpy(rec, num, PWFLDLEN);
    rec[PWRDOFF + PWLEN] = rec[PWRGOFF + PWGRPLEN] = rec[PWWROFF + PWLEN] = ' ';
    rec[PWRECLEN - 1] = '\n';
    bool any = rec[PWRDOFF] != ' ' || rec[PWWROFF] != ' ';
    if (any) rest.insert(at == std::string::npos ? rest.size() : at, rec, PWRECLEN);
  }
  *out = rest;
  return 0;
}

// ---------------------------------------------------------------------------
// The SQL program's side (loop/access.cc).

// Sets the protection words from upasswd (found along "$DBPATH:"); called
// once when the dictionary is loaded.  A field with a read or a write
// password protects its record type.  Always 0.
int pwload();
// The unlock statement, one call per listed field.
void unlockfld(const char* rtname, const char* fldname, const char* password, int write);
// 0: nothing to lift or lifted; -1: wrong password.
int pwcheck(int16_t f, const char* password, char mode /*'r' or 'w'*/);
// Scrambles a key under the table of this database; -1 for a bad key or
// an unreadable pwkeys file.
int pwscramble(const char* key, char* out /*out, PWLEN*/);
// The path of the upasswd file found by pwload (empty: none).
const std::string& pwpath();
