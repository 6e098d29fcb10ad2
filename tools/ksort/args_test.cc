// Unit tests of ksort's command line: keys, separators, flags, files and
// the refusals that leave every file untouched.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/ksort/ksort.h"

namespace {
// Splits the line on whitespace, so a case cannot hold an empty argument or one with a blank in
// it. The words are complete before argv takes pointers into them, since a growing vector could
// move the strings.
int parse(const std::string& line, ksopts& o, std::string& err) {
  std::vector<std::string> words{"ksort"};
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return ksargs(static_cast<int>(argv.size()), argv.data(), o, err);
}

// Writes n before r whatever order they were typed in, so "+2rn -3" reads "[2,3nr]". An end of -1
// is a key that runs to the end of the line.
std::string keytext(const ksopts& o) {
  std::string s;
  for (const kskey& k : o.o_keys)
    s += "[" + std::to_string(k.k_beg) + "," + std::to_string(k.k_end) + (k.k_num ? "n" : "") +
         (k.k_rev ? "r" : "") + "]";
  return s;
}

// Global flags reach only keys without their own: "-n -r +1 -2 +0n -1" gives "[1,2nr][0,1n]".
TEST(KsortArgs, AcceptedCommandLines) {
  struct {
    const char* line;
    const char* keys;
    int sep;
    bool uniq;
    const char* out;
    const char* files;
  } cases[] = {
      {"-ut\\011 -o f f", "[0,-1]", '\t', true, "f", "f"},
      {"-t\\011 +2rn -3 -o f f", "[2,3nr]", '\t', false, "f", "f"},
      {"-t\\011 +0n -1 +1 -2 -o f f", "[0,1n][1,2]", '\t', false, "f", "f"},
      {"-t \\t +1 a b", "[1,-1]", '\t', false, "", "a b"},
      {"-t, -r +3", "[3,-1r]", ',', false, "", "-"},
      {"-n -r +1 -2 +0n -1", "[1,2nr][0,1n]", KS_BLANKSEP, false, "", "-"},
      {"-nr", "[0,-1nr]", KS_BLANKSEP, false, "", "-"},
      {"-u -ofile -- -x +1", "[0,-1]", KS_BLANKSEP, true, "file", "-x +1"},
      {"+1nr -2n - x", "[1,2nr]", KS_BLANKSEP, false, "", "- x"},
      {"-t\\\\ +0", "[0,-1]", '\\', false, "", "-"},
      {"-t\\0", "[0,-1]", 0, false, "", "-"},
      {"+foo", "[0,-1]", KS_BLANKSEP, false, "", "+foo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ksopts o;
    std::string err;
    ASSERT_EQ(parse(c.line, o, err), 0) << err;
    EXPECT_EQ(keytext(o), c.keys);
    EXPECT_EQ(o.o_sep, c.sep);
    EXPECT_EQ(o.o_uniq, c.uniq);
    EXPECT_EQ(o.o_out, c.out);
    // An empty out column means no -o was given, as ksargs refuses an empty output name.
    EXPECT_EQ(o.o_hasout, *c.out != 0);
    std::string files;
    for (const std::string& f : o.o_files) files += (files.empty() ? "" : " ") + f;
    EXPECT_EQ(files, c.files);
  }
}

// "\08" fails because 8 is no octal digit, and "\400" because it is 256, above one byte. In "+1 a
// -2" the file name closes the key, so -2 has no start.
TEST(KsortArgs, MalformedCommandLines) {
  const char* cases[] = {
      "-x",          "-uq",         "-t",          "-tab",       "-t \\08",     "-t \\400",
      "-t \\q",      "-o",          "-o a -o b",   "-3",         "+1 a -2",     "+1q",
      "+1 -2q",      "+99999999999", "-S",         "-S 0",       "-S 12x",      "-S 1kk",
      "-t, -t;",
  };
  for (const char* line : cases) {
    SCOPED_TRACE(line);
    ksopts o;
    std::string err;
    EXPECT_EQ(parse(line, o, err), -1);
    // kscmdline prints this text, so a refusal must set it.
    EXPECT_FALSE(err.empty());
  }
}

// Sizes outside the limits are clamped, not refused: 10 bytes rises to KS_MINBUDGET.
TEST(KsortArgs, MemoryBudget) {
  struct {
    const char* line;
    int64_t budget;
  } cases[] = {
      {"", KS_DEFBUDGET},       {"-S 100k", 100 << 10}, {"-S 3M", 3 << 20}, {"-S1g", 1LL << 30},
      {"-S 10", KS_MINBUDGET},  {"-S 90000", 90000},      {"-S 64G", KS_MAXBUDGET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ksopts o;
    std::string err;
    ASSERT_EQ(parse(c.line, o, err), 0) << err;
    EXPECT_EQ(o.o_budget, c.budget);
  }
}

}  // namespace
