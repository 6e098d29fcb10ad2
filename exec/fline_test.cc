// Writing lines: the TAB rules for the output and for other files, page
// length 0, the heading, pagination.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <sstream>

#include "exec/evaltest.h"
#include "exec/output.h"
#include "include/le.h"
#include "include/loopstate.h"
#include "language/checks.h"
#include "loop/workarea.h"

using namespace evaltest;

namespace {

struct files {
  FILE* out = std::tmpfile();
  FILE* other = std::tmpfile();
  FILE* saved = outfp;
  files() { outfp = out; }
  ~files() {
    outfp = saved;
    std::fclose(out);
    std::fclose(other);
  }
};

// Two INTEGERs 5 and 7 at positions 0 and 10 (a gap of three positions),
// an empty STRING of length 2 at 17, and the heading's separator at 9.
void row() {
  unsigned char a[2], b[2];
  putw16(a, 5);
  putw16(b, 7);
  putval(a, 0, T_INTEGER, 0);
  putval(b, 10, T_INTEGER, 0);
  putval("\0\0", 17, T_STRING, 2);
}

TEST(Fline, TabRules) {
  struct fcase {
    int32_t lines;
    int16_t form;
    bool tooutput;
    const char* want;
  };
  const fcase cases[] = {
      // The output: a separator where the heading has one, blanks elsewhere.
      {24, RF_SHOW, true, "     5   |     7   \n"},
      // With page length 0 every TAB is a separator.
      {0, RF_SHOW, true, "     5|     7|\n"}  /* the empty string: two adjacent separators */,
      // Other files: a TAB after a TAB becomes a blank, one TAB per field.
      {24, RF_SHOW, false, "     5\t        7\t  \n"},
      {0, RF_SHOW, false, "     5\t     7\t\n"},
      // Result rows keep every TAB (each ends one field).
      // Intermediate rows keep their positions and one TAB per field.
      {0, RF_INTER, false, "     5\t        7\t  \n"},
      {24, RF_RESULT, false, "     5\t     7\t\n"}  /* the null string: an empty last field */,
  };
  for (const fcase& c : cases) {
    SCOPED_TRACE(testing::Message() << "lines " << c.lines << " form " << c.form << " to output " << c.tooutput);
    init();
    files f;
    headline[9] = '|';
    pagelines = c.lines;
    rowform = c.form;
    row();
    fline(c.tooutput ? f.out : f.other);
    EXPECT_EQ(slurp(c.tooutput ? f.out : f.other), c.want);
    EXPECT_EQ(outlen, 0);
    EXPECT_EQ(outline[0], '\t');
    EXPECT_EQ(outline[5], '\t');
  }
}

TEST(Fline, EmptyLineAndLeadingTab) {
  init();
  files f;
  fline(f.other);  // nothing placed: just the line end
  putval("", 0, T_STRING, 0);
  unsigned char v[2];
  putw16(v, 1);
  putval(v, 3, T_INTEGER, 0);
  fline(f.other);
  EXPECT_EQ(slurp(f.other), "\n" "   " "     1\n");
}

// Rows of strings with TABs, NULs and runs of TABs at random positions
// (fixed seed), written to a file: each NUL a blank, each TAB after a TAB
// as built (or at position 0) a blank, the rest as placed; afterwards the
// line buffer is all TABs again, however long the row was.
TEST(Fline, WorkFileTabsAgreeWithByteRule) {
  init();
  files f;
  std::mt19937 rng(1222);
  const char alphabet[] = {'\t', '\t', '\0', 'a', ' ', '\x89', '\x08'};
  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE(round);
    rowform = round % 2 ? RF_INTER : RF_SHOW;
    pagelines = 24;
    std::string bytes(1 + rng() % 60, 'x');
    for (char& c : bytes) c = alphabet[rng() % sizeof alphabet];
    int16_t pos = static_cast<int16_t>(rng() % 5);
    putval(bytes.data(), pos, T_STRING, static_cast<int16_t>(bytes.size()));
    // The line as built, and the rule applied to it byte by byte.
    std::string built(outline, static_cast<size_t>(outlen));
    std::string want;
    for (size_t i = 0; i + 1 < built.size(); ++i) {
      char c = built[i];
      bool aftertab = i == 0 || built[i - 1] == '\t';
      want += c == '\0' || (c == '\t' && aftertab) ? ' ' : c;
    }
    want += '\n';
    std::rewind(f.other);
    ASSERT_EQ(ftruncate(fileno(f.other), 0), 0);
    fline(f.other);
    ASSERT_EQ(slurp(f.other), want);
    ASSERT_EQ(std::string(outline, 80), std::string(80, '\t'));
  }
}

// Work files written row by row, two at a time, again and again as streams
// close and open: every file holds exactly its own rows, however many
// buffers' worth, read back through a descriptor of its own.
TEST(Fline, WorkFilesKeepTheirRows) {
  init();
  files f;
  pagelines = 24;
  rowform = RF_INTER;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    char na[] = "/tmp/flineaXXXXXX", nb[] = "/tmp/flinebXXXXXX";
    int da = mkstemp(na), db = mkstemp(nb);
    ASSERT_GE(da, 0);
    ASSERT_GE(db, 0);
    FILE* a = fdopen(da, "w");
    FILE* b = fdopen(db, "w");
    std::string wa, wb;
    const int rows = round == 1 ? 3 : 60000;  // about 400 KB and 200 KB, or a few rows
    for (int i = 0; i < rows; ++i) {
      unsigned char v[4];
      putl32(v, i);
      putval(v, 0, T_LONG, 0);
      fline(i % 3 ? a : b);
      std::string want = std::string(9 - std::to_string(i).size(), ' ') + std::to_string(i) + "\n";
      (i % 3 ? wa : wb) += want;
    }
    ASSERT_EQ(std::fclose(a), 0);
    ASSERT_EQ(std::fclose(b), 0);
    for (auto [name, want] : {std::pair<const char*, std::string*>{na, &wa}, {nb, &wb}}) {
      FILE* r = std::fopen(name, "r");
      ASSERT_NE(r, nullptr);
      std::string got = slurp(r);
      EXPECT_EQ(got.size(), want->size());
      EXPECT_TRUE(got == *want) << got.substr(0, 60);
      std::fclose(r);
      unlink(name);
    }
  }
}

