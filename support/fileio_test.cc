// The descriptor I/O interface: positioned transfers, short reads at the
// end, refused offsets, truncation, and the fault-injection hooks.
#include "support/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "support/testchild.h"

namespace {
class FileIo : public testchild::scratch {
 protected:
  int fd = -1;
  void SetUp() override {
    scratch::SetUp();
    fd = fio_open("f", O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    fio_resetfaults();
    fio_close(fd);
    scratch::TearDown();
  }
};

TEST_F(FileIo, PositionedTransfers) {
  EXPECT_EQ(fio_pwrite(fd, "abcdef", 6, 0), 6);
  EXPECT_EQ(fio_pwrite(fd, "XY", 2, 10), 2);  // leaves a hole of zeros
  EXPECT_EQ(fio_size(fd), 12);
  char buf[16] = {};
  EXPECT_EQ(fio_pread(fd, buf, 16, 0), 12);  // short at the end of the file
  EXPECT_EQ(std::memcmp(buf, "abcdef\0\0\0\0XY", 12), 0);
  EXPECT_EQ(fio_pread(fd, buf, 4, 100), 0);
  EXPECT_EQ(fio_truncate(fd, 3), 0);
  EXPECT_EQ(fio_size(fd), 3);
  EXPECT_EQ(fio_sync(fd), 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(FileIo, RefusedRanges) {
  char buf[4];
  struct { int64_t n, off; } cases[] = {{-1, 0}, {4, -1}, {4, INT64_MAX - 2}, {1, INT64_MAX}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + "@" + std::to_string(c.off));
    EXPECT_EQ(fio_pread(fd, buf, c.n, c.off), -1);
    EXPECT_EQ(fio_pwrite(fd, buf, c.n, c.off), -1);
  }
  EXPECT_EQ(fio_truncate(fd, -1), -1);
  EXPECT_EQ(fio_pread(-1, buf, 1, 0), -1);
}

TEST_F(FileIo, InjectedFaults) {
  char buf[4] = {};
  for (bool sticky : {false, true}) {
    SCOPED_TRACE(sticky);
    fio_failafter(FIO_WRITE, 2, sticky);
    EXPECT_EQ(fio_pwrite(fd, "a", 1, 0), 1);
    EXPECT_EQ(fio_pwrite(fd, "b", 1, 1), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(fio_pwrite(fd, "c", 1, 2), sticky ? -1 : 1);
    EXPECT_EQ(fio_pread(fd, buf, 4, 0), 3);  // reads are not affected
  }
  fio_resetfaults();
  fio_failafter(FIO_READ, 1, false);
  EXPECT_EQ(fio_pread(fd, buf, 1, 0), -1);
  EXPECT_EQ(fio_pread(fd, buf, 1, 0), 1);
  fio_failafter(FIO_SYNC, 1, false);
  EXPECT_EQ(fio_sync(fd), -1);
  fio_failafter(FIO_TRUNCATE, 1, false);
  EXPECT_EQ(fio_truncate(fd, 0), -1);
  EXPECT_EQ(fio_size(fd), 3);
}
}  // namespace
