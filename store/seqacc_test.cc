// Sequential access in both forms (seqacc from the file, bseqacc through
// the read-ahead window): every mode, deleted records skipped, the current
// record restored when nothing is found, and the live-record count.
#include "btree/btaccess.h"
#include "include/types.h"
#include "store/field.h"
#include "store/select.h"
#include "store/storetest.h"

namespace {
using namespace storetest;

using accfn = int16_t (*)(int16_t, int16_t);

class seq : public ::testing::TestWithParam<accfn> {};

TEST_P(seq, modes_walk_the_live_records) {
  scratchdb db("record r 4\n  v INTEGER\n");
  int16_t rt = static_cast<int16_t>(rtnum("r"));
  int16_t fv = static_cast<int16_t>(fldnum(rt, "v"));
  // Six records over two extents; 2 and 6 deleted.
  for (int i = 1; i <= 6; ++i) addrec(rt, {{fv, i16(static_cast<int16_t>(i))}});
  for (int32_t r : {2, 6}) {
    rloc(rt, r);
    unsigned char w[2];
    putw16(w, static_cast<int16_t>(-rt));
    put(rt, 1, w, 1);
  }
  accfn acc = GetParam();
  auto walk = [&](int16_t first, int16_t then) {
    std::vector<int32_t> out;
    for (int16_t r = acc(rt, first); r == 0; r = acc(rt, then)) out.push_back(loc(rt, nullptr));
    return out;
  };
  EXPECT_EQ(walk(SQ_FIRST, SQ_NEXT), (std::vector<int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(walk(SQ_LAST, SQ_PREV), (std::vector<int32_t>{5, 4, 3, 1}));
  // Nothing further: the last live record stays current.
  rloc(rt, 5);
  EXPECT_EQ(acc(rt, SQ_NEXT), -1);
  EXPECT_EQ(loc(rt, nullptr), 5);
  rloc(rt, 0);
  EXPECT_EQ(acc(rt, SQ_NEXT), -1);
  EXPECT_EQ(acc(rt, SQ_PREV), -1);
  EXPECT_EQ(loc(rt, nullptr), 0);
  rloc(rt, 3);
  EXPECT_EQ(acc(rt, 3), -1);  // no such mode
  EXPECT_EQ(loc(rt, nullptr), 3);
  EXPECT_EQ(getnrec(rt), 6);  // the header's count, as the loader keeps it
  EXPECT_EQ(getnrec(0), -1);
}

TEST_P(seq, next_sees_records_added_meanwhile) {
  scratchdb db("record r 10\n  v INTEGER\n");
  int16_t rt = static_cast<int16_t>(rtnum("r"));
  int16_t fv = static_cast<int16_t>(fldnum(rt, "v"));
  addrec(rt, {{fv, i16(1)}});
  accfn acc = GetParam();
  ASSERT_EQ(acc(rt, SQ_FIRST), 0);
  addrec(rt, {{fv, i16(2)}});
  rloc(rt, 1);
  EXPECT_EQ(acc(rt, SQ_NEXT), 0);
  EXPECT_EQ(loc(rt, nullptr), 2);
}

INSTANTIATE_TEST_SUITE_P(both, seq, ::testing::Values(&seqacc, &bseqacc));

TEST(bfaccess, follows_the_link_then_the_key) {
  scratchdb db("record o 5\n  k INTEGER key\nrecord m 5\n  ref INTEGER link o\n"
               "  other INTEGER\n");
  int16_t o = static_cast<int16_t>(rtnum("o")), m = static_cast<int16_t>(rtnum("m"));
  int16_t k = static_cast<int16_t>(fldnum(o, "k")), ref = static_cast<int16_t>(fldnum(m, "ref"));
  int16_t other = static_cast<int16_t>(fldnum(m, "other"));
  addrec(o, {{k, i16(10)}});
  int32_t o2 = addrec(o, {{k, i16(20)}});
  int32_t m1 = addrec(m, {{ref, i16(20)}, {other, i16(10)}});
  // The member's area names owner o2.
  const lnkent& l = lnktab[fldtab[ref].f_link];
  rloc(m, m1);
  unsigned char w[4];
  putl32(w, o2);
  put(m, static_cast<int16_t>(l.l_memoff + 4), w, 2);
  bsetloc(m, m1);
  EXPECT_EQ(bfaccess(o, ref), 0);
  EXPECT_EQ(loc(o, nullptr), o2);
  // A field without a link to o goes by the key.
  bsetloc(m, m1);
  EXPECT_EQ(bfaccess(o, other), 0);
  EXPECT_EQ(loc(o, nullptr), 1);
  // An unlinked member has no owner.
  putl32(w, 0);
  rloc(m, m1);
  put(m, static_cast<int16_t>(l.l_memoff + 4), w, 2);
  ubufdrop();
  EXPECT_EQ(bfaccess(o, ref), -1);
}

}  // namespace
