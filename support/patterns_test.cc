// Pattern matching over blank-padded strings and the text utilities.
#include "support/patterns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Exercises the matcher and the text and byte helpers through their public functions. Matching and
// length cases run from tables, with the input put in the trace so that a failure names its case.
// The token, splitting and byte tests work on local arrays, since those helpers write into their
// buffers, and their steps must stay in order: strtoken keeps its scan position between calls.
TEST(Patterns, Matching) {
  // In "[-a]" no character precedes the dash, so prev is still 0x7FFF, above any subject
  // character; the dash is passed over and only "a" can match. A class cut off by the end of the
  // pattern, as in "[a-", matches nothing.
  struct { const char* subject; const char* pattern; int want; } cases[] = {
      {"ab", "ab*", 1},        {"abc", "ab*", 1},       {"ab   ", "ab*", 1},
      {"abc", "a?c", 1},       {"ac", "a?c", 0},        {"a", "a?", 0},
      {"bx", "[a-c]x", 1},     {"dx", "[a-c]x", 0},     {"ax", "[a-c]x", 1},
      {"cx", "[a-c]x", 1},     {"a", "[-a]", 1},        {"-", "[-a]", 0},
      {"smith", "smith", 1},   {"smith   ", "smith", 1}, {"smithy", "smith", 0},
      {"smith  y", "smith", 0}, {"", "*", 1},           {"anything", "*", 1},
      {"", "*x", 0},           {"x", "*x", 1},          {"abx", "*x", 1},
      {"xab", "*x", 0},        {"xab", "*x*", 1},       {"abcabd", "*abd", 1},
      {"", "", 1},             {"   ", "", 1},          {"a", "", 0},
      {"b", "[abc]", 1},       {"d", "[abc]", 0},       {"", "[abc]", 0},
      {"a", "[abc", 0},        {"a", "[a-", 0},         {"Jones", "[A-Z]*", 1},
      {"jones", "[A-Z]*", 0},  {"ab", "a[b]", 1},       {"abc  ", "a*c", 1},
      {"x", "x?", 0},          {"x1  ", "x?", 1},       {"a*b", "a*b", 1},
      {"SORTIT.BAT", "*.[Bb][Aa][Tt]", 1}, {"sortit.bat", "*.[Bb][Aa][Tt]", 1},
      {"sortit.Bat  ", "*.[Bb][Aa][Tt]", 1}, {"sortit.bath", "*.[Bb][Aa][Tt]", 0},
      {"ksort", "*.[Bb][Aa][Tt]", 0}, {"edit1", "*[A-Za-z]*", 1}, {"123", "*[A-Za-z]*", 0},
      {"\xC1", "A", 1},        // the first subject character keeps its low 7 bits
      {"\x80", "?", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.subject + "' ~ '" + c.pattern + "'");
    EXPECT_EQ(patmat(c.subject, c.pattern), c.want);
  }
}

TEST(Patterns, SignificantLength) {
  // Blanks and NUL bytes are stripped in any mixture from the end: "ab\0\0 \0" goes from 6 to 2,
  // while the blank inside "a b " stays and gives 3.
  struct { const char* text; int len; int want; } cases[] = {
      {"ab        ", 10, 2}, {"          ", 10, 0}, {"ab\0\0 \0", 6, 2},
      {"a b ", 4, 3},        {"", 0, 0},             {"abc", 3, 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(siglen(c.text, c.len), c.want);
  }
}

TEST(Patterns, CountedComparison) {
  EXPECT_EQ(cmpn("abc", "abd", 3), 'c' - 'd');
  EXPECT_EQ(cmpn("abc", "abd", 2), 0);
  EXPECT_EQ(cmpn("abc", "abc", 0), 0);
  EXPECT_EQ(cmpn("ab", "abc", -1), -'c');         // runs into a's terminator
  EXPECT_EQ(cmpn("a\xFF", "a\x01", 2), -1 - 1);   // bytes are signed
  EXPECT_EQ(samebytes("ab\0x", "ab\0x", 4), 1);
  // The bytes differ only after a NUL, so this fails if the comparison stops at a terminator.
  EXPECT_EQ(samebytes("ab\0x", "ab\0y", 4), 0);
  EXPECT_EQ(samebytes("a", "b", 0), 1);
}

TEST(Patterns, Tokens) {
  char text[] = "  one,two,, three  ";
  std::vector<std::string> got;
  // Separators are skipped before each token, so the doubled comma yields no empty token.
  for (char* t = strtoken(text, " ,"); t; t = strtoken(nullptr, " ,")) got.push_back(t);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(strtoken(nullptr, " ,"), nullptr);  // stays at the end
  char blank[] = "   ";
  EXPECT_EQ(strtoken(blank, " "), nullptr);
  EXPECT_EQ(strtoken(nullptr, " "), nullptr);
  // The token ends at the text's own terminator, which is saved as NUL; the next call sees that
  // and returns null instead of scanning past the array.
  char last[] = "x";
  EXPECT_STREQ(strtoken(last, " "), "x");
  EXPECT_EQ(strtoken(nullptr, " "), nullptr);
}

TEST(Patterns, WordSplit) {
  // The text holds a backslash and three digits, not a tab, so "-t\\011" stays one word.
  char line[] = "ksort  -t\\011  -o  file";
  char* list[8];
  int n = -1;
  wordsplit(line, &n, list, 8);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(list[0], "ksort");
  EXPECT_STREQ(list[1], "-t\\011");
  EXPECT_STREQ(list[2], "-o");
  EXPECT_STREQ(list[3], "file");
  EXPECT_EQ(list[4], nullptr);

  char tabs[] = "\ta\t b ";
  wordsplit(tabs, &n, list, 8);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(list[1], "b");

  char many[] = "a b c d e f";
  wordsplit(many, &n, list, 4);  // room for three words and the end marker
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(list[2], "c");
  EXPECT_EQ(list[3], nullptr);
}

TEST(Patterns, ByteUtilities) {
  char buf[] = "abcdefgh";
  // The areas share bytes 2 to 4; a plain forward byte copy would reread what it had just written
  // and give "abababah".
  copybytes(buf + 2, buf, 5);  // overlapping, target above source
  EXPECT_STREQ(buf, "ababcdeh");
  copybytes(buf, buf + 2, 5);
  EXPECT_STREQ(buf, "abcdedeh");
  fillbytes(buf, 3, 'z');
  EXPECT_STREQ(buf, "zzzdedeh");
  unsigned char b[2] = {0x00, 0x5A};
  complbytes(b, 2);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xA5);
  static_assert(round4(0) == 0 && round4(1) == 4 && round4(4) == 4 && round4(5) == 8);
}
}  // namespace
