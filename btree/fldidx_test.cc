// The index directory: loading, the field lookups over its hash table, the
// index definitions, the per-record-type counts, and damaged files.
#include <random>

#include "btree/bttestfix.h"
#include "store/dbopen.h"

namespace {
// Runs the index directory over images of field.idx: fidximage turns index definitions into bytes,
// put stores them, ldfidx loads them into shared globals, and recbtcnt and the lookups read those
// globals. A load therefore has to come before the lookups, and each load replaces what the
// previous one left. Damage is made by cutting the image or overwriting bytes in it, and is judged
// by return codes and the error log.
class btfidx : public btfix {};

// IDs 3 and 4 are gaps below the highest ID, and F_INT is a key part of two indexes at different
// positions. The last member is the duplicates flag that btdef returns.
const std::vector<tindex> three = {
    {1, {{F_INT, true}}, false},
    {2, {{F_STR, true}, {F_INT, false}}, true},
    {5, {{F_LSTR1, false}}, true},
};

TEST_F(btfidx, missing_file_or_hasbt_zero_gives_no_indexes) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "hasbt 0" : "missing");
    if (present) put("field.idx", std::string(12, '\0'));
    ASSERT_EQ(ldfidx(), 0);
    EXPECT_EQ(fhdr.hasbt, 0);
    EXPECT_EQ(fhdr.highbt, 0);
    ASSERT_EQ(recbtcnt(nrec), 0);
    EXPECT_EQ(rtbtcnt, (std::vector<int16_t>{0, 0, 0}));
    int st;
    EXPECT_EQ(fldidxd(F_INT, &st), nullptr);
    EXPECT_EQ(st, -3);
    EXPECT_EQ(btopen(1), -1);
  }
}

TEST_F(btfidx, lookups_over_a_loaded_directory) {
  build(three);
  // An index counts once, under the record type of its first key field: 1 and 2 for type 1, 5 for
  // type 2.
  EXPECT_EQ(rtbtcnt, (std::vector<int16_t>{0, 2, 1}));
  int st;
  // p points into a buffer that the next fldidxd call reuses, so its pairs are checked before any
  // other lookup.
  const btpair* p = fldidxd(F_INT, &st);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(p[0].id, 1);
  EXPECT_EQ(p[0].pos, 0);
  EXPECT_EQ(p[1].id, 2);
  EXPECT_EQ(p[1].pos, 1);
  EXPECT_EQ(p[2].id, -1);
  EXPECT_EQ(fldidxd(F_LONG, &st), nullptr);  // probe ends at an empty slot
  EXPECT_EQ(st, -3);
  EXPECT_EQ(fldidxd(NFIELDS + 5, &st), nullptr);  // above maxfld
  EXPECT_EQ(fldidxd(0, &st), nullptr);

  btpart parts[MXKYPART + 1];
  int16_t dup = -1;
  ASSERT_EQ(btdef(2, parts, &dup), 0);
  EXPECT_EQ(dup, 1);
  EXPECT_EQ(parts[0].fld, F_STR);
  EXPECT_EQ(parts[0].asc, 1);
  EXPECT_EQ(parts[1].fld, F_INT);
  EXPECT_EQ(parts[1].asc, 0);
  EXPECT_EQ(parts[2].fld, -1);
  ASSERT_EQ(btdef(1, parts, &dup), 0);
  EXPECT_EQ(dup, 0);
  // 0 and -1 are below the range, 6 is above highbt, and 3 and 4 are in range without a
  // definition.
  for (btid bad : {0, 3, 4, 6, -1}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(btdef(bad, parts, &dup), -1);
    EXPECT_EQ(btfields(bad), 0);
  }
  ASSERT_EQ(btfields(2), 1);
  std::vector<int16_t> f;
  int16_t x;
  while (nextfld(&x)) f.push_back(x);
  EXPECT_EQ(f, (std::vector<int16_t>{F_STR, F_INT}));
}

// A hash table without an empty slot: a lookup of an absent field ends.
TEST_F(btfidx, full_hash_table_lookup_ends) {
  put("field.idx", fidximage({{1, {{F_INT, true}}, false}, {2, {{F_LONG, true}}, false}}, 2));
  ASSERT_EQ(ldfidx(), 0);
  int st;
  EXPECT_NE(fldidxd(F_INT, &st), nullptr);
  EXPECT_NE(fldidxd(F_LONG, &st), nullptr);
  // Both slots hold other fields, so only the limit of hashsz probes, here 2, ends the search.
  EXPECT_EQ(fldidxd(F_STR, &st), nullptr);
  EXPECT_EQ(st, -3);
}

