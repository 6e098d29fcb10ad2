// Unit tests of the in-memory sort of ksort's records: key order, equal
// keys in offset order, whatever order the records come in.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tools/ksort/ksort.h"

namespace {

TEST(KsortRecords, KeyOrderThenOffset) {
  ksopts o;  // -t\t +1rn -2
  o.o_sep = '\t';
  o.o_keys = {kskey{1, 2, true, true}};
  struct {
    const char* name;
    size_t n;
    int order;  // 0 offsets ascending, 1 descending, 2 shuffled
    int64_t budget;
  } cases[] = {
      {"few, comparison sort", 100, 1, KS_DEFBUDGET},
      {"offsets descending", 5000, 1, KS_DEFBUDGET},
      {"offsets ascending", 5000, 0, KS_DEFBUDGET},
      {"offsets shuffled", 5000, 2, KS_DEFBUDGET},
      {"copy larger than the budget allows", 5000, 1, 16 << 10},
  };
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    o.o_budget = c.budget;
    std::string base;
    std::vector<ksrec> recs;
    for (size_t i = 0; i < c.n; ++i) {
      // Many equal keys, negative numbers, fractions and long numbers whose
      // prefix does not settle the order.
      std::string num;
      switch (rng() % 4) {
        case 0: num = std::to_string(static_cast<int>(rng() % 50) - 25); break;
        case 1: num = std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100); break;
        case 2: num = "123456789012345678" + std::to_string(rng() % 10); break;
        default: num = std::to_string(rng()); break;
      }
      std::string line = "r" + std::to_string(i) + "\t" + num;
      bool exact;
      ksrec r;
      r.r_off = static_cast<uint32_t>(base.size());
      r.r_pfx = ksprefix(o, line.data(), line.size(), exact);
      r.r_len = static_cast<uint32_t>(line.size()) | (exact ? KS_EXACT : 0);
      recs.push_back(r);
      base += line + "\n";
    }
    if (c.order == 1) std::reverse(recs.begin(), recs.end());
    if (c.order == 2) std::shuffle(recs.begin(), recs.end(), rng);
    std::vector<ksrec> want = recs;
    std::sort(want.begin(), want.end(), [&](const ksrec& a, const ksrec& b) {
      int k = kscompare(o, 0, base.data() + a.r_off, ksreclen(a), base.data() + b.r_off, ksreclen(b));
      return k != 0 ? k < 0 : a.r_off < b.r_off;
    });
    kssortrecs(o, base.data(), recs.data(), recs.size());
    ASSERT_EQ(recs.size(), want.size());
    for (size_t i = 0; i < recs.size(); ++i) ASSERT_EQ(recs[i].r_off, want[i].r_off) << "at " << i;
  }
}

}  // namespace
