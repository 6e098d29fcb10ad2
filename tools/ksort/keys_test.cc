// Unit tests of ksort's keys: field location, number reading, comparison
// and the agreement of the 64-bit prefix with the exact order.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tools/ksort/ksort.h"

namespace {
using namespace std::string_literals;

int sgn(int v) { return (v > 0) - (v < 0); }

TEST(KsortKeys, FieldLocation) {
  struct {
    const char* line;
    int32_t beg, end;
    int sep;
    const char* want;
  } cases[] = {
      {"a\tb\tc", 0, 1, '\t', "a"},
      {"a\tb\tc", 1, 2, '\t', "b"},
      {"a\tb\tc", 2, 3, '\t', "c"},
      {"a\tb\tc", 1, -1, '\t', "b\tc"},
      {"a\tb\tc", 0, 2, '\t', "a\tb"},
      {"a\tb\tc", 3, 4, '\t', ""},
      {"a\tb\tc", 2, 1, '\t', ""},
      {"a\t\tc", 1, 2, '\t', ""},
      {"a\tb\t", 1, 3, '\t', "b\t"},
      {"a\tb\t", 2, 3, '\t', ""},
      {"", 0, 1, '\t', ""},
      {"x,  y,z", 1, 2, ',', "  y"},
      {"  ab  cd ef", 0, 1, KS_BLANKSEP, "  ab"},
      {"  ab  cd ef", 1, 2, KS_BLANKSEP, "  cd"},
      {"  ab  cd ef", 1, -1, KS_BLANKSEP, "  cd ef"},
      {"  ab  cd ef", 3, 4, KS_BLANKSEP, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    kskey k;
    k.k_beg = c.beg;
    k.k_end = c.end;
    std::string line = c.line;
    ksspan f = ksfield(line.data(), line.size(), k, c.sep);
    EXPECT_EQ(std::string(f.s_p, f.s_n), c.want) << c.beg << "," << c.end;
  }
}

// Fields are found a word at a time: random lines of separators, bytes
// one off the separator and others, against a byte-by-byte search (fixed
// seed), for every key position and lines of every length around a word.
TEST(KsortKeys, FieldLocationAgreesWithByteSearch) {
  std::mt19937 rng(20261222);
  const char alphabet[] = {'\t', '\t', '\b', '\n', 0, 'a', ' ', '\x89', '\x08', '\x0b'};
  for (int round = 0; round < 3000; ++round) {
    std::string line(rng() % 40, 'x');
    for (char& c : line) c = alphabet[rng() % sizeof alphabet];
    for (int32_t beg = 0; beg < 12; ++beg) {
      // The fields beg .. beg+1 as plain splitting gives them.
      size_t at = 0;
      bool have = true;
      for (int32_t f = 0; f < beg && have; ++f) {
        size_t t = line.find('\t', at);
        if (t == std::string::npos) have = false;
        else at = t + 1;
      }
      std::string want;
      if (have) {
        size_t t = line.find('\t', at);
        want = line.substr(at, t == std::string::npos ? std::string::npos : t - at);
      }
      kskey k;
      k.k_beg = beg;
      k.k_end = beg + 1;
      ksspan f = ksfield(line.data(), line.size(), k, '\t');
      ASSERT_EQ(std::string(f.s_p, f.s_n), want) << "round " << round << " key " << beg;
    }
  }
}

// Numbers in the order they must sort; texts on one line compare equal.
const std::vector<std::vector<std::string>> ordered = {
    {"-inf", "  -INF"},
    {"-99999999999999999999999999999999.5"},
    {"-99999999999999999999999999999999"},
    {"-100000000000000000001"},
    {"-100000000000000000000", "  -100000000000000000000.000"},
    {"     -32768"},
    {"    -1415"},
    {"-1.5"},
    {"-1.000000000000000000001"},
    {"-1", "-1.", "-01.00", "-1e400x"},
    {"          -0.05", "-.05"},
    {"-0.000000000000000000000000001"},
    {"0", "", "abc", "-", "+", "  ", "-0", "-0.00", ".", "0.0", "nan", "  +0.000", "x12"},
    {"0.000000000000000000000000001"},
    {"0.1"},
    {"0.10000000000000001"},
    {"0.5", "+.5", ".50"},
    {"1", "     1", "1.000", "1abc", "1\t7"},
    {"1.0000000000000001"},
    {"1.01"},
    {"2"},
    {"10"},
    {"         1234.56"},
    {"  3697"},
    {"9007199254740992"},
    {"9007199254740993"},
    {"99999999999999999999"},
    {"100000000000000000000.00000"},
    {"100000000000000000000.00001"},
    {"1" + std::string(400, '0')},
    {"inf", "+inf", "  infinity"},
};

TEST(KsortKeys, NumberOrder) {
  std::vector<std::pair<std::string, int>> all;  // text and its rank
  for (size_t r = 0; r < ordered.size(); ++r)
    for (const std::string& t : ordered[r]) all.push_back({t, static_cast<int>(r)});
  ksopts o;
  o.o_keys.push_back(kskey{0, -1, true, false});
  ksopts rev = o;
  rev.o_keys[0].k_rev = true;
  for (const auto& [a, ra] : all) {
    for (const auto& [b, rb] : all) {
      SCOPED_TRACE("'" + a + "' against '" + b + "'");
      ksnum va, vb;
      ksnumread(a.data(), a.size(), va);
      ksnumread(b.data(), b.size(), vb);
      int want = sgn(ra - rb);
      EXPECT_EQ(sgn(ksnumcmp(va, vb)), want);
      EXPECT_EQ(sgn(kscompare(o, 0, a.data(), a.size(), b.data(), b.size())), want);
      EXPECT_EQ(sgn(kscompare(rev, 0, a.data(), a.size(), b.data(), b.size())), -want);
      // The prefix may leave a tie open but never contradicts the order.
      for (const ksopts* op : {&o, &rev}) {
        bool xa, xb;
        uint64_t pa = ksprefix(*op, a.data(), a.size(), xa);
        uint64_t pb = ksprefix(*op, b.data(), b.size(), xb);
        int w = op == &o ? want : -want;
        if (pa != pb) {
          EXPECT_EQ(pa < pb ? -1 : 1, w);
        } else if (xa && xb) {
          EXPECT_EQ(w, 0);
        }
      }
    }
  }
}

// The prefix of a number key is read in one pass for the usual texts:
// the same image and exactness as the full reading, over random texts of
// blanks, signs, digits, points and other bytes (fixed seed) and the
// ordered list above.
TEST(KsortKeys, NumberPrefixAgreesWithFullReading) {
  std::mt19937 rng(1222);
  std::vector<std::string> texts;
  for (const auto& rank : ordered) texts.insert(texts.end(), rank.begin(), rank.end());
  const char alphabet[] = "0000123456789.. -+\tix";
  for (int i = 0; i < 20000; ++i) {
    std::string t(rng() % 24, '0');
    for (char& ch : t) ch = alphabet[rng() % (sizeof alphabet - 1)];
    texts.push_back(t);
  }
  for (int i = 0; i < 2000; ++i) {  // the forms the query processor writes
    char buf[64];
    int64_t v = static_cast<int64_t>(rng()) - (1LL << 31);
    std::snprintf(buf, sizeof buf, i % 2 ? "%12lld.%.2lld" : "%9lld", static_cast<long long>(v / 100),
                  static_cast<long long>((v < 0 ? -v : v) % 100));
    texts.push_back(buf);
  }
  ksopts o;
  o.o_keys.push_back(kskey{0, -1, true, false});
  for (const std::string& t : texts) {
    SCOPED_TRACE("'" + t + "'");
    bool fx = false, sx = false;
    uint64_t fast = ksprefix(o, t.data(), t.size(), fx);
    uint64_t full = ksnumprefix(t.data(), t.size(), sx);
    ASSERT_EQ(fast, full);
    ASSERT_EQ(fx, sx);
  }
}

TEST(KsortKeys, TextPrefixAgreesWithBytes) {
  std::mt19937 rng(20261222);
  std::vector<std::string> texts = {"", "a", "a\0"s, "a\0b"s, "ab", "abcdefgh", "abcdefgh\0"s,
                                    "abcdefghi", "\xff", "\xe9t\xe9", "Z", "z "};
  for (int i = 0; i < 200; ++i) {
    std::string t(rng() % 12, 'a');
    for (char& ch : t) ch = "ab\0\xff"[rng() % 4];
    texts.push_back(t);
  }
  ksopts o;
  o.o_keys.push_back(kskey{});
  ksopts rev = o;
  rev.o_keys[0].k_rev = true;
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      int want = sgn(a.compare(b));
      for (const ksopts* op : {&o, &rev}) {
        int w = op == &o ? want : -want;
        EXPECT_EQ(sgn(kscompare(*op, 0, a.data(), a.size(), b.data(), b.size())), w);
        bool xa, xb;
        uint64_t pa = ksprefix(*op, a.data(), a.size(), xa);
        uint64_t pb = ksprefix(*op, b.data(), b.size(), xb);
        if (pa != pb) {
          EXPECT_EQ(pa < pb ? -1 : 1, w);
        } else if (xa && xb) {
          EXPECT_EQ(w, 0);
        }
      }
    }
  }
}

TEST(KsortKeys, LaterKeysBreakTies) {
  ksopts o;  // -t, +1n -2 +0r -1 +2 -3
  o.o_sep = ',';
  o.o_keys = {kskey{1, 2, true, false}, kskey{0, 1, false, true}, kskey{2, 3, false, false}};
  struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"x,1,p", "y,2,p", -1}, {"x,2,p", "y,1,p", 1},  {"x,1,p", "y,1,p", 1},
      {"y,1,p", "x,1.0,p", -1}, {"x,1,p", "x,1,q", -1}, {"x,1,p", "x,01,p", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    std::string a = c.a, b = c.b;
    EXPECT_EQ(sgn(kscompare(o, 0, a.data(), a.size(), b.data(), b.size())), c.want);
  }
}
}  // namespace
