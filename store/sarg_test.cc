// Search arguments: the codes an argument may carry, merging a second bound
// into a range (exact for every type, the tighter bound kept), and the
// assembling of a combined field from its parts.
#include <cmath>
#include <limits>

#include "include/types.h"
#include "store/select.h"
#include "store/storetest.h"

namespace {
using namespace storetest;

// The range starts below zero and runs well past 18, so gaps between the codes, such as 9, 10 and
// 12 to 17, must be refused too. 0 and 11 have no SA_ name but are accepted.
TEST(sargop, accepts_exactly_the_comparison_codes) {
  for (int c = -2; c < 40; ++c) {
    bool want = c == 0 || c == 4 || c == 5 || c == 6 || c == 7 || c == 8 || c == 11 || c == 18;
    EXPECT_EQ(sargop(static_cast<int16_t>(c)), want ? 1 : 0) << c;
  }
}

// Holds one field for each way a bound is stored: 16-bit for i and t, 32-bit for l, double for d
// and a. The string field s is there to be refused. Field numbers are looked up by name once the
// base has set up the dictionary.
struct mergedb : scratchdb {
  int16_t fi, fl, ft, fd, fs, fa;
  mergedb()
      : scratchdb("record r 10\n  i INTEGER\n  l LONG\n  t TIME\n  d FLOAT\n  s STRING 4\n"
                  "  a DAMOUNT\n") {
    int rt = rtnum("r");
    fi = static_cast<int16_t>(fldnum(rt, "i"));
    fl = static_cast<int16_t>(fldnum(rt, "l"));
    ft = static_cast<int16_t>(fldnum(rt, "t"));
    fd = static_cast<int16_t>(fldnum(rt, "d"));
    fs = static_cast<int16_t>(fldnum(rt, "s"));
    fa = static_cast<int16_t>(fldnum(rt, "a"));
  }
};

// One merge of integers: the argument (op, v, optional range hi), the new
// bound (op2, v2), and the outcome.
struct icase {
  const char* what;
  int16_t op;
  int32_t v;
  // When false, hi is ignored and the argument starts with a null high.
  bool range;
  int32_t hi;
  int16_t op2;
  int32_t v2;
  int merged;
  // Compared only when merged is 1; refused cases leave them 0.
  int32_t lo_out, hi_out;
};

TEST(sargmerge, integer_bounds_become_an_inclusive_range) {
  mergedb db;
  // Strict bounds move inward by one before the ranges are compared: < 10 with > 3 gives [4, 9],
  // while > 9 with < 10 gives 10 and 9, which cross, so the merge is refused.
  const icase cases[] = {
      {"case 1: upper then lower", SA_LT, 10, false, 0, SA_GT, 3, 1, 4, 9},
      {"case 2: lower then upper", SA_GE, 3, false, 0, SA_LE, 10, 1, 3, 10},
      {"case 2 strict", SA_GT, 3, false, 0, SA_LT, 10, 1, 4, 9},
      {"empty range refused", SA_GT, 9, false, 0, SA_LT, 10, 0, 0, 0},
      {"a point stays", SA_GE, 9, false, 0, SA_LE, 9, 1, 9, 9},
      {"case 3 tightens", SA_EQ, 10, true, 20, SA_LT, 15, 1, 10, 14},
      {"case 3 keeps the tighter upper", SA_EQ, 10, true, 20, SA_LT, 30, 1, 10, 20},
      {"case 3 below the range", SA_EQ, 10, true, 20, SA_LE, 9, 0, 0, 0},
      {"case 4 tightens", SA_EQ, 10, true, 20, SA_GE, 12, 1, 12, 20},
      {"case 4 keeps the tighter lower", SA_EQ, 10, true, 20, SA_GT, 2, 1, 10, 20},
      {"two upper bounds", SA_LT, 10, false, 0, SA_LE, 3, 0, 0, 0},
      {"an equality", SA_EQ, 10, false, 0, SA_LE, 30, 0, 0, 0},
      {"a not-equal", SA_NE, 10, false, 0, SA_LE, 30, 0, 0, 0},
      {"strict below the least value", SA_LT, -32768, false, 0, SA_GE, -5, 0, 0, 0},
      {"strict above the greatest value", SA_LE, 5, false, 0, SA_GT, 32767, 0, 0, 0},
  };
  for (const icase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string v = i16(static_cast<int16_t>(c.v)), h = i16(static_cast<int16_t>(c.hi));
    std::string v2 = i16(static_cast<int16_t>(c.v2));
    sarg a;
    a.field = db.fi;
    a.op = c.op;
    a.value = v.data();
    a.high = c.range ? h.data() : nullptr;
    // This copies the pointers, not the bytes behind them, so the value needs its own copy in
    // vcopy to show that a refusal wrote nothing.
    sarg before = a;
    std::string vcopy = v;
    EXPECT_EQ(sargmerge(&a, c.op2, v2.data()), c.merged);
    if (c.merged) {
      EXPECT_EQ(a.op, SA_EQ);
      // The merge allocates nothing: the upper bound is written into the new value's buffer and
      // high points there, so v2 has to live as long as the argument. The lower bound goes into v,
      // even where v first held the upper one.
      EXPECT_EQ(a.high, v2.data());
      EXPECT_EQ(getw16(a.value), c.lo_out);
      EXPECT_EQ(getw16(a.high), c.hi_out);
    } else {
      EXPECT_EQ(a.op, before.op);
      EXPECT_EQ(a.high, before.high);
      EXPECT_EQ(v, vcopy);
    }
  }
}

TEST(sargmerge, long_and_time_bounds) {
  mergedb db;
  std::string lo = i32(INT32_MAX), hi = i32(0);
  sarg a;
  a.field = db.fl;
  a.op = SA_LT;
  a.value = hi.data();
  EXPECT_EQ(sargmerge(&a, SA_GT, lo.data()), 0);  // above the greatest LONG
  std::string l2 = i32(-7);
  // The refused merge left the argument as < 0, so it can be used again here: > -7 becomes -6 and
  // < 0 becomes -1.
  EXPECT_EQ(sargmerge(&a, SA_GT, l2.data()), 1);
  EXPECT_EQ(getl32(a.value), -6);
  EXPECT_EQ(getl32(a.high), -1);
  // A TIME compares as an integer: 11:59 < t keeps a stored 11:60.
  std::string t1 = i16(1159), t2 = i16(1300);
  sarg t;
  t.field = db.ft;
  t.op = SA_GT;
  t.value = t1.data();
  ASSERT_EQ(sargmerge(&t, SA_LE, t2.data()), 1);
  // Stepping to 1200, the next clock minute, would shut out a stored 1160.
  EXPECT_EQ(getw16(t.value), 1160);
}

TEST(sargmerge, strict_double_bounds_move_to_the_neighbour) {
  mergedb db;
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    const char* what;
    int16_t op;
    double v;
    int16_t op2;
    double v2;
    int merged;
    double lo, hi;
  } cases[] = {
      {"both strict", SA_GT, 1.5, SA_LT, 2.0, 1, std::nextafter(1.5, inf), std::nextafter(2.0, -inf)},
      {"inclusive stay", SA_GE, 1.5, SA_LE, 2.0, 1, 1.5, 2.0},
      {"around zero", SA_GT, -0.0, SA_LT, 0.0, 0, 0, 0},
      {"infinite strict upper", SA_LT, -inf, SA_GE, -5, 0, 0, 0},
      {"infinite inclusive", SA_GE, -inf, SA_LE, inf, 1, -inf, inf},
      {"nan", SA_GT, std::nan(""), SA_LT, 3, 0, 0, 0},
  };
  // FLOAT and DAMOUNT are both read and written as doubles, so the same cases must hold for each.
  // Around zero, the strict bounds become the smallest positive and smallest negative double,
  // which cross.
  for (int16_t f : {db.fd, db.fa}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " field " + std::to_string(f));
      std::string v = f64(c.v), v2 = f64(c.v2);
      sarg a;
      a.field = f;
      a.op = c.op;
      a.value = v.data();
      EXPECT_EQ(sargmerge(&a, c.op2, v2.data()), c.merged);
      if (c.merged) {
        // Exact equality is intended, since a strict bound differs from its inclusive form by only
        // one representable step.
        EXPECT_EQ(getf64(a.value), c.lo);
        EXPECT_EQ(getf64(a.high), c.hi);
      }
    }
  }
}

