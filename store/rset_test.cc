// Record-set files: bit positions across blocks, write-back of a dirty
// block, walks that skip deleted records and never consider record 0, and
// the short last block of a set file.
#include <fcntl.h>

#include "include/types.h"
#include "store/select.h"
#include "store/storetest.h"
#include "support/fileio.h"
#include "support/openlayer.h"

namespace {
using namespace storetest;

struct setdb : scratchdb {
  int16_t rt;
  int16_t fv;
  rset s;
  unsigned char buf[RSBLOCK];
  std::string file;
  explicit setdb(int nrecs) : scratchdb("record r 3000\n  v INTEGER\n") {
    rt = static_cast<int16_t>(rtnum("r"));
    fv = static_cast<int16_t>(fldnum(rt, "v"));
    for (int i = 1; i <= nrecs; ++i) addrec(rt, {{fv, i16(static_cast<int16_t>(i))}});
    // The file as query execution makes it: nextrec / 8 + 9 bytes of zeros.
    file = path("set");
    s.rs_fd = opnfil(file.c_str(), O_RDWR | O_CREAT, 0, 0600);
    EXPECT_GE(s.rs_fd, 0);
    hdrread(rt);
    int64_t len = hdrcached(rt).nextrec / 8 + 9;
    EXPECT_EQ(fio_truncate(s.rs_fd, len), 0);
    s.rs_buf = buf;
    s.rs_rt = rt;
  }
  ~setdb() { rsclose(&s.rs_fd); }
  std::vector<int32_t> walk() {
    std::vector<int32_t> out;
    for (int16_t r = rsfirst(&s); r == 1; r = rsnext(&s)) {
      EXPECT_EQ(loc(rt, nullptr), s.rs_pos);
      out.push_back(s.rs_pos);
    }
    return out;
  }
};

TEST(rset, bits_lie_most_significant_first_behind_the_head) {
  setdb db(2100);
  for (int32_t r : {1, 7, 8, 1015, 1016, 2047}) rsmark(&db.s, r, 1);
  ASSERT_EQ(rsflush(&db.s), 0);
  std::string f = slurp(db.file);
  struct { int32_t r; } probes[] = {{1}, {7}, {8}, {1015}, {1016}, {2047}};
  for (auto p : probes) {
    SCOPED_TRACE(p.r);
    ASSERT_GT(f.size(), static_cast<size_t>(8 + p.r / 8));
    EXPECT_TRUE(static_cast<unsigned char>(f[8 + p.r / 8]) & (0x80 >> (p.r % 8)));
  }
  EXPECT_EQ(static_cast<unsigned char>(f[8]), 0x40 | 0x01);  // records 1 and 7
  EXPECT_EQ(db.walk(), (std::vector<int32_t>{1, 7, 8, 1015, 1016, 2047}));
  // Clearing a bit across a block change writes the dirty block back.
  rsmark(&db.s, 1015, 0);
  rsmark(&db.s, 2047, 0);
  EXPECT_EQ(db.walk(), (std::vector<int32_t>{1, 7, 8, 1016}));
}

TEST(rset, deleted_records_lose_their_bit_and_record_zero_is_never_a_member) {
  setdb db(20);
  rsmark(&db.s, 0, 1);
  for (int32_t r : {3, 5, 9}) rsmark(&db.s, r, 1);
  rloc(db.rt, 5);
  unsigned char w[2];
  putw16(w, static_cast<int16_t>(-db.rt));
  put(db.rt, 1, w, 1);
  rloc(db.rt, 12);
  EXPECT_EQ(db.walk(), (std::vector<int32_t>{3, 9}));
  // The bit of the deleted record is cleared.
  rsflush(&db.s);
  std::string f = slurp(db.file);
  EXPECT_FALSE(static_cast<unsigned char>(f[8]) & (0x80 >> 5));
}

TEST(rset, the_short_last_block_keeps_what_the_file_holds) {
  // 100 records: a 21-byte file, shorter than one block.
  setdb db(100);
  unsigned char b = 0x20;  // record 10: byte 9, bit 5
  ASSERT_EQ(fio_pwrite(db.s.rs_fd, &b, 1, 9), 1);
  EXPECT_EQ(db.walk(), std::vector<int32_t>{10});
  rsmark(&db.s, 90, 1);  // same block, already loaded
  rsflush(&db.s);
  db.s.rs_blk = -1;      // forget the buffer: read the file again
  rsmark(&db.s, 4, 1);
  EXPECT_EQ(db.walk(), (std::vector<int32_t>{4, 10, 90}));
}

TEST(rset, an_empty_set_ends_the_walk_and_a_failed_read_or_write_ends_the_run) {
  setdb db(50);
  EXPECT_EQ(rsfirst(&db.s), -1);
  rsmark(&db.s, 30, 1);
  rsflush(&db.s);
  db.s.rs_blk = -1;
  // A set that cannot be read would answer without its members.
  EXPECT_EXIT((fio_failafter(FIO_READ, 1, true), rsfirst(&db.s)), ::testing::ExitedWithCode(99),
              "internal system error");
  EXPECT_EQ(db.walk(), std::vector<int32_t>{30});
  rsmark(&db.s, 31, 1);
  EXPECT_EXIT((fio_failafter(FIO_WRITE, 1, true), rsflush(&db.s)), ::testing::ExitedWithCode(99),
              "internal system error");
}

TEST(rset, rsclose_closes_once) {
  setdb db(5);
  int h = db.s.rs_fd;
  rsclose(&h);
  EXPECT_EQ(h, -1);
  rsclose(&h);  // a negative handle is left alone
  EXPECT_EQ(h, -1);
  db.s.rs_fd = -1;
}

}  // namespace
