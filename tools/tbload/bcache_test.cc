// The loader's block cache: reads of what was written, zeros past the end,
// write-back when full and at flush, failures passed up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/fileio.h"
#include "tools/tbload/bcache.h"

namespace {
struct tmpfile_ {
  std::string path;
  int fd = -1;
  tmpfile_() {
    char name[] = "/tmp/tbloadbcXXXXXX";
    fd = mkstemp(name);
    path = name;
  }
  ~tmpfile_() {
    if (fd >= 0) fio_close(fd);
    unlink(path.c_str());
  }
};

std::vector<unsigned char> filebytes(int fd) {
  std::vector<unsigned char> b(static_cast<size_t>(fio_size(fd)));
  fio_pread(fd, b.data(), static_cast<int64_t>(b.size()), 0);
  return b;
}

TEST(Bcache, WritesReachTheFileOnlyAtFlush) {
  tmpfile_ t;
  unsigned char init[700];
  for (int i = 0; i < 700; ++i) init[i] = static_cast<unsigned char>(i);
  ASSERT_EQ(fio_pwrite(t.fd, init, 700, 0), 700);
  bcache bc;
  ASSERT_EQ(bc_init(bc, t.fd, 4), 0);
  unsigned char got[10];
  ASSERT_EQ(bc_read(bc, 505, got, 10), 0);  // spans two blocks
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], static_cast<unsigned char>(505 + i));
  ASSERT_EQ(bc_read(bc, 695, got, 10), 0);  // runs past the end: zeros
  EXPECT_EQ(got[4], static_cast<unsigned char>(699));
  EXPECT_EQ(got[5], 0);
  const unsigned char w[3] = {0xAA, 0xBB, 0xCC};
  ASSERT_EQ(bc_write(bc, 510, w, 3), 0);
  EXPECT_EQ(filebytes(t.fd)[510], static_cast<unsigned char>(510 % 256));
  ASSERT_EQ(bc_read(bc, 510, got, 3), 0);
  EXPECT_EQ(got[2], 0xCC);
  ASSERT_EQ(bc_flush(bc), 0);
  std::vector<unsigned char> f = filebytes(t.fd);
  ASSERT_EQ(f.size(), 700u);  // the last block is written only up to the end
  EXPECT_EQ(f[510], 0xAA);
  EXPECT_EQ(f[512], 0xCC);
  EXPECT_EQ(f[699], static_cast<unsigned char>(699 % 256));
}

TEST(Bcache, FullCacheWritesBackAndRereads) {
  tmpfile_ t;
  bcache bc;
  ASSERT_EQ(bc_init(bc, t.fd, 3), 0);
  ASSERT_EQ(bc_extend(bc, 10 * BCBLOCK), 0);
  for (int b = 0; b < 10; ++b) {
    unsigned char v = static_cast<unsigned char>(b + 1);
    ASSERT_EQ(bc_write(bc, b * BCBLOCK + 7, &v, 1), 0);
  }
  for (int b = 0; b < 10; ++b) {
    unsigned char v = 0;
    ASSERT_EQ(bc_read(bc, b * BCBLOCK + 7, &v, 1), 0);
    EXPECT_EQ(v, b + 1) << "block " << b;
  }
  ASSERT_EQ(bc_flush(bc), 0);
  std::vector<unsigned char> f = filebytes(t.fd);
  ASSERT_EQ(f.size(), 10u * BCBLOCK);
  for (int b = 0; b < 10; ++b) EXPECT_EQ(f[static_cast<size_t>(b * BCBLOCK + 7)], b + 1);
}

TEST(Bcache, AdjacentDirtyBlocksGoOutInOneWrite) {
  tmpfile_ t;
  bcache bc;
  ASSERT_EQ(bc_init(bc, t.fd, 64), 0);
  std::vector<unsigned char> big(20 * BCBLOCK, 0x11);
  ASSERT_EQ(bc_write(bc, 0, big.data(), static_cast<int64_t>(big.size())), 0);
  EXPECT_EQ(bc.bc_reads, 0);  // nothing to read past the end of an empty file
  ASSERT_EQ(bc_flush(bc), 0);
  EXPECT_EQ(bc.bc_writes, 1);
}