// Rows for the user from random bytes under a random heading: each NUL a
// blank, each TAB the separator where the heading has one (everywhere with
// page length 0), else a blank.
TEST(Fline, ShownTabsAgreeWithByteRule) {
  init();
  files f;
  std::mt19937 rng(1223);
  const char alphabet[] = {'\t', '\t', '\0', 'a', ' ', '|', '\x89'};
  const char saved = sepchar;
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    sepchar = round % 3 == 2 ? '\t' : '|';
    pagelines = round % 4 == 3 ? 0 : 24;
    rowform = RF_SHOW;
    for (int i = 0; i < 120; ++i) headline[i] = rng() % 3 == 0 ? sepchar : ' ';
    std::string bytes(1 + rng() % 100, 'x');
    for (char& c : bytes) c = alphabet[rng() % sizeof alphabet];
    int16_t pos = static_cast<int16_t>(rng() % 5);
    putval(bytes.data(), pos, T_STRING, static_cast<int16_t>(bytes.size()));
    std::string built(outline, static_cast<size_t>(outlen));
    std::string want;
    for (size_t i = 0; i + 1 < built.size(); ++i) {
      char c = built[i];
      if (c == '\0') c = ' ';
      else if (c == '\t') c = headline[i] == sepchar || pagelines == 0 ? sepchar : ' ';
      want += c;
    }
    want += '\n';
    std::rewind(f.out);
    ASSERT_EQ(ftruncate(fileno(f.out), 0), 0);
    fline(f.out);
    ASSERT_EQ(slurp(f.out), want);
  }
  sepchar = saved;
}

TEST(FlineDeath, MissingStream) {
  init();
  EXPECT_EXIT(fline(nullptr), testing::ExitedWithCode(99), "Output file descriptor is zero");
}

TEST(Prhead, HeadingAndDashes) {
  init();
  files f;
  std::memcpy(headline, "    id|name  ", 13);
  hdwidth = 12;
  prhead(f.out);
  EXPECT_EQ(slurp(f.out), "\n    id|name\n------------\n");
  EXPECT_EQ(pageline, 4);
  pagelines = 0;
  prhead(f.other);
  EXPECT_EQ(slurp(f.other), "");
}

// The heading ends at its last byte that is neither a blank nor a NUL,
// wherever that falls in the line and whatever blanks and NULs follow it.
TEST(Prhead, HeadingEndsAtItsLastText) {
  struct hcase {
    int16_t bufsiz;
    int at;           // position of the heading's last text byte, -1 for none
    int nulfrom, nulto;  // NULs set in the tail
  };
  const hcase cases[] = {
      {DEFPBUFSIZ, 5, 0, 0},           {DEFPBUFSIZ, DEFPBUFSIZ - 1, 0, 0},
      {DEFPBUFSIZ, DEFPBUFSIZ - 64, 0, 0}, {DEFPBUFSIZ, DEFPBUFSIZ - 65, 0, 0},
      {DEFPBUFSIZ, 100, 101, 300},     {DEFPBUFSIZ, 100, 1900, 1901},
      {DEFPBUFSIZ, -1, 0, 0},          {DEFPBUFSIZ, -1, 0, DEFPBUFSIZ},
      {32, 20, 25, 26},                {100, 99, 0, 0},
      {100, 35, 36, 100},
  };
  for (const hcase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bufsiz << " at " << c.at << " NULs " << c.nulfrom << "-" << c.nulto);
    init(c.bufsiz);
    files f;
    std::memset(headline + c.nulfrom, '\0', static_cast<size_t>(c.nulto - c.nulfrom));
    std::string head;
    if (c.at >= 0) {
      headline[0] = 'h';
      headline[c.at] = 'x';
      head.assign(headline, static_cast<size_t>(c.at + 1));
    }
    hdwidth = 3;
    prhead(f.out);
    EXPECT_EQ(slurp(f.out), "\n" + head + "\n---\n");
  }
}

// The rows before which a heading stands, over n rows with page length p.
std::vector<int> headed(int32_t p, int n) {
  init();
  files f;
  std::memcpy(headline, "     x", 6);
  hdwidth = 7;
  pagelines = p;
  for (int i = 1; i <= n; ++i) {
    pagestep(f.out);
    int32_t v = i;
    unsigned char b[4];
    putl32(b, v);
    putval(b, 0, T_LONG, 0);
    fline(f.out);
  }
  std::vector<int> rows;
  std::istringstream in(slurp(f.out));
  std::string ln;
  bool heading = false;
  while (std::getline(in, ln)) {
    if (ln == "-------") heading = true;
    else if (ln != "" && ln != "     x") {
      if (heading) rows.push_back(std::stoi(ln));
      heading = false;
    }
  }
  return rows;
}

TEST(Pagination, HeadingsEveryPageLengthLessThree) {
  EXPECT_EQ(headed(24, 64), (std::vector<int>{1, 22, 43, 64}));
  EXPECT_EQ(headed(5, 6), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(headed(0, 30), (std::vector<int>{}));
}

}  // namespace
