// Key encoding and packing: byte forms of every type, order preservation,
// missing parts, and packed keys that unpack to what was packed.
#include <algorithm>
#include <cmath>
#include <random>

#include "btree/bttestfix.h"

namespace {
// Checks that keys become the expected bytes, that byte order follows value order, and that packed
// keys unpack to what they were. The keypart cases stand alone; the btkeys cases first build and
// open an index, because mkkey takes the key parts from the open index's header. From there the
// work goes through shared buffers: the key is placed in srchent, packkey puts the packed form in
// spareent, and an entry joined from both is unpacked and compared.
std::string hex(const unsigned char* p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// The string covers just the bytes keypart reports, so a comparison checks the length too: an
// INTEGER with len 6 still gives 2 bytes.
std::string enc(const void* v, int16_t typ, int16_t len, bool asc) {
  unsigned char out[256];
  int n = keypart(v, typ, len, asc, out);
  return hex(out, n);
}

TEST(btkeypart, table) {
  struct tc {
    const char* what;
    sval v;
    int16_t typ, len;
    bool asc;
    const char* want;
  } cases[] = {
      {"int min", sval::i16(-32768), T_INTEGER, 6, true, "0000"},
      {"int max", sval::i16(32767), T_INTEGER, 6, true, "FFFF"},
      {"int min desc", sval::i16(-32768), T_INTEGER, 6, false, "FFFF"},
      {"int max desc", sval::i16(32767), T_INTEGER, 6, false, "0000"},
      {"int 1", sval::i16(1), T_INTEGER, 6, true, "8001"},
      {"int -1", sval::i16(-1), T_INTEGER, 6, true, "7FFF"},
      {"null date", sval::i16(NULLDATE), T_DATE, 8, true, "0000"},
      {"time 1230", sval::i16(1230), T_TIME, 5, true, "84CE"},
      {"long", sval::i32(0x01020304), T_LONG, 11, true, "81020304"},
      {"long -1", sval::i32(-1), T_LONG, 11, true, "7FFFFFFF"},
      {"amount desc", sval::i32(0), T_AMOUNT, 10, false, "7FFFFFFF"},
      {"string", sval::str("ab", 4), T_STRING, 4, true, "61622020"},
      {"string desc", sval::str("ab", 4), T_STRING, 4, false, "9E9DDFDF"},
      {"unknown type as string", sval::str("xyz", 3), 42, 3, true, "78797A"},
      {"double 0.0", sval::f64(0.0), T_FLOAT, 12, true, "AA000000000000000000"},
      {"double 0.0 desc", sval::f64(0.0), T_FLOAT, 12, false, "55FFFFFFFFFFFFFFFFFF"},
      {"double -0.0", sval::f64(-0.0), T_FLOAT, 12, true, "AA000000000000000000"},
      {"double 0.5", sval::f64(0.5), T_FLOAT, 12, true, "CA000050000000000000"},
      {"double 1.0", sval::f64(1.0), T_FLOAT, 12, true, "CC001050000000000000"},
      {"double 0.25", sval::f64(0.25), T_FLOAT, 12, true, "C3FFE050000000000000"},
      {"double 0.1", sval::f64(0.1), T_FLOAT, 12, true, "C3FFC080000000000000"},
      {"double 1000", sval::f64(1000.0), T_DAMOUNT, 12, true, "CC010097656250000000"},
      {"double -1.0", sval::f64(-1.0), T_FLOAT, 12, true, "33FFEFAFFFFFFFFFFFFF"},
      {"double -1.0 desc", sval::f64(-1.0), T_FLOAT, 12, false, "CC001050000000000000"},
      {"double 1.0 desc", sval::f64(1.0), T_FLOAT, 12, false, "33FFEFAFFFFFFFFFFFFF"},
      {"null amount", sval::i16(static_cast<int16_t>(0x8000)), T_DAMOUNT, 12, true,
       "00000000000000000000"},
      {"null amount desc", sval::i16(static_cast<int16_t>(0x8000)), T_DAMOUNT, 12, false,
       "FFFFFFFFFFFFFFFFFFFF"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    // Integers have the sign bit flipped and go high byte first: 1230 is 04CE and becomes 84CE.
    // For 1000.0, frexp gives 0.9765625 and exponent 10, hence C, C010 and the digits
    // 097656250000000. For 0.25 it gives 0.5 and -1, and the exponent group C001 is complemented
    // to 3FFE.
    EXPECT_EQ(enc(c.v.b, c.typ, c.len, c.asc), c.want);
  }
}

// keypart returns before the descending complement when there is no value, so a missing part sorts
// lowest in both directions. A null amount is a value, and its zero bytes do turn into FF when
// descending.
TEST(btkeypart, missing_value_is_zero_bytes_in_both_directions) {
  EXPECT_EQ(enc(nullptr, T_INTEGER, 6, false), "0000");
  EXPECT_EQ(enc(nullptr, T_FLOAT, 12, false), "00000000000000000000");
  EXPECT_EQ(enc(nullptr, T_STRING, 3, true), "000000");
}

TEST(btkeypart, the_null_word_means_null_only_for_double_amounts) {
  sval v = sval::i16(static_cast<int16_t>(0x8000));
  // A T_FLOAT goes to btldub whatever its first word is, and there the first nibble is A or C, or
  // 5 or 3 once complemented, so it cannot be 0.
  EXPECT_NE(enc(v.b, T_FLOAT, 12, true), "00000000000000000000");
}

// Byte order of the encodings is value order, both directions.
TEST(btkeypart, order_of_doubles_and_integers) {
  std::mt19937 rng(12345);
  // The exponents of 1e300 and 1e-300 are 997 and -996, just inside the limit of 999 that three
  // decimal digits allow.
  std::vector<double> vals = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 1e-300, -1e-300, 1e300,
                              -1e300, 123.456, -123.456, 0.1, 0.2, 1e-5, 7.0, 8.0};
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> ex(-60, 60);
  for (int i = 0; i < 400; ++i) vals.push_back(std::ldexp(mant(rng), ex(rng)));
  for (bool asc : {true, false}) {
    std::vector<std::pair<std::string, double>> e;
    for (double d : vals) {
      sval s = sval::f64(d);
      unsigned char out[10];
      keypart(s.b, T_FLOAT, 12, asc, out);
      e.emplace_back(std::string(reinterpret_cast<char*>(out), 10), d);
    }
    // std::string compares its characters as unsigned bytes, the order the encoding is made for.
    std::sort(e.begin(), e.end());
    for (size_t i = 1; i < e.size(); ++i) {
      SCOPED_TRACE("seed 12345, " + std::to_string(e[i - 1].second) + " then " +
                   std::to_string(e[i].second) + (asc ? " asc" : " desc"));
      if (asc) {
        // Equality is allowed because 0.0 and -0.0 share one encoding.
        EXPECT_LE(e[i - 1].second, e[i].second);
      } else {
        EXPECT_GE(e[i - 1].second, e[i].second);
      }
    }
  }
  std::string prev;
  // v is an int, so the loop can step past 32767 and end. The strict comparison also shows that no
  // two values share an encoding.
  for (int v = -32768; v <= 32767; ++v) {
    sval s = sval::i16(v);
    unsigned char out[2];
    keypart(s.b, T_INTEGER, 6, true, out);
    std::string cur(reinterpret_cast<char*>(out), 2);
    if (v > -32768) {
      ASSERT_LT(prev, cur) << v;
    }
    prev = cur;
  }
}

class btkeys : public btfix {};

TEST_F(btkeys, mkkey_joins_parts_and_leaves_missing_parts_low) {
  build({{1, {{F_STR, true}, {F_INT, false}}, true}});
  ASSERT_EQ(opnbi(1), 0);
  sval s = sval::str("ab", 12), i = sval::i16(5);
  const void* both[] = {s.b, i.b, nullptr};
  EXPECT_EQ(mkkey(both, 77), 14);
  // The STRING part is blank-padded to 12 bytes; 5 becomes 8005 and, descending, 7FFA.
  EXPECT_EQ(hex(srchent + ENTHEAD, 14), "6162202020202020202020207FFA");
  EXPECT_EQ(e_rec(srchent), 77);
  const void* first[] = {s.b, nullptr};
  EXPECT_EQ(mkkey(first, 0), 14);
  // The list ends after the first value, so the second part is filled with zero bytes and the key
  // keeps its full length of 14.
  EXPECT_EQ(hex(srchent + ENTHEAD, 14), "6162202020202020202020200000");
  btrelease();
}

TEST_F(btkeys, packing_table_and_round_trip) {
  build({{1, {{F_STR, true}}, true}});
  ASSERT_EQ(opnbi(1), 0);
  // As the rows show, a run is stored as count, byte and the stored offset of the next run, FF for
  // none; run1 is the offset of the first. In "xaaaaaybbbbb", x is followed at offset 1 by 05 61
  // 05, then y at 4 and the last run at 5. A run of four stays as it is, a run of five is packed.
  struct tc {
    const char* key;
    int stored, run1;
    const char* want;  // stored bytes
  } cases[] = {
      {"abcdefghijkl", 12, 0xFF, "6162636465666768696A6B6C"},
      {"aaaabcdefghi", 12, 0xFF, "616161616263646566676869"},
      {"aaaaabcdefgh", 10, 0, "0561FF62636465666768"},
      {"ab          ", 5, 2, "61620A20FF"},
      {"aaaaaabbbbbb", 6, 0, "0661030662FF"},
      {"xaaaaaybbbbb", 8, 1, "78056105790562FF"},
      {"            ", 3, 0, "0C20FF"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.key);
    std::memcpy(srchent + ENTHEAD, c.key, 12);
    int n = packkey();
    EXPECT_EQ(n, c.stored);
    EXPECT_EQ(srchent[9], c.run1);
    EXPECT_EQ(hex(spareent + ENTHEAD, n), c.want);
    // Byte 9 of the head carries the first run's offset and must come along; byte 8 has to be the
    // packed length.
    unsigned char ent[ENTHEAD + 12], out[12];
    std::memcpy(ent, srchent, ENTHEAD);
    ent[8] = static_cast<unsigned char>(n);
    std::memcpy(ent + ENTHEAD, spareent + ENTHEAD, n);
    unpkey(ent, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 12), c.key);
  }
  btrelease();
}

TEST_F(btkeys, random_keys_pack_and_unpack_to_themselves) {
  build({{4, {{F_LSTR1, true}, {F_LSTR2, true}}, true}});
  ASSERT_EQ(opnbi(4), 0);
  ASSERT_EQ(hdr.kylen, MXKYLN);
  std::mt19937 rng(777);
  for (int t = 0; t < 2000; ++t) {
    SCOPED_TRACE("seed 777, key " + std::to_string(t));
    unsigned char* k = srchent + ENTHEAD;
    for (int i = 0; i < MXKYLN;) {
      // Runs of 1 to 12 bytes fall on both sides of the packing threshold, and with few byte
      // values neighbouring runs can merge into longer ones.
      int run = 1 + static_cast<int>(rng() % 12);
      unsigned char b = static_cast<unsigned char>(rng() % 3 == 0 ? rng() : 'a' + rng() % 2);
      for (int j = 0; j < run && i < MXKYLN; ++j) k[i++] = b;
    }
    int n = packkey();
    ASSERT_LE(n, MXKYLN);
    unsigned char ent[MXENTSZ], out[MXKYLN];
    std::memcpy(ent, srchent, ENTHEAD);
    ent[8] = static_cast<unsigned char>(n);
    // A result of MXKYLN means nothing was saved, so the key itself is the stored form.
    std::memcpy(ent + ENTHEAD, n == MXKYLN ? k : spareent + ENTHEAD, n);
    ASSERT_TRUE(unpack(ent, out, MXKYLN));
    ASSERT_EQ(std::memcmp(out, k, MXKYLN), 0);
    // cmpkey is given just the entry; the other side is the search key still in srchent.
    ASSERT_EQ(cmpkey(ent), 0);
  }
  btrelease();
}
}  // namespace
