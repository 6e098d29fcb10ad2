// Scanner: every token rule and its value, the priority and longest-match
// consequences, end of input, the continuation prompt and the select-list
// capture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "include/loopstate.h"
#include "language/grammar.hh"
#include "language/parse.h"
#include "language/testenv.h"
#include "loop/workarea.h"
#include "support/dates.h"

namespace {

// The tokens of `text` up to its end, written as NAME(x), INTEGER(12), ...,
// character tokens as the character.
std::string tokens(const std::string& text) {
  // The text may hold NUL bytes, since feed opens a stream of its exact length.
  feed(text);
  std::string out;
  try {
    for (;;) {
      int t = sqllex();
      if (!out.empty()) out += ' ';
      switch (t) {
        case TK_NAME: out += "NAME(" + std::string(kqlval.str) + ")"; break;
        case TK_STRING: out += "STRING(" + std::string(kqlval.str) + ")"; break;
        case TK_SHELLCMD: out += "SHELLCMD(" + std::string(kqlval.str) + ")"; break;
        case TK_HELP: out += "HELP(" + std::string(kqlval.str) + ")"; break;
        case TK_INTEGER: out += "INTEGER(" + std::to_string(kqlval.ival) + ")"; break;
        case TK_FLOAT: {
          char buf[32];
          std::snprintf(buf, sizeof buf, "FLOAT(%g)", kqlval.dval);
          out += buf;
          break;
        }
        case TK_DATE: out += "DATE(" + std::to_string(kqlval.sval) + ")"; break;
        case TK_TIME: out += "TIME(" + std::to_string(kqlval.sval) + ")"; break;
        case TK_BADDATE: out += "BADDATE"; break;
        case TK_BADTIME: out += "BADTIME"; break;
        case TK_PLUS: out += "PLUS"; break;
        case TK_MINUS: out += "MINUS"; break;
        case TK_STAR: out += "STAR"; break;
        case TK_SLASH: out += "SLASH"; break;
        case TK_EQ: out += "EQ"; break;
        case TK_NE: out += "NE"; break;
        case TK_GT: out += "GT"; break;
        case TK_LT: out += "LT"; break;
        case TK_GE: out += "GE"; break;
        case TK_LE: out += "LE"; break;
        case TK_ENDSTMT: out += "ENDSTMT"; break;
        case TK_DOT: out += "DOT"; break;
        default:
          // Single-character tokens have the character's own code as their number, so ':' prints
          // as itself. Keyword tokens lie at 256 or above and print as "#" and the number, the
          // form tok() builds for the expected text.
          if (t < 256) {
            out += static_cast<char>(t);
          } else {
            out += "#" + std::to_string(t);
          }
      }
    }
  } catch (const testeof&) {
  }
  return out;
}

class Scan : public ::testing::Test {
 protected:
  void SetUp() override { testinit(); }
};

std::string tok(int t) { return "#" + std::to_string(t); }

// The expected values show the number rules: 2147483648 wraps to the lowest 32-bit value, and a
// time is hours * 100 + minutes, so 24:60 gives 2460 while 25:00 and 12:61 are bad. Text that
// fails a longer rule falls back to shorter ones: 12/5/x is no date and comes out as integers,
// slashes and a name.
TEST_F(Scan, TokenRules) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      // Keywords are lower case only; a longer word is a name.
      {"select SELECT Select selected _x9 a_1",
       tok(TK_SELECT) + " NAME(SELECT) NAME(Select) NAME(selected) NAME(_x9) NAME(a_1)"},
      {"'abc' '' 'a b'", "STRING(abc) STRING() STRING(a b)"},
      {"12 -7 007 2147483648", "INTEGER(12) INTEGER(-7) INTEGER(7) INTEGER(-2147483648)"},
      {"1.5 -.5 -3. 3. .25", "FLOAT(1.5) FLOAT(-0.5) FLOAT(-3) FLOAT(3) FLOAT(0.25)"},
      {". - -. .x", "DOT MINUS MINUS DOT DOT NAME(x)"},
      {"a-1 a - 1", "NAME(a) INTEGER(-1) NAME(a) MINUS INTEGER(1)"},
      {"24:60 0:0 25:00 12:61 9:", "TIME(2460) TIME(0) BADTIME BADTIME INTEGER(9) :"},
      {"**/**/** **/* *", "DATE(-32768) STAR STAR SLASH STAR STAR"},
      {"+ * = ^= > < >= <=", "PLUS STAR EQ NE GT LT GE LE"},
      {"( ) , : ; [ ]", "( ) , : ; [ ]"},
      {"/* a/b", "SLASH STAR NAME(a) SLASH NAME(b)"},
      {"x/\ny", "NAME(x) ENDSTMT NAME(y)"},
      {"x /", "NAME(x) SLASH"},  // no newline after the slash: not the end
      {"12/", "INTEGER(12) SLASH"},
      {"12/5/x", "INTEGER(12) SLASH INTEGER(5) SLASH NAME(x)"},
      {"6 / 3/2", "INTEGER(6) SLASH INTEGER(3) SLASH INTEGER(2)"},
      {"!ls -l\nx", "SHELLCMD(ls -l) NAME(x)"},
      {"helpme", "HELP(me)"},
      {"help", "HELP()"},
      {"help select x\ny", "HELP( select x) NAME(y)"},
      {"where unique x", tok(TK_WHERE) + " NAME(x)"},  // outside a select list
      {"a\tb  c", "NAME(a) NAME(b) NAME(c)"},
  };
  // Script mode keeps the "sql> " prompt from being printed at the newlines inside the cases.
  inscript = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Several cases stop in the middle of a select list, so the statement state is reset before
    // the next one starts.
    qreset();
    EXPECT_EQ(tokens(c.in), c.out);
  }
}