TEST(sargmerge, strings_are_not_merged) {
  mergedb db;
  std::string v = "b   ", v2 = "x   ";
  sarg a;
  a.field = db.fs;
  a.op = SA_GT;
  a.value = v.data();
  EXPECT_EQ(sargmerge(&a, SA_LT, v2.data()), 0);
}

TEST(combkey, assembles_parts_from_plain_equalities) {
  scratchdb db("record o 10\n  x INTEGER\n  y STRING 3\n  combined k x y key\n  z INTEGER\n");
  int rt = rtnum("o");
  int16_t x = static_cast<int16_t>(fldnum(rt, "x")), y = static_cast<int16_t>(fldnum(rt, "y"));
  int16_t z = static_cast<int16_t>(fldnum(rt, "z"));
  int16_t k = 0;
  // Field numbers start at 1, and the record has a single combined field, so the scan finds
  // exactly one.
  for (int16_t f = 1; f <= nfld; ++f)
    if (fldtab[f].f_typ == T_COMBINED) k = f;
  ASSERT_NE(k, 0);
  struct {
    const char* what;
    int16_t xop;
    std::string yv;
    bool withy;
    int want;
  } cases[] = {
      {"both given", SA_EQ, "ab ", true, 1},
      {"a part missing", SA_EQ, "", false, 0},
      {"a part by a range", SA_LT, "ab ", true, 0},
      {"a pattern part", SA_EQ, "a*", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string xv = i16(7), zv = i16(1);
    // The added zeros end the pattern and keep the three bytes of y readable even when the text is
    // shorter.
    std::string yv = c.yv + std::string(4, '\0');
    std::vector<sarg> a(4);
    // z is not a part of k and comes first, so the search for each part has to step over it.
    a[0].field = z, a[0].op = SA_EQ, a[0].value = zv.data();
    a[1].field = x, a[1].op = c.xop, a[1].value = xv.data();
    // Without y, entry 2 keeps its default field of 0 and ends the list there, so the search for y
    // fails.
    if (c.withy) a[2].field = y, a[2].op = SA_EQ, a[2].value = yv.data();
    unsigned char buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(combkey(k, a.data(), buf), c.want);
    // A refusal can come after x has already been copied, so the buffer means something only when
    // the result is 1. The integer x fills bytes 0 and 1, and y follows at byte 2.
    if (c.want == 1) {
      EXPECT_EQ(getw16(buf), 7);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 2, 3), "ab ");
    }
  }
  // Every part null: 2.
  std::string zero(8, '\0');
  std::vector<sarg> n(3);
  // Both entries can share one buffer because combkey only reads the values. The third entry, left
  // at field 0, ends the list.
  n[0].field = x, n[0].op = SA_EQ, n[0].value = zero.data();
  n[1].field = y, n[1].op = SA_EQ, n[1].value = zero.data();
  unsigned char buf[16];
  EXPECT_EQ(combkey(k, n.data(), buf), 2);
}

}  // namespace