TEST_F(btfidx, truncated_file_is_a_read_error_with_a_record) {
  std::string full = fidximage(three);
  // 7 bytes stop inside the 12-byte header, 16 leave only 4 bytes of the word arrays, and dropping
  // the last 2 cuts the final 4-byte hash slot in half.
  struct tc { const char* what; size_t len; const char* caller; } cases[] = {
      {"short header", 7, "Calling function: rifihdr"},
      {"short word arrays", 16, "Calling function: ifimlrd"},
      {"short hash table", full.size() - 2, "Calling function: ifimlrd"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    mkerrlog();
    put("field.idx", full.substr(0, c.len));
    EXPECT_EQ(ldfidx(), -4);
    // The two longer cuts deliver a header with hasbt set; ldfidx has to clear it again, since the
    // lookups test hasbt before they use the arrays.
    EXPECT_EQ(fhdr.hasbt, 0);
    std::string log = get("errlog");
    EXPECT_NE(log.find(c.caller), std::string::npos) << log;
    EXPECT_NE(log.find("Offending function: fread"), std::string::npos);
    EXPECT_NE(log.find("Notes: file: $DBPATH/field.idx."), std::string::npos);
  }
}

TEST_F(btfidx, first_key_field_outside_the_dictionary_is_invalid) {
  build(three);
  nfld = F_STR;  // index 5's field is now beyond the dictionary
  mkerrlog();
  EXPECT_EQ(recbtcnt(nrec), -1);
  std::string log = get("errlog");
  EXPECT_NE(log.find("Calling function: recbtcnt"), std::string::npos) << log;
  // Index 1 takes words 0-1 of the pool and index 2 words 2-4, an admap and then the fields, so
  // index 5 starts at word 5.
  EXPECT_NE(log.find("Notes: btmpndx = 5, btmapp[btmpndx] = 5, fld = 9."), std::string::npos)
      << log;
}

// Offsets read from the file that point outside its arrays are not followed.
TEST_F(btfidx, offsets_outside_the_arrays_are_not_followed) {
  std::string im = fidximage(three);
  putw16(&im[12 + 2 * 0], static_cast<int16_t>(0));  // keep admap of index 1
  int16_t defsz = getw16(im.data() + 2);
  putw16(&im[12 + 2 * (defsz + 2)], 3000);  // btmapp[2] far outside btdefs
  put("field.idx", im);
  // Loading checks the array sizes, not the offsets in them; defparse rejects 3000 when the offset
  // is used.
  ASSERT_EQ(ldfidx(), 0);
  btpart parts[MXKYPART + 1];
  int16_t dup;
  EXPECT_EQ(btdef(2, parts, &dup), -1);
  EXPECT_EQ(btfields(2), 0);
  mkerrlog();
  // 3000 is not -1, so recbtcnt does not skip the ID as unused, and the failed parse fails the
  // count.
  EXPECT_EQ(recbtcnt(nrec), -1);
}
// The step of the first dbopen: which step failed, and with what code.
TEST_F(btfidx, database_open_step) {
  EXPECT_EQ(dbopen_index, &btdbopen);  // joined to the store's open
  struct tc { const char* what; int cut; int16_t nf; int want; int16_t why; } cases[] = {
      {"sound", 0, NFIELDS, 0, 0},
      {"unreadable", 20, NFIELDS, -4, DBIDX_READ},
      {"invalid", 0, F_STR, -1, DBIDX_COUNT},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    std::string im = fidximage(three);
    put("field.idx", c.cut ? im.substr(0, c.cut) : im);
    nfld = c.nf;
    int16_t why = 0;
    EXPECT_EQ(btdbopen(&why), c.want);
    EXPECT_EQ(why, c.why);
  }
}
// Random damage to field.idx: loading and every lookup stay within the
// arrays whatever the file says.
TEST_F(btfidx, random_damage_stays_in_bounds) {
  const unsigned seed = 5150;
  std::mt19937 rng(seed);
  std::string im = fidximage(three);
  for (const tindex& d : three) put(idxname(d.id), hdrimage(d));
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    std::string f = im;
    // The bound is drawn anew on each pass, which gives one to three writes. 0xFF tends to make
    // words negative, 0 to 7 keeps them small.
    for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k)
      f[rng() % f.size()] = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng() % 8);
    put("field.idx", f);
    if (ldfidx() != 0) continue;
    recbtcnt(nrec);
    int st;
    for (int16_t fl = -1; fl <= NFIELDS + 1; ++fl) {
      const btpair* p = fldidxd(fl, &st);
      for (int i = 0; p && p[i].id != -1 && i < 100; ++i) {}
    }
    btpart parts[MXKYPART + 1];
    int16_t dup, x;
    // highbt may itself be damaged, so the cap of 40 keeps a round short.
    for (btid id = -1; id <= fhdr.highbt + 1 && id < 40; ++id) {
      btdef(id, parts, &dup);
      if (btfields(id))
        while (nextfld(&x)) {}
      if (opnbi(id) == 0) btrelease();
    }
    btclsall();
  }
}
}  // namespace