TEST_F(Scan, EveryKeyword) {
  struct Case {
    const char* word;
    int token;
  } cases[] = {
      {"end", TK_END},         {"insert", TK_INSERT},   {"delete", TK_DELETE},
      {"update", TK_UPDATE},   {"set", TK_SET},         {"unlock", TK_UNLOCK},
      {"restart", TK_RESTART}, {"edit", TK_EDITCMD},    {"into", TK_INTO},
      {"start", TK_START},     {"lines", TK_LINES},     {"records", TK_RECORDS},
      {"fields", TK_FIELDS},   {"separator", TK_SEPCMD}, {"select", TK_SELECT},
      {"from", TK_FROM},       {"where", TK_WHERE},     {"group", TK_GROUP},
      {"by", TK_BY},           {"having", TK_HAVING},   {"asc", TK_ASC},
      {"desc", TK_DESC},       {"or", TK_OR},           {"and", TK_AND},
      {"not", TK_NOT},         {"between", TK_BETWEEN}, {"count", TK_COUNT},
      {"is", TK_IS},           {"in", TK_IN},           {"avg", TK_AVG},
      {"max", TK_MAX},         {"min", TK_MIN},         {"sum", TK_SUM},
      {"order", TK_ORDER},     {"write", TK_WRITE},
  };
  inscript = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // Running to the end of the input also checks that nothing follows the keyword token.
    EXPECT_EQ(tokens(c.word), tok(c.token));
    // One more name character makes it a name.
    EXPECT_EQ(tokens(std::string(c.word) + "s"), "NAME(" + std::string(c.word) + "s)");
  }
  // unique is a token only inside the outermost select list.
  selstate = 1;
  // selstate is set by hand in place of scanning a select first, so a single sqllex call is enough
  // to see the token.
  feed("unique");
  EXPECT_EQ(sqllex(), TK_UNIQUE);
}

// With order 'A' the month comes first, with 'E' the day and with 'I' the year; the letter 'X' is
// read like 'A'. The same text can therefore be good or bad: 06/23/86 is June 23 under 'A' but has
// month 23 under 'E'.
TEST_F(Scan, DatesFollowTheDateOrder) {
  inscript = 1;
  struct Case {
    char order;
    const char* text;
    int month, day, year;  // 0: BADDATE
  } cases[] = {
      {'A', "06/23/86", 6, 23, 86}, {'A', "13/01/86", 0, 0, 0},
      {'E', "23/06/86", 6, 23, 86}, {'E', "06/23/86", 0, 0, 0},
      {'I', "86/06/23", 6, 23, 86}, {'X', "06/23/86", 6, 23, 86},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.order) + " " + c.text);
    // The order is changed between cases without a reset, so the scanner has to look at datetp for
    // each date. testinit puts 'A' back before the next test.
    datetp[0] = c.order;
    // The expected day number comes from mdy2day with its arguments in month, day, year order,
    // whatever the order of the text: "86/06/23" under 'I' is mdy2day(6, 23, 86).
    std::string want = c.month == 0 ? "BADDATE"
                                    : "DATE(" + std::to_string(mdy2day(c.month, c.day, c.year)) + ")";
    EXPECT_EQ(tokens(c.text), want);
  }
}

