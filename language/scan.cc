// The lexical scanner: characters of the statement input to tokens, with
// the copy into the query file, the continuation prompt, the capture of the
// outermost select list and the switch back from a finished script.
//
// Rules are tried at each point in the order of the token table, the
// longest match winning; the scanner reads only as far as a rule can still
// match and pushes back what it read beyond the token.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "include/loopstate.h"
#include "include/tree.h"
#include "include/types.h"
#include "language/checks_stub.h"
#include "language/grammar.hh"
#include "language/parse.h"
#include "loop/lineedit.h"
#include "support/dates.h"

// After the project headers: it defines X_OK as a macro.
#include <unistd.h>

char seltext[SELTEXTSIZE + 1];
char* selptr = seltext;
int16_t selstate;

// Stand-ins for the line editor of the program (loop/lineedit.cc), for the
// builds and tests of the language alone: standard input read as it is.
__attribute__((weak)) bool leactive() { return false; }
__attribute__((weak)) int legetc() { return std::getc(stdin); }
__attribute__((weak)) void leother() {}
__attribute__((weak)) void lesecret() {}

namespace {

std::string pushback;  // back() is the next character to read
FILE* endstream;       // the input whose end was seen (end of stream or a NUL)
bool ttyknown;         // ttyin has been set for the current line
FILE* ttystream;       // the input stream stdintty answered for, or null
int ttyanswer;         // its answer

// Whether standard input is a terminal, asked once per input stream (the
// program never replaces its standard input handle).
int stdintty(FILE* fp) {
  if (fp != ttystream) {
    ttyanswer = isatty(0);
    ttystream = fp;
  }
  return ttyanswer;
}

struct keyword {
  std::string_view k_text;  // its length compared before its characters
  int k_token;
};
constexpr keyword keywords[] = {
    {"end", TK_END},         {"insert", TK_INSERT},   {"delete", TK_DELETE},
    {"update", TK_UPDATE},   {"set", TK_SET},         {"unlock", TK_UNLOCK},
    {"restart", TK_RESTART}, {"edit", TK_EDITCMD},    {"into", TK_INTO},
    {"start", TK_START},     {"lines", TK_LINES},     {"records", TK_RECORDS},
    {"fields", TK_FIELDS},   {"separator", TK_SEPCMD}, {"select", TK_SELECT},
    {"from", TK_FROM},       {"where", TK_WHERE},     {"group", TK_GROUP},
    {"by", TK_BY},           {"having", TK_HAVING},   {"unique", TK_UNIQUE},
    {"asc", TK_ASC},         {"desc", TK_DESC},       {"or", TK_OR},
    {"and", TK_AND},         {"not", TK_NOT},         {"between", TK_BETWEEN},
    {"count", TK_COUNT},     {"is", TK_IS},           {"in", TK_IN},
    {"avg", TK_AVG},         {"max", TK_MAX},         {"min", TK_MIN},
    {"sum", TK_SUM},         {"order", TK_ORDER},     {"write", TK_WRITE},
};

bool isdig(int c) { return c >= '0' && c <= '9'; }
bool isalpha_(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isnamec(int c) { return isalpha_(c) || isdig(c); }
bool islinec(int c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); }  // rest-of-line text

// Pushes back the characters of `s` from position `from` on, last first.
void unread(const std::string& s, size_t from) {
  for (size_t i = s.size(); i > from; --i) sqlunput(static_cast<unsigned char>(s[i - 1]));
}

// Appends a run of digits to `tok`; the character after it is pushed back.
void digits(std::string& tok) {
  int c;
  while (isdig(c = sqlinput())) tok += static_cast<char>(c);
  sqlunput(c);
}

// "%ld" into 32 bits: the value wraps like the 32-bit accumulator it was.
int32_t tolong(const std::string& tok) {
  uint32_t v = 0;
  size_t i = tok[0] == '-' ? 1 : 0;
  for (; i < tok.size(); ++i) v = v * 10u + static_cast<uint32_t>(tok[i] - '0');
  if (tok[0] == '-') v = 0u - v;
  return static_cast<int32_t>(v);
}

// A digit run as a bounded number: anything beyond 99999 reads as 99999.
int bounded(const char* p, const char** end) {
  int v = 0;
  for (; isdig(*p); ++p) v = v > 9999 ? 99999 : v * 10 + (*p - '0');
  *end = p;
  return v;
}

int unrecognized(int c) {
  std::printf("Unrecognized character: '%c'\n", c);
  return 0;
}

// The rest of the line after a "!" or "help": tabs and printable characters.
char* restofline() {
  std::string text;
  int c;
  while (islinec(c = sqlinput())) text += static_cast<char>(c);
  sqlunput(c);
  return vstr(text.c_str());
}

// A number beginning with the digits in `tok` (with its sign); dates and
// times only when unsigned.
int number(std::string& tok, bool sign) {
  digits(tok);
  int c = sqlinput();
  if (c == '.') {
    tok += '.';
    digits(tok);
    kqlval.dval = std::strtod(tok.c_str(), nullptr);
    return TK_FLOAT;
  }
  if (!sign && c == '/') {
    // digits "/" digits "/" digits, else the integer alone.
    std::string rest = "/";
    int d = sqlinput();
    bool ok = false;
    if (isdig(d)) {
      rest += static_cast<char>(d);
      digits(rest);
      int s2 = sqlinput();
      if (s2 == '/') {
        rest += '/';
        int d2 = sqlinput();
        if (isdig(d2)) {
          rest += static_cast<char>(d2);
          digits(rest);
          ok = true;
        } else {
          sqlunput(d2);
        }
      } else {
        sqlunput(s2);
      }
    } else {
      sqlunput(d);
    }
    if (ok) {
      tok += rest;
      int16_t dn = 0;
      if (prsdate(tok.c_str(), &dn) != 0) return TK_BADDATE;
      kqlval.sval = dn;
      return TK_DATE;
    }
    unread(rest, 0);
    kqlval.ival = tolong(tok);
    return TK_INTEGER;
  }
  if (!sign && c == ':') {
    int d = sqlinput();
    if (isdig(d)) {
      tok += ':';
      tok += static_cast<char>(d);
      digits(tok);
      const char* p;
      int h = bounded(tok.c_str(), &p);
      int m = bounded(p + 1, &p);
      if (h < 0 || h > 24 || m < 0 || m > 60) return TK_BADTIME;
      kqlval.sval = static_cast<int16_t>(h * 100 + m);
      return TK_TIME;
    }
    sqlunput(d);
  }
  sqlunput(c);
  kqlval.ival = tolong(tok);
  return TK_INTEGER;
}

// A float "." digits, the point already read into tok.
int pointfloat(std::string& tok) {
  digits(tok);
  kqlval.dval = std::strtod(tok.c_str(), nullptr);
  return TK_FLOAT;
}

int word(int first) {
  std::string tok(1, static_cast<char>(first));
  int c;
  while (isnamec(c = sqlinput())) tok += static_cast<char>(c);
  if (tok.compare(0, 4, "help") == 0) {
    // The help command takes the rest of the line as its subject.
    std::string subject = tok.substr(4);
    while (islinec(c)) {
      subject += static_cast<char>(c);
      c = sqlinput();
    }
    sqlunput(c);
    kqlval.str = vstr(subject.c_str());
    return TK_HELP;
  }
  sqlunput(c);
  for (const keyword& k : keywords) {
    if (k.k_text.size() != tok.size() || k.k_text[0] != tok[0] || k.k_text != tok) continue;
    switch (k.k_token) {
      case TK_SELECT:
        if (selstate == 0) selstate = 1;
        break;
      case TK_FROM:
        if (selstate == 1) {
          selstate = -1;
          if (pagelines != 0) {
            selptr = selptr - seltext >= 4 ? selptr - 4 : seltext;
            *selptr = 0;
          }
        }
        break;
      case TK_UNIQUE:
        if (selstate != 1) return 0;  // skipped like blank space
        selptr = seltext;
        break;
      case TK_UNLOCK:
        lesecret();  // its statement holds a password: no history entry
        break;
      default:
        break;
    }
    return k.k_token;
  }
  kqlval.str = vstr(tok.c_str());
  return TK_NAME;
}

// One attempt at a token; 0 when the text read produced none.
int scan1(int c) {
  switch (c) {
    case '!':
      kqlval.str = restofline();
      return TK_SHELLCMD;
    case '+':
      return TK_PLUS;
    case '-': {
      int d = sqlinput();
      std::string tok = "-";
      if (isdig(d)) {
        tok += static_cast<char>(d);
        return number(tok, true);
      }
      if (d == '.') {
        int e = sqlinput();
        if (isdig(e)) {
          tok += '.';
          tok += static_cast<char>(e);
          return pointfloat(tok);
        }
        sqlunput(e);
      }
      sqlunput(d);
      return TK_MINUS;
    }
    case '*': {
      static const char nulldate[] = "*/**/**";  // after the first star
      std::string seen;
      for (const char* p = nulldate; *p; ++p) {
        int d = sqlinput();
        if (d != *p) {
          sqlunput(d);
          unread(seen, 0);
          return TK_STAR;
        }
        seen += static_cast<char>(d);
      }
      kqlval.sval = NULLDATE;
      return TK_DATE;
    }
    case '/': {
      int d = sqlinput();
      sqlunput(d);
      return d == '\n' ? TK_ENDSTMT : TK_SLASH;
    }
    case '=':
      return TK_EQ;
    case '^': {
      int d = sqlinput();
      if (d == '=') return TK_NE;
      sqlunput(d);
      return unrecognized(c);
    }
    case '>':
    case '<': {
      int d = sqlinput();
      if (d == '=') return c == '>' ? TK_GE : TK_LE;
      sqlunput(d);
      return c == '>' ? TK_GT : TK_LT;
    }
    case '.': {
      int d = sqlinput();
      if (isdig(d)) {
        std::string tok = ".";
        tok += static_cast<char>(d);
        return pointfloat(tok);
      }
      sqlunput(d);
      return TK_DOT;
    }
    case '\n':
      // At the terminal the line editor shows the prompt when it reads the
      // next line (and none when the line is already there).
      if (!inscript && !(infp == stdin && leactive())) {
        std::fputs("sql> ", stdout);
        std::fflush(stdout);
      }
      return 0;
    case ' ':
    case '\t':
      return 0;
    case '\'': {
      std::string text;
      int d;
      while ((d = sqlinput()) != '\'' && d != '\n' && d != 0) text += static_cast<char>(d);
      if (d == '\'') {
        kqlval.str = vstr(text.c_str());
        return TK_STRING;
      }
      sqlunput(d);
      unread(text, 0);
      return unrecognized(c);
    }
    case '(':
    case ')':
    case ',':
    case ':':
    case ';':
    case '[':
    case ']':
      return c;
    default:
      break;
  }
  if (isdig(c)) {
    std::string tok(1, static_cast<char>(c));
    return number(tok, false);
  }
  if (isalpha_(c)) return word(c);
  return unrecognized(c);
}

}  // namespace