// Dirty blocks with one clean cached block between them go out in one
// write with it (its bytes as the file holds them); a wider gap, or a
// block between that is not cached, ends the write.
TEST(Bcache, ASingleCleanBlockBetweenDirtyOnesJoinsTheirWrite) {
  struct tcase {
    const char* name;
    std::vector<int> read;   // blocks read first (cached clean), in this order
    std::vector<int> dirty;  // then one byte written in each
    int writes;              // writes of the flush
  };
  const tcase cases[] = {
      {"one clean block between", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {2, 4}, 1},
      {"clean blocks between all", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 2, 4, 6, 8}, 1},
      {"two clean blocks between", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {2, 5}, 2},
      {"neighbours and a gap", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 2, 4, 5, 9}, 2},
      {"the block between not cached", {8, 6}, {6, 8}, 2},
  };
  constexpr int NBLK = 12;
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    tmpfile_ t;
    std::vector<unsigned char> model(NBLK * BCBLOCK);
    for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<unsigned char>(i * 7 + i / BCBLOCK);
    ASSERT_EQ(fio_pwrite(t.fd, model.data(), static_cast<int64_t>(model.size()), 0),
              static_cast<int64_t>(model.size()));
    bcache bc;
    ASSERT_EQ(bc_init(bc, t.fd, 64), 0);
    unsigned char got[4];
    for (int b : c.read) ASSERT_EQ(bc_read(bc, b * BCBLOCK + 100, got, 4), 0);
    if (c.read.size() == 2) {
      ASSERT_EQ(bc_peek(bc, 7 * BCBLOCK), nullptr);
    }
    for (int b : c.dirty) {
      const unsigned char v = static_cast<unsigned char>(0xE0 + b);
      ASSERT_EQ(bc_write(bc, b * BCBLOCK + 300, &v, 1), 0);
      model[static_cast<size_t>(b * BCBLOCK + 300)] = v;
    }
    const int64_t before = bc.bc_writes;
    ASSERT_EQ(bc_flush(bc), 0);
    EXPECT_EQ(bc.bc_writes - before, c.writes);
    EXPECT_EQ(filebytes(t.fd), model);
  }
}

// A pass in file order reads a run of blocks per call; scattered misses
// read their own block only, so that they do not fill the cache; a cache
// smaller than a run reads what fits and stays right.
TEST(Bcache, PassesReadInRunsScatteredReadsBlockByBlock) {
  tmpfile_ t;
  const int64_t nblocks = 2 * BCRUNBLOCKS + 3;
  std::vector<unsigned char> model(static_cast<size_t>(nblocks * BCBLOCK));
  for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<unsigned char>(i * 7 + i / 512);
  ASSERT_EQ(fio_pwrite(t.fd, model.data(), static_cast<int64_t>(model.size()), 0),
            static_cast<int64_t>(model.size()));
  struct kase {
    const char* name;
    int32_t cap;
    int64_t step;       // blocks between reads
    int64_t maxreads;
  };
  const int64_t runs = (nblocks + BCRUNBLOCKS - 1) / BCRUNBLOCKS;
  const kase cases[] = {
      {"in order", 4 * BCRUNBLOCKS, 1, runs},
      {"in order, small cache", 10, 1, nblocks},
      {"every 5th block", 4 * BCRUNBLOCKS, 5, (nblocks + 4) / 5},
  };
  for (const kase& c : cases) {
    SCOPED_TRACE(c.name);
    bcache bc;
    ASSERT_EQ(bc_init(bc, t.fd, c.cap), 0);
    for (int64_t b = c.step > 1 ? 1 : 0; b < nblocks; b += c.step) {
      unsigned char got[BCBLOCK];
      ASSERT_EQ(bc_read(bc, b * BCBLOCK, got, BCBLOCK), 0);
      ASSERT_EQ(std::memcmp(got, &model[static_cast<size_t>(b * BCBLOCK)], BCBLOCK), 0) << "block " << b;
    }
    EXPECT_LE(bc.bc_reads, c.maxreads);
    if (c.step > 1) {
      EXPECT_EQ(bc.bc_used, bc.bc_reads);
    }
  }
}

// Blocks of an area reached at random stay while more blocks than the
// cache holds are written past them in file order.
TEST(Bcache, AreaReachedAtRandomOutlivesAPass) {
  tmpfile_ t;
  std::vector<unsigned char> init(static_cast<size_t>(BCRUNBLOCKS) * BCBLOCK);
  for (size_t i = 0; i < init.size(); ++i) init[i] = static_cast<unsigned char>(i / 3);
  ASSERT_EQ(fio_pwrite(t.fd, init.data(), static_cast<int64_t>(init.size()), 0),
            static_cast<int64_t>(init.size()));
  bcache bc;
  const int32_t cap = 2 * BCRUNBLOCKS;
  ASSERT_EQ(bc_init(bc, t.fd, cap), 0);
  bc_densearea(bc, 0, static_cast<int64_t>(init.size()));
  unsigned char v = 0;
  ASSERT_EQ(bc_read(bc, 7 * BCBLOCK, &v, 1), 0);
  EXPECT_EQ(bc.bc_reads, 1);  // the whole area in one read
  std::vector<unsigned char> rec(BCBLOCK / 4, 0x5A);
  for (int64_t off = static_cast<int64_t>(init.size()); off < static_cast<int64_t>(init.size()) + 6 * cap * BCBLOCK;
       off += BCBLOCK / 4)
    ASSERT_EQ(bc_write(bc, off, rec.data(), BCBLOCK / 4), 0);
  const int64_t reads = bc.bc_reads;
  for (int64_t b = 0; b < BCRUNBLOCKS; b += 9) {
    ASSERT_EQ(bc_read(bc, b * BCBLOCK + 1, &v, 1), 0);
    EXPECT_EQ(v, init[static_cast<size_t>(b * BCBLOCK + 1)]);
  }
  EXPECT_EQ(bc.bc_reads, reads);
  ASSERT_EQ(bc_flush(bc), 0);
  std::vector<unsigned char> f = filebytes(t.fd);
  ASSERT_EQ(f.size(), init.size() + 6u * cap * BCBLOCK);
  EXPECT_EQ(f.back(), 0x5A);
}

