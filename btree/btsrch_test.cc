// Cursors: search positions at the first entry not below a key and makes
// its record current; next delivers the following entries in (key, record)
// order, reading ahead in batches and skipping deleted records.
#include "btree/bttestfix.h"

namespace {
class btcursor : public btfix {
 protected:
  void SetUp() override {
    btfix::SetUp();
    build({{1, {{F_INT, true}}, true}, {2, {{F_STR, true}, {F_INT, true}}, true},
           {3, {{F_INT, true}}, true}, {4, {{F_INT, true}}, true},
           {5, {{F_INT, true}}, true}, {6, {{F_INT, true}}, true}});
  }
  int srch(btid id, std::vector<const void*> v) {
    v.push_back(nullptr);
    return btsrch(id, v.data());
  }
  // Records delivered by btnext until it stops, and how it stopped.
  std::vector<int32_t> rest(btid id, int* last) {
    std::vector<int32_t> r;
    while ((*last = btnext(id)) == 0) r.push_back(cur[1]);
    return r;
  }
};

TEST_F(btcursor, empty_index_and_keys_above_everything) {
  ASSERT_EQ(btopen(1), 0);
  sval v = sval::i16(3);
  EXPECT_EQ(srch(1, {v.b}), -6);
  EXPECT_EQ(btnext(1), -6);
  ASSERT_EQ(ins(1, {v.b}, 8), 0);
  sval hi = sval::i16(4);
  EXPECT_EQ(srch(1, {hi.b}), -6);
  EXPECT_EQ(btclose(1), 0);
}

TEST_F(btcursor, exact_and_following_entries_in_key_and_record_order) {
  for (auto [k, r] : std::vector<std::pair<int, int>>{{5, 30}, {5, 10}, {7, 2}, {3, 50}, {5, 20}}) {
    sval v = sval::i16(k);
    ASSERT_EQ(ins(1, {v.b}, r), 0);
  }
  ASSERT_EQ(btopen(1), 0);
  sval five = sval::i16(5), four = sval::i16(4);
  EXPECT_EQ(srch(1, {five.b}), 1);
  EXPECT_EQ(cur[1], 10);  // the lowest record address of the key
  int last;
  EXPECT_EQ(rest(1, &last), (std::vector<int32_t>{20, 30, 2}));
  EXPECT_EQ(last, -6);
  EXPECT_EQ(srch(1, {four.b}), 0);  // the first entry above
  EXPECT_EQ(cur[1], 10);
  sval seven = sval::i16(7);
  EXPECT_EQ(srch(1, {seven.b}), 1);  // exactly one entry at or above
  EXPECT_EQ(btnext(1), -6);
  EXPECT_EQ(btclose(1), 0);
}

TEST_F(btcursor, partial_key_finds_the_first_entry_with_that_first_part) {
  sval a = sval::str("ab", 12), z = sval::str("zz", 12);
  sval lo = sval::i16(-32768), one = sval::i16(1);
  ASSERT_EQ(ins(2, {a.b, one.b}, 1), 0);
  ASSERT_EQ(ins(2, {z.b, one.b}, 2), 0);
  ASSERT_EQ(btopen(2), 0);
  EXPECT_EQ(srch(2, {z.b}), 0);
  EXPECT_EQ(cur[1], 2);
  ASSERT_EQ(ins(2, {z.b, lo.b}, 3), 0);  // second part encodes as zero bytes
  EXPECT_EQ(srch(2, {z.b}), 1);
  EXPECT_EQ(cur[1], 3);
  EXPECT_EQ(btclose(2), 0);
}

TEST_F(btcursor, hundred_entries_in_batches) {
  for (int i = 0; i < 100; ++i) {
    sval v = sval::i16(i);
    ASSERT_EQ(ins(1, {v.b}, 1000 + i), 0);
  }
  ASSERT_EQ(btopen(1), 0);
  sval lo = sval::i16(-1);
  int32_t walks = btwalks;
  EXPECT_EQ(srch(1, {lo.b}), 0);
  std::vector<int32_t> got = {cur[1]};
  int last, calls = 0;
  while ((last = btnext(1)) == 0) {
    got.push_back(cur[1]);
    ++calls;
  }
  EXPECT_EQ(calls, 99);
  EXPECT_EQ(last, -6);
  EXPECT_EQ(btwalks - walks, 4);  // the search, then batches of 39, 39 and 21
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], 1000 + i);
  EXPECT_EQ(btclose(1), 0);
}

