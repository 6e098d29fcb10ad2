// The pattern matcher over blank-padded strings, and the small text and
// byte utilities: significant length, counted comparison, tokenising,
// word splitting, fill, copy and complement.
#include "support/patterns.h"

#include <cstring>

namespace {
using uchar = unsigned char;

// The rest of the subject from s on is blank; the first character has
// already been taken as c.
bool blanksfrom(int c, const uchar* s) {
  if (c == 0) return true;
  if (c != ' ') return false;
  for (++s; *s; ++s)
    if (*s != ' ') return false;
  return true;
}

bool step(const uchar* s, const uchar* p) {
  int c = *s;
  if (c != 0) {
    c &= 0x7F;
    if (c == 0) c = 128;
  }
  int q = *p;
  if (q == 0) return blanksfrom(c, s);
  if (q == '*') {
    if (p[1] == 0) return true;
    for (;; ++s) {
      if (step(s, p + 1)) return true;
      if (*s == 0) return false;
    }
  }
  if (q == '?') return c != 0 && step(s + 1, p + 1);
  if (q == '[') {
    bool hit = false;
    int prev = 0x7FFF;
    const uchar* k = p + 1;
    for (;;) {
      int x = *k++;
      if (x == 0) return false;
      if (x == ']') return hit && c != 0 && step(s + 1, k);
      if (x == '-') {
        if (prev > c) {
          // Passed over: the next character is an ordinary one.
          x = *k++;
          if (x == 0) return false;
          prev = x;
          if (x == c) hit = true;
          continue;
        }
        int hi = *k++;
        if (hi == 0) return false;
        if (hi >= c) hit = true;
        continue;
      }
      prev = x;
      if (x == c) hit = true;
    }
  }
  if (q != c) return false;
  // A literal run: pairs compared as they are until a pattern character.
  for (++s, ++p;; ++s, ++p) {
    q = *p;
    if (q == 0) return blanksfrom(*s, s);
    if (q == '*' || q == '?' || q == '[') return step(s, p);
    if (q != *s) return false;
  }
}

char* scanpos = nullptr;  // where the previous token's terminator was written
char scansaved = '\0';    // the character it replaced

bool issep(char c, const char* seps) { return c != '\0' && std::strchr(seps, c) != nullptr; }
}  // namespace

int patmat(const char* subject, const char* pattern) {
  return step(reinterpret_cast<const uchar*>(subject), reinterpret_cast<const uchar*>(pattern))
             ? 1
             : 0;
}

int siglen(const char* text, int len) {
  while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\0')) --len;
  return len < 0 ? 0 : len;
}

int cmpn(const char* a, const char* b, int n) {
  const signed char* x = reinterpret_cast<const signed char*>(a);
  const signed char* y = reinterpret_cast<const signed char*>(b);
  if (n <= 0) {
    for (;; ++x, ++y) {
      if (*x != *y) return *x - *y;
      if (*x == 0) return 0;
    }
  }
  for (int i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] - y[i];
  return 0;
}

int samebytes(const void* a, const void* b, int n) {
  return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0 ? 1 : 0;
}

char* strtoken(char* text, const char* seps) {
  char* p;
  if (text) {
    p = text;
  } else {
    if (!scanpos || scansaved == '\0') return nullptr;
    p = scanpos + 1;
  }
  while (issep(*p, seps)) ++p;
  char* start = p;
  while (*p && !issep(*p, seps)) ++p;
  scanpos = p;
  scansaved = *p;
  *p = '\0';
  return p == start ? nullptr : start;
}

void wordsplit(char* text, int* count, char** list, int max) {
  int n = 0;
  if (max > 0) {
    for (char* w = strtoken(text, " \t"); w && n < max - 1; w = strtoken(nullptr, " \t"))
      list[n++] = w;
    list[n] = nullptr;
  }
  *count = n;
}

void fillbytes(void* p, int n, int value) {
  if (n > 0) std::memset(p, value, static_cast<size_t>(n));
}

void copybytes(void* to, const void* from, int n) {
  if (n > 0) std::memmove(to, from, static_cast<size_t>(n));
}

void complbytes(void* p, int n) {
  uchar* b = static_cast<uchar*>(p);
  for (int i = 0; i < n; ++i) b[i] = static_cast<uchar>(~b[i]);
}