TEST(Bcache, FailedWriteFailsTheFlush) {
  tmpfile_ t;
  bcache bc;
  ASSERT_EQ(bc_init(bc, t.fd, 8), 0);
  unsigned char v = 1;
  ASSERT_EQ(bc_write(bc, 0, &v, 1), 0);
  fio_failafter(FIO_WRITE, 1, true);
  EXPECT_EQ(bc_flush(bc), -1);
  fio_resetfaults();
  EXPECT_EQ(bc_flush(bc), 0);  // still dirty: written now
  EXPECT_EQ(filebytes(t.fd).at(0), 1);
}

TEST(Bcache, FailedReadIsReported) {
  tmpfile_ t;
  unsigned char z[BCBLOCK] = {};
  ASSERT_EQ(fio_pwrite(t.fd, z, BCBLOCK, 0), BCBLOCK);
  bcache bc;
  ASSERT_EQ(bc_init(bc, t.fd, 8), 0);
  fio_failafter(FIO_READ, 1, false);
  unsigned char v;
  EXPECT_EQ(bc_read(bc, 0, &v, 1), -1);
  fio_resetfaults();
  EXPECT_EQ(bc_read(bc, 0, &v, 1), 0);
}
// Random reads and writes, small and large, with caches that must give
// blocks up and hold patches, match a model of the file at every step and
// on disk after the flush.
TEST(Bcache, ReadsAndWritesMatchAModel) {
  for (int32_t cap : {BCDEFBLOCKS, 3, 16}) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
      // (seed 4 with an area reached at random, whose blocks are given up last)
      SCOPED_TRACE("capacity " + std::to_string(cap) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      tmpfile_ t;
      std::vector<unsigned char> model(40 * BCBLOCK + 100);
      for (unsigned char& c : model) c = static_cast<unsigned char>(rng());
      ASSERT_EQ(fio_pwrite(t.fd, model.data(), static_cast<int64_t>(model.size()), 0),
                static_cast<int64_t>(model.size()));
      bcache bc;
      ASSERT_EQ(bc_init(bc, t.fd, cap), 0);
      if (seed == 4) bc_densearea(bc, 5 * BCBLOCK + 100, 20 * BCBLOCK);
      for (int step = 0; step < 4000; ++step) {
        int64_t off = rng() % (48 * BCBLOCK);
        int64_t n = rng() % 3 == 0 ? 1 + rng() % 700 : 1 + rng() % BCPATCHMAX;
        if (step == 2000) {
          ASSERT_EQ(bc_extend(bc, 50 * BCBLOCK), 0);
          if (model.size() < 50u * BCBLOCK) model.resize(50 * BCBLOCK, 0);
        }
        std::vector<unsigned char> b(static_cast<size_t>(n));
        if (rng() % 2) {
          for (unsigned char& c : b) c = static_cast<unsigned char>(rng());
          ASSERT_EQ(bc_write(bc, off, b.data(), n), 0);
          if (model.size() < static_cast<size_t>(off + n)) model.resize(static_cast<size_t>(off + n), 0);
          std::memcpy(&model[static_cast<size_t>(off)], b.data(), static_cast<size_t>(n));
        } else {
          ASSERT_EQ(bc_read(bc, off, b.data(), n), 0);
          for (int64_t i = 0; i < n; ++i) {
            unsigned char want = static_cast<size_t>(off + i) < model.size() ? model[static_cast<size_t>(off + i)] : 0;
            ASSERT_EQ(b[static_cast<size_t>(i)], want) << "step " << step << " byte " << off + i;
          }
        }
      }
      ASSERT_EQ(bc_flush(bc), 0);
      EXPECT_TRUE(filebytes(t.fd) == model);
    }
  }
}
}  // namespace
