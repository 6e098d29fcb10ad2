// The index-block cache under the descriptor interface: random reads and
// writes through fio_pread / fio_pwrite on a claimed file match a model of
// the file at every step and on disk after nc_stop, with a cache that
// holds everything and with one that must write back and forget often; a
// failed write-back is reported.
#include "tools/tbload/nodecache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/fileio.h"

namespace {
struct tmpfile {
  std::string path;
  int fd = -1;
  explicit tmpfile(const std::string& init) {
    char t[] = "/tmp/kaldo-nc-XXXXXX";
    fd = mkstemp(t);
    path = t;
    EXPECT_EQ(fio_pwrite(fd, init.data(), static_cast<int64_t>(init.size()), 0),
              static_cast<int64_t>(init.size()));
  }
  ~tmpfile() {
    close(fd);
    unlink(path.c_str());
  }
  std::string disk() const {
    std::string b(static_cast<size_t>(fio_size(fd)), '\0');
    fio_rawpread(fd, b.data(), static_cast<int64_t>(b.size()), 0);
    return b;
  }
};

// Every test leaves the descriptor interface as it found it.
struct layerguard {
  ~layerguard() {
    nc_stop();
    fio_resetfaults();
  }
};

void claim(int fd) {
  nc_capture(true);
  char c;
  fio_pread(fd, &c, 1, 0);
  nc_capture(false);
  ASSERT_EQ(nc_claimed(), 1);
}

TEST(NodeCache, ReadsAndWritesMatchAModel) {
  layerguard guard;
  for (int32_t cap : {NCBLOCKS, 2, 5}) {
    SCOPED_TRACE("capacity " + std::to_string(cap));
    const unsigned seed = 20261222u + static_cast<unsigned>(cap);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::string model(1300, '\0');
    for (char& c : model) c = static_cast<char>(rng());
    tmpfile f(model);
    ASSERT_EQ(nc_start(cap), 0);
    claim(f.fd);
    for (int step = 0; step < 2000; ++step) {
      int64_t off = rng() % 6000, n = 1 + rng() % 700;
      if (rng() % 2) {
        std::string b(static_cast<size_t>(n), '\0');
        for (char& c : b) c = static_cast<char>(rng());
        ASSERT_EQ(fio_pwrite(f.fd, b.data(), n, off), n);
        if (model.size() < static_cast<size_t>(off + n)) model.resize(static_cast<size_t>(off + n), '\0');
        model.replace(static_cast<size_t>(off), static_cast<size_t>(n), b);
      } else {
        std::string b(static_cast<size_t>(n), '\0');
        int64_t want = std::max<int64_t>(0, std::min<int64_t>(n, static_cast<int64_t>(model.size()) - off));
        ASSERT_EQ(fio_pread(f.fd, b.data(), n, off), want) << "step " << step;
        ASSERT_EQ(b.substr(0, static_cast<size_t>(want)), model.substr(static_cast<size_t>(std::min<int64_t>(off, model.size())), static_cast<size_t>(want)))
            << "step " << step;
      }
    }
    ASSERT_EQ(nc_stop(), 0);
    EXPECT_TRUE(f.disk() == model);
  }
}

// A miss reads the uncached blocks after it in the same transfer, up to
// a cached block, the file's end or the cache's last free slot.
TEST(NodeCache, AMissReadsItsNeighboursInOneTransfer) {
  layerguard guard;
  const int64_t nblocks = 3 * NCRUNBLOCKS + 5;
  std::string model(static_cast<size_t>(nblocks * NCBLOCK - 100), '\0');
  std::mt19937 rng(7u);
  for (char& c : model) c = static_cast<char>(rng());
  struct pass {
    int32_t cap;
    int64_t transfers;  // for one pass over the file in order
  };
  const int64_t runs = (nblocks + NCRUNBLOCKS - 1) / NCRUNBLOCKS;
  // A cache smaller than the file fills in one transfer, then gives up
  // a batch of its oldest blocks for each further one.
  const int32_t small = NCRUNBLOCKS / 2, batch = small / NCBATCHDIV;
  for (pass p : {pass{NCBLOCKS, runs}, pass{small, 1 + (nblocks - small + batch - 1) / batch}}) {
    SCOPED_TRACE("capacity " + std::to_string(p.cap));
    tmpfile f(model);
    ASSERT_EQ(nc_start(p.cap), 0);
    // The claiming read of block 0 brings the first run in already.
    nc_capture(true);
    int64_t before = nc_rawcalls();
    std::string got(model.size(), '\0');
    for (size_t at = 0; at < model.size(); at += 100) {
      int64_t n = std::min<int64_t>(100, static_cast<int64_t>(model.size() - at));
      ASSERT_EQ(fio_pread(f.fd, &got[at], n, static_cast<int64_t>(at)), n);
      nc_capture(false);
    }
    EXPECT_TRUE(got == model);
    EXPECT_LE(nc_rawcalls() - before, p.transfers);
    ASSERT_EQ(nc_stop(), 0);
  }
}

TEST(NodeCache, OnlyClaimedDescriptorsAndAFailedWriteBack) {
  layerguard guard;
  tmpfile a(std::string(512, 'a')), b(std::string(512, 'b'));
  ASSERT_EQ(nc_start(NCBLOCKS), 0);
  claim(a.fd);
  ASSERT_EQ(fio_pwrite(a.fd, "x", 1, 0), 1);
  ASSERT_EQ(fio_pwrite(b.fd, "y", 1, 0), 1);  // not claimed: on disk at once
  EXPECT_EQ(a.disk()[0], 'a');
  EXPECT_EQ(b.disk()[0], 'y');
  fio_failafter(FIO_WRITE, 1, false);
  EXPECT_EQ(nc_stop(), -1);
  fio_resetfaults();
  EXPECT_EQ(a.disk()[0], 'a');
  // Without the layer every call goes to the file again.
  ASSERT_EQ(fio_pwrite(a.fd, "z", 1, 0), 1);
  EXPECT_EQ(a.disk()[0], 'z');
}
}  // namespace
