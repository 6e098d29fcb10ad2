// Member-chain cursors: a forward walk, the end marks, refusals, a full
// cursor table, and a damaged chain that would loop.
#include "include/types.h"
#include "store/select.h"
#include "store/storetest.h"

namespace {
using namespace storetest;

struct chaindb : scratchdb {
  int16_t o, m, k, ref, other;
  int16_t l;
  chaindb()
      : scratchdb("record o 5\n  k INTEGER key\nrecord m 20\n  ref INTEGER link o\n"
                  "  other INTEGER\n") {
    o = static_cast<int16_t>(rtnum("o"));
    m = static_cast<int16_t>(rtnum("m"));
    k = static_cast<int16_t>(fldnum(o, "k"));
    ref = static_cast<int16_t>(fldnum(m, "ref"));
    other = static_cast<int16_t>(fldnum(m, "other"));
    l = fldtab[ref].f_link;
  }
  void area(int16_t rt, int32_t r, int16_t off, int32_t a, int32_t b, int32_t c) {
    rloc(rt, r);
    unsigned char w[12];
    putl32(w, a);
    putl32(w + 4, b);
    putl32(w + 8, c);
    put(rt, off, w, 6);
  }
  std::vector<int32_t> walk() {
    std::vector<int32_t> out;
    EXPECT_EQ(chnopen(k, ref, 1), 0);
    while (chnnext(k, ref) == 0 && out.size() < 100) out.push_back(loc(m, nullptr));
    EXPECT_EQ(chnnext(k, ref), -2);  // stays at the end
    EXPECT_EQ(chnclose(k, ref), 0);
    return out;
  }
};

TEST(chain, walks_the_members_of_the_current_owner) {
  chaindb db;
  int32_t own = addrec(db.o, {{db.k, i16(1)}});
  for (int i = 0; i < 4; ++i) addrec(db.m, {{db.ref, i16(1)}});
  const lnkent& lk = lnktab[db.l];
  // Chain 3 -> 1 -> 4; member 2 belongs to nobody.
  db.area(db.o, own, lk.l_ownoff, 3, 4, 3);
  db.area(db.m, 3, lk.l_memoff, 1, 0, own);
  db.area(db.m, 1, lk.l_memoff, 4, 3, own);
  db.area(db.m, 4, lk.l_memoff, 0, 1, own);
  rloc(db.o, own);
  EXPECT_EQ(db.walk(), (std::vector<int32_t>{3, 1, 4}));
  // An owner without members.
  int32_t lone = addrec(db.o, {{db.k, i16(2)}});
  rloc(db.o, lone);
  EXPECT_TRUE(db.walk().empty());
  // Backwards opens after the end.
  ASSERT_EQ(chnopen(db.k, db.ref, 0), 0);
  EXPECT_EQ(chnnext(db.k, db.ref), -2);
  EXPECT_EQ(chnclose(db.k, db.ref), 0);
}

TEST(chain, refusals) {
  chaindb db;
  EXPECT_EQ(chnopen(db.k, db.other, 1), -1);  // no link through that field
  EXPECT_EQ(chnnext(db.k, db.ref), -1);       // no walk open
  EXPECT_EQ(chnclose(db.k, db.ref), -1);
  for (int i = 0; i < NCHAIN; ++i) ASSERT_EQ(chnopen(db.k, db.ref, 1), 0);
  EXPECT_EQ(chnopen(db.k, db.ref, 1), -2);  // the table is full
  for (int i = 0; i < NCHAIN; ++i) ASSERT_EQ(chnclose(db.k, db.ref), 0);
  EXPECT_EQ(chnclose(db.k, db.ref), -1);
}

TEST(chain, a_cycle_or_a_wild_pointer_ends_the_walk) {
  chaindb db;
  int32_t own = addrec(db.o, {{db.k, i16(1)}});
  for (int i = 0; i < 2; ++i) addrec(db.m, {{db.ref, i16(1)}});
  const lnkent& lk = lnktab[db.l];
  db.area(db.o, own, lk.l_ownoff, 1, 2, 2);
  db.area(db.m, 1, lk.l_memoff, 2, 0, own);
  db.area(db.m, 2, lk.l_memoff, 1, 1, own);  // back to 1: a cycle
  rloc(db.o, own);
  EXPECT_LE(db.walk().size(), 3u);
  db.area(db.m, 2, lk.l_memoff, 999999, 1, own);  // beyond the records
  rloc(db.o, own);
  EXPECT_EQ(db.walk(), (std::vector<int32_t>{1, 2}));
}

}  // namespace