int sqlgetc(FILE* fp) {
  // leactive's answer, once asked (it is decided at its first call and
  // never changes); -1 before.  Once the editor is off, what it would note
  // about other streams is of no use to it.
  static int lestate = -1;
  int c;
  if (fp == stdin && (lestate < 0 ? (lestate = leactive()) : lestate) != 0) {
    c = legetc();
  } else {
    c = getc_unlocked(fp);  // one thread: the stream needs no lock
    if (lestate != 0) leother();
  }
  if (c == EOF) return EOF;
  if (!ttyknown) {
    ttyin = stdintty(fp);
    ttyknown = true;
  }
  if (c == '\n') ttyknown = false;
  if (ttyin && qfp != nullptr) {
    std::putc(c, qfp);
    qfwritten = 1;
  }
  if (pagelines != 0 && selstate == 1 && c != '\n' && c != ' ' && c != '\t' &&
      selptr - seltext < SELTEXTSIZE)
    *selptr++ = static_cast<char>(c);
  return c;
}

int sqlinput() {
  int c;
  if (!pushback.empty()) {
    c = static_cast<unsigned char>(pushback.back());
    pushback.pop_back();
  } else {
    // The end stays seen until the input changes: a NUL ends a script
    // for good, and a script that the end statement left goes on as
    // the input it returned to.
    if (endstream != nullptr) {
      if (endstream == infp) return 0;
      endstream = nullptr;
    }
    c = sqlgetc(infp);
    if (c == EOF && intrflag) intrpoll(infp);  // a read cut short by Ctrl-C
    if (c == EOF || c == 0) {
      endstream = infp;
      return 0;
    }
  }
  if (c == '\n') ++lineno;
  return c;
}

void sqlunput(int c) {
  if (c <= 0) return;  // end of input is remembered, not pushed back
  if (c == '\n') --lineno;
  pushback += static_cast<char>(c);
}

int sqlpopback() {
  if (pushback.empty()) return -1;
  int c = static_cast<unsigned char>(pushback.back());
  pushback.pop_back();
  return c;
}

void sqlscanreset() {
  pushback.clear();
  endstream = nullptr;
  ttyknown = false;
  ttystream = nullptr;
}

int sqllex() {
  for (;;) {
    int c = sqlinput();
    if (c == 0) {
      // End of this input: sqlwrap ends the program or resumes the input
      // that a start suspended.
      sqlwrap();
      endstream = nullptr;
      ttyknown = false;
      continue;
    }
    if (int t = scan1(c)) return t;
  }
}
