// The descriptor I/O interface: positioned transfers, short reads at the
// end, refused offsets, truncation, and the fault-injection hooks.
#include "support/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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
  EXPECT_EQ(fio_writeback(fd, 0, 0), 0);  // a hint: nothing changes
  EXPECT_EQ(fio_size(fd), 3);
  EXPECT_EQ(fio_writeback(fd, -1, 0), -1);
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

// Pieces written as one write: in place at the offset, a large count in
// several calls, a fault as for one write (a short one keeps half).
TEST_F(FileIo, WritesOfPieces) {
  std::string a(300, 'a'), b(5, 'b'), c(700, 'c');
  const unsigned char* part[] = {reinterpret_cast<const unsigned char*>(a.data()),
                                 reinterpret_cast<const unsigned char*>(b.data()),
                                 reinterpret_cast<const unsigned char*>(c.data())};
  const int64_t len[] = {300, 5, 700};
  const std::string all = a + b + c;
  auto contents = [&] {
    std::string s(static_cast<size_t>(fio_size(fd)), '\0');
    EXPECT_EQ(fio_pread(fd, s.data(), static_cast<int64_t>(s.size()), 0), static_cast<int64_t>(s.size()));
    return s;
  };
  EXPECT_EQ(fio_rawpwritev(fd, part, len, 3, 10), 1005);
  EXPECT_TRUE(contents() == std::string(10, '\0') + all);
  struct { fio_error err; size_t kept; } faults[] = {{FIO_EIO, 0}, {FIO_SHORT, 502}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.err);
    ASSERT_EQ(fio_truncate(fd, 0), 0);
    fio_failwith(FIO_WRITE, 1, false, f.err);  // counted from here: the next write fails
    EXPECT_EQ(fio_rawpwritev(fd, part, len, 3, 0), -1);
    EXPECT_TRUE(contents() == all.substr(0, f.kept));
    EXPECT_EQ(fio_points(FIO_WRITE), 1);  // one write however many pieces
    fio_resetfaults();
  }
  // More pieces than one call of the host takes.
  std::vector<const unsigned char*> many(300, reinterpret_cast<const unsigned char*>(b.data()));
  std::vector<int64_t> fives(300, 5);
  ASSERT_EQ(fio_truncate(fd, 0), 0);
  EXPECT_EQ(fio_rawpwritev(fd, many.data(), fives.data(), 300, 0), 1500);
  EXPECT_TRUE(contents() == std::string(1500, 'b'));
  const int64_t bad[] = {-1};
  EXPECT_EQ(fio_rawpwritev(fd, part, bad, 1, 0), -1);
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
// A descriptor's identity: taken once while its closing is reported here,
// at every call otherwise, so that a number closed and handed out again for
// another file is never taken for the old one.
TEST_F(FileIo, IdentityOfDescriptors) {
  auto ident = [](int d) {
    uint64_t dev = 0, ino = 0;
    EXPECT_EQ(fio_ident(d, &dev, &ino), 0);
    return ino;
  };
  auto inode = [](const char* name) {
    struct stat st;
    EXPECT_EQ(::stat(name, &st), 0);
    return static_cast<uint64_t>(st.st_ino);
  };
  testchild::spit("g", "g");
  testchild::spit("h", "h");
  EXPECT_EQ(ident(fd), inode("f"));
  uint64_t dev, ino;
  EXPECT_EQ(fio_ident(-1, &dev, &ino), -1);
  int dir = fio_open(".", O_RDONLY | O_DIRECTORY, 0);
  ASSERT_GE(dir, 0);
  EXPECT_EQ(fio_ident(dir, &dev, &ino), 1);  // not a regular file
  fio_close(dir);
  // Opened and closed past this interface: asked every time.
  int g = ::open("g", O_RDONLY);
  ASSERT_GE(g, 0);
  EXPECT_EQ(ident(g), inode("g"));
  ::close(g);
  int h = ::open("h", O_RDONLY);
  ASSERT_EQ(h, g);  // the lowest free number again
  EXPECT_EQ(ident(h), inode("h"));
  // Reported: known once, forgotten at the close.
  fio_opened(h);
  EXPECT_EQ(ident(h), inode("h"));
  fio_forget(h);
  ::close(h);
  g = ::open("g", O_RDONLY);
  ASSERT_EQ(g, h);
  EXPECT_EQ(ident(g), inode("g"));
  ::close(g);
  // Through fio_open and fio_close.
  g = fio_open("g", O_RDONLY, 0);
  EXPECT_EQ(ident(g), inode("g"));
  fio_close(g);
  h = fio_open("h", O_RDONLY, 0);
  ASSERT_EQ(h, g);
  EXPECT_EQ(ident(h), inode("h"));
  fio_close(h);
}
}  // namespace