TEST_F(Scan, UnrecognizedCharactersAreReportedAndSkipped) {
  // One case contains a newline, and outside a script its prompt would be mixed into the captured
  // output.
  inscript = 1;
  struct Case {
    const char* in;
    const char* toks;
    const char* out;
  } cases[] = {
      {"a @ b", "NAME(a) NAME(b)", "Unrecognized character: '@'\n"},
      {"^x", "NAME(x)", "Unrecognized character: '^'\n"},
      // An unmatched quote: the quote alone is reported, the rest scans on.
      {"'ab\ncd'", "NAME(ab) NAME(cd)", "Unrecognized character: '''\nUnrecognized character: '''\n"},
      {"\x80z", "NAME(z)", "Unrecognized character: '\x80'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    testing::internal::CaptureStdout();
    // The scan must run between the start of the capture and its collection, because the reports
    // go to standard output as the characters are met.
    std::string toks = tokens(c.in);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(toks, c.toks);
  }
}

// The two newlines in "a\n\nb" give two prompts interactively and none in a script, but lineno
// rises by 2 in both modes.
TEST_F(Scan, NewlinesPromptOutsideScriptsAndCountLines) {
  struct Case {
    int script;
    const char* out;
  } cases[] = {{0, "sql> sql> "}, {1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    inscript = c.script;
    lineno = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(tokens("a\n\nb"), "NAME(a) NAME(b)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(lineno, 2);
  }
  // A newline pushed back by the end of a statement is not counted twice.
  inscript = 1;
  lineno = 0;
  // The end of a statement takes a slash and the newline after it. The scanner hands the newline
  // back, so lineno is still 0 after TK_ENDSTMT and the newline is waiting for sqlpopback, which
  // answers -1 once nothing is left.
  feed("x/\n");
  EXPECT_EQ(sqllex(), TK_NAME);
  EXPECT_EQ(sqllex(), TK_ENDSTMT);
  EXPECT_EQ(lineno, 0);
  EXPECT_EQ(sqlpopback(), '\n');
  EXPECT_EQ(sqlpopback(), -1);
}

TEST_F(Scan, NulEndsTheInputLikeItsEnd) {
  inscript = 1;
  // The length 7 is given explicitly because a string built from the bare literal would stop at
  // the NUL, and "c d" would not reach the scanner.
  EXPECT_EQ(tokens(std::string("a b\0c d", 7)), "NAME(a) NAME(b)");
  // At end of input sqlwrap resumes the suspended input and scanning goes on.
  resumes = 1;
  resumetext = "resumed";
  EXPECT_EQ(tokens(std::string("one\0two", 7)), "NAME(one) NAME(resumed)");
  // sqlwrap is called twice here, but the second call throws before it notes anything, so one
  // entry is recorded.
  EXPECT_EQ(calls, std::vector<std::string>{"sqlwrap"});
}

// A script ending in "end" without a line end: the statement loop's
// sqlwrap returns to the previous input, which is read on as usual.
TEST_F(Scan, TheEndOfALeftInputIsForgotten) {
  inscript = 1;
  feed("end");
  // To tell "end" from a longer name the scanner has to look past the "d", so it has already met
  // the end of this input when it returns TK_END.
  EXPECT_EQ(sqllex(), TK_END);
  // The buffer is static because infp stays open on it after the test returns, until a later feed
  // closes the stream.
  static char next[] = "x";
  FILE* script = infp;
  // infp is exchanged directly, not through feed, which would call sqlscanreset and so hide an end
  // of input remembered from the first stream.
  infp = fmemopen(next, 1, "r");
  EXPECT_EQ(sqllex(), TK_NAME);
  EXPECT_STREQ(kqlval.str, "x");
  std::fclose(script);
}

// The captured text leaves out white space and the word unique, and stops at the from of the
// outermost select; a select in the where clause adds nothing. With pagelines 0 nothing is
// captured.
TEST_F(Scan, SelectListCapture) {
  inscript = 1;
  struct Case {
    int32_t lines;
    const char* in;
    const char* captured;
  } cases[] = {
      {24, "select a.b , c\n from t", "a.b,c"},
      {24, "select unique x,\ty from t", "x,y"},
      {24, "select a from t where b in select c from u", "a"},
      {0, "select a.b , c from t", ""},
      {24, "select from t", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    pagelines = c.lines;
    qreset();
    // The token list is ignored; the scan is run for what it leaves in seltext and selstate.
    tokens(c.in);
    EXPECT_STREQ(seltext, c.captured);
    EXPECT_EQ(selstate, -1);
  }
  // A long list is cut at the capacity and stays terminated.
  pagelines = 24;
  qreset();
  tokens("select " + std::string(300, 'x'));
  // The length equals SELTEXTSIZE itself, so the array needs one more byte for the terminator.
  EXPECT_EQ(std::string(seltext).size(), static_cast<size_t>(SELTEXTSIZE));
}

// While standard input is a terminal every character read goes to the
// query file, so that edit and restart find the statement's text.
TEST_F(Scan, CopiesTheInputToTheQueryFileOnATerminal) {
  // A pseudo-terminal gives the test a real terminal device wherever it runs. O_NOCTTY keeps it
  // from becoming the controlling terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // Access must be granted and the pair unlocked before the other side can be opened by its name.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int term = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(term, 0);
  int saved = dup(0);
  inscript = 1;
  struct Case {
    bool tty;
    const char* copied;
  } cases[] = {{true, "select a\nfrom 'x'"}, {false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tty);
    // The statement text still comes from infp; descriptor 0 just decides whether the scanner
    // takes the session for a terminal. The second case uses the run's own standard input, which
    // must not be a terminal.
    dup2(c.tty ? term : saved, 0);
    qfp = std::tmpfile();
    ASSERT_NE(qfp, nullptr);
    tokens("select a\nfrom 'x'");
    // Standard input is put back before the checks, so that a failed one leaves it as it was.
    dup2(saved, 0);
    EXPECT_EQ(ttyin, c.tty ? 1 : 0);
    // The stream was last written to, and has to be repositioned before it can be read.
    std::rewind(qfp);
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, qfp);
    EXPECT_EQ(std::string(buf, n), c.copied);
    std::fclose(qfp);
    // The scanner must not be left with a pointer to the closed file.
    qfp = nullptr;
  }
  close(saved);
  close(term);
  close(master);
}

}  // namespace
