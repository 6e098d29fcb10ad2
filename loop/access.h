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