TEST_F(btcursor, deleted_records_are_skipped_by_next_and_refused_by_search) {
  for (int i = 1; i <= 60; ++i) {
    sval v = sval::i16(i);
    ASSERT_EQ(ins(1, {v.b}, i), 0);
  }
  for (int i = 2; i <= 45; ++i) dead.insert(i);  // across a batch boundary
  ASSERT_EQ(btopen(1), 0);
  sval one = sval::i16(1), two = sval::i16(2);
  EXPECT_EQ(srch(1, {one.b}), 1);
  int last;
  std::vector<int32_t> r = rest(1, &last);
  ASSERT_EQ(r.size(), 15u);
  EXPECT_EQ(r.front(), 46);
  EXPECT_EQ(r.back(), 60);
  cur[1] = 1;
  EXPECT_EQ(srch(1, {two.b}), -7);
  EXPECT_EQ(cur[1], 1);  // the previous current record stays
  EXPECT_EQ(btclose(1), 0);
}

TEST_F(btcursor, cursor_table_and_states) {
  EXPECT_EQ(btnext(1), -1);  // no cursor
  EXPECT_EQ(btclose(1), -1);
  EXPECT_EQ(btopen(9), -1);  // no such index
  EXPECT_EQ(btopen(0), -1);
  for (btid id = 1; id <= 5; ++id) ASSERT_EQ(btopen(id), 0);
  EXPECT_EQ(btopen(1), -4);
  EXPECT_EQ(btopen(6), -5);
  EXPECT_EQ(btnext(2), -1);  // opened, not searched
  sval v = sval::i16(1);
  EXPECT_EQ(srch(3, {v.b}), -6);
  for (btid id = 1; id <= 5; ++id) EXPECT_EQ(btclose(id), 0);
  EXPECT_EQ(btopen(6), 0);
  EXPECT_EQ(btclose(6), 0);
}

TEST_F(btcursor, setrec_checks) {
  nextr = 10;
  cur[1] = 4;
  dead.insert(7);
  struct tc { int16_t rt; int32_t r; int want; int32_t cur; } cases[] = {
      {0, 1, -1, 4}, {3, 1, -1, 4}, {1, -1, -2, 4}, {1, 10, -2, 4},
      {1, 7, -3, 4}, {1, 9, 0, 9}, {1, 0, 0, 0},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(std::to_string(c.rt) + "/" + std::to_string(c.r));
    EXPECT_EQ(btsetrec(c.rt, c.r), c.want);
    EXPECT_EQ(cur[1], c.cur);
  }
}

// A search reads the record type's header again; the steps after it do so
// only for a record at or past the next record number last read (records
// added meanwhile are found, ones beyond the header still refused).
TEST_F(btcursor, steps_read_the_header_only_past_what_it_said) {
  static int reads;
  static int32_t last;
  reads = 0;
  btrec.nextrec = [](int16_t) -> int32_t { ++reads; return last = nextr; };
  btrec.lastnext = [](int16_t) -> int32_t { return last; };
  for (int i = 1; i <= 50; ++i) {
    sval v = sval::i16(i);
    ASSERT_EQ(ins(1, {v.b}, i == 50 ? 120 : i), 0);
  }
  nextr = 100;
  last = 0;
  ASSERT_EQ(btopen(1), 0);
  sval one = sval::i16(1);
  EXPECT_EQ(srch(1, {one.b}), 1);
  EXPECT_EQ(reads, 1);
  for (int i = 2; i <= 40; ++i) ASSERT_EQ(btnext(1), 0);
  EXPECT_EQ(reads, 1);
  nextr = 130;  // record 120 added since
  for (int i = 41; i <= 49; ++i) ASSERT_EQ(btnext(1), 0);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(btnext(1), 0);
  EXPECT_EQ(cur[1], 120);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(btclose(1), 0);
  // Past the header as read again: refused.
  EXPECT_EQ(btsetnext(1, 140), -2);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(cur[1], 120);
}
}  // namespace
