// The database lock between processes: exclusive against shared, the hook
// answering busy while another process holds the lock, startrans waiting
// for it, the statement's hold, the caches dropped when a lock is taken,
// the descriptor a loader inherits, and TBLOAD run by hand waiting its turn.
#include "store/dblock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

#include "store/changes.h"
#include "store/field.h"
#include "store/locks.h"
#include "store/storetest.h"
#include "support/extprog.h"

using namespace storetest;

namespace {
const char* kSchema =
    "record part 10\n"
    "    pno INTEGER key\n";

// Whether another process could take the lock in mode op now.
bool othercan(const std::string& db, int op) {
  pid_t p = fork();
  if (p == 0) {
    int fd = open(db.c_str(), O_RDONLY);
    _exit(fd >= 0 && flock(fd, op | LOCK_NB) == 0 ? 0 : 1);
  }
  int st = 0;
  waitpid(p, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Another process holding the lock in mode op until release() (or exit).
struct holder {
  pid_t pid = -1;
  int go[2] = {-1, -1};
  holder(const std::string& db, int op) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go), 0);
    pid = fork();
    if (pid == 0) {
      alarm(30);  // a test that goes wrong must not hang
      int fd = open(db.c_str(), O_RDONLY);
      char c = flock(fd, op) == 0 ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      if (read(go[0], &c, 1) < 0) _exit(2);
      _exit(0);
    }
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(ready[0]);
    close(ready[1]);
  }
  void release() {
    if (pid < 0) return;
    char c = 'x';
    EXPECT_EQ(write(go[1], &c, 1), 1);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~holder() {
    release();
    close(go[0]);
    close(go[1]);
  }
};

holder* waking = nullptr;  // released by the third wait
int waits = 0;
void countwait() {
  if (++waits == 3 && waking) waking->release();
}

struct lockdb : scratchdb {
  std::string file;
  lockdb() : scratchdb(kSchema), file(path("file.db")) {
    waits = 0;
    lkwait = countwait;
  }
  ~lockdb() {
    dblkstmtend();
    while (dblkmode() != LK_NONE && dblkfd() >= 0) dblkput();
    waking = nullptr;
    lkwait = [] { sleep(1); };
  }
};

TEST(Dblock, ExclusiveAndSharedAgainstAnotherProcess) {
  lockdb db;
  struct {
    const char* what;
    int mode;
    bool othershared, otherexcl;
  } cases[] = {
      {"exclusive", LK_EXCL, false, false},
      {"shared", LK_SHARED, true, false},
      {"none", LK_NONE, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dblkstmt(c.mode);
    EXPECT_EQ(dblkmode(), c.mode);
    EXPECT_EQ(othercan(db.file, LOCK_SH), c.othershared);
    EXPECT_EQ(othercan(db.file, LOCK_EX), c.otherexcl);
    dblkstmtend();
  }
  // The hook nests inside a changing statement's hold and leaves it held.
  dblkstmt(LK_EXCL);
  EXPECT_EQ(startrans(), 0);
  EXPECT_EQ(endtrans(), 0);
  EXPECT_EQ(dblkmode(), LK_EXCL);
  dblkstmtend();
  EXPECT_EQ(dblkmode(), LK_NONE);
  // An abandoned statement lets go of everything it held.
  dblkstmt(LK_EXCL);
  EXPECT_EQ(upbegin(1), 0);
  EXPECT_EQ(startrans(), 0);
  dblkabandon();
  EXPECT_EQ(dblkmode(), LK_NONE);
  EXPECT_TRUE(othercan(db.file, LOCK_EX));
  // A query's shared hold is never upgraded in place.
  dblkstmt(LK_SHARED);
  EXPECT_NE(lkdbget(dbtag), 0);
  dblkstmtend();
}

// The lock descriptor is checked against the database handle only after
// the handle was opened again: a file put in the database's place and
// opened by dbreopen gets its own lock descriptor; statements on the same
// handle keep theirs.
TEST(Dblock, ALockFollowsTheDatabaseFileOpenedAgain) {
  lockdb db;
  dblkstmt(LK_SHARED);
  int fd = dblkfd();
  dblkstmtend();
  dblkstmt(LK_EXCL);
  EXPECT_EQ(dblkfd(), fd);
  dblkstmtend();
  dbclosefd();
  std::filesystem::copy_file(db.file, db.file + ".new");
  ASSERT_EQ(rename((db.file + ".new").c_str(), db.file.c_str()), 0);
  dbreopen();
  dblkstmt(LK_EXCL);
  EXPECT_FALSE(othercan(db.file, LOCK_SH));  // held on the file now there
  struct stat a, b;
  ASSERT_EQ(fstat(dblkfd(), &a), 0);
  ASSERT_EQ(fstat(dbfd, &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  dblkstmtend();
}

TEST(Dblock, BusyWhileAnotherProcessHoldsIt) {
  lockdb db;
  struct {
    const char* what;
    int op;
  } holders[] = {{"exclusive", LOCK_EX}, {"shared", LOCK_SH}};
  for (const auto& h : holders) {
    SCOPED_TRACE(h.what);
    holder other(db.file, h.op);
    EXPECT_EQ(lkdbget(dbtag), 1);  // busy, answered at once
    waking = &other;
    waits = 0;
    EXPECT_EQ(startrans(), 0);  // taken after the holder let go
    EXPECT_EQ(waits, 3);
    EXPECT_FALSE(othercan(db.file, LOCK_SH));
    EXPECT_EQ(endtrans(), 0);
    EXPECT_TRUE(othercan(db.file, LOCK_EX));
  }
  // A query waits the same way for a changing statement's lock.
  holder other(db.file, LOCK_EX);
  waking = &other;
  waits = 0;
  dblkstmt(LK_SHARED);
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(dblkmode(), LK_SHARED);
  dblkstmtend();
}

TEST(Dblock, StaysBusyForSixHundredTries) {
  lockdb db;
  holder other(db.file, LOCK_EX);
  lkwait = [] { ++waits; };
  EXPECT_EXIT(startrans(), ::testing::ExitedWithCode(99), "internal system error");
  EXPECT_EXIT(dblkstmt(LK_SHARED), ::testing::ExitedWithCode(99), "internal system error");
}

TEST(Dblock, TakingALockDropsTheCaches) {
  lockdb db;
  int16_t part = static_cast<int16_t>(rtnum("part"));
  int32_t r = addrec(part, {{1, i16(1)}});
  bsetloc(part, r);
  hdrcached(part);
  ASSERT_NE(hdrslot[part], -1);
  ASSERT_NE(bufend, -1);
  EXPECT_EQ(startrans(), 0);
  EXPECT_EQ(hdrslot[part], -1);
  EXPECT_EQ(bufend, -1);
  hdrcached(part);
  EXPECT_EQ(startrans(), 0);  // already held: nothing dropped
  EXPECT_NE(hdrslot[part], -1);
  endtrans();
  endtrans();
}

TEST(Dblock, TheLoaderTrustsOnlyAHeldLockOnItsOwnDatabase) {
  lockdb db;
  int dbfdes = open(db.file.c_str(), O_RDONLY);
  std::ofstream(db.path("other"));
  int other = open(db.path("other").c_str(), O_RDONLY);
  int mine = open(db.file.c_str(), O_RDONLY);
  struct {
    const char* what;
    std::string env;
    int want;
  } cases[] = {
      {"unset", "", -1},
      {"not a number", "x3", -1},
      {"not open", "987", -1},
      {"another file", std::to_string(other), -1},
      {"the database, free to lock", std::to_string(mine), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.env.empty())
      unsetenv(LOCKFDENV);
    else
      setenv(LOCKFDENV, c.env.c_str(), 1);
    EXPECT_EQ(dblkinherit(dbfdes), c.want);
    if (c.want == 0) {
      EXPECT_EQ(dblkmode(), LK_EXCL);
      EXPECT_EQ(lkdbget(dbtag), 0);  // the loader's log group nests in it
      lkdbrel(dbtag);
      dblkfree();
      EXPECT_FALSE(othercan(db.file, LOCK_SH));  // an inherited lock stays the parent's
      flock(mine, LOCK_UN);
    }
  }
  // A descriptor whose file another process holds is no lock of ours.
  {
    holder h(db.file, LOCK_EX);
    int fresh = open(db.file.c_str(), O_RDONLY);
    setenv(LOCKFDENV, std::to_string(fresh).c_str(), 1);
    EXPECT_EQ(dblkinherit(dbfdes), -1);
    close(fresh);
  }
  unsetenv(LOCKFDENV);
  close(dbfdes);
  close(other);
  close(mine);
}

// TBLOAD started by hand takes the exclusive lock of its own: it waits for
// a holder to let go, and a setting naming a descriptor it did not inherit
// lock-holding changes nothing.
TEST(Dblock, TbloadByHandWaitsItsTurn) {
  lockdb db;
  {
    std::ofstream(db.path("rows")) << "1|\n";
    std::ofstream(db.path("list")) << "pno|\n";
  }
  setenv(LOCKFDENV, "0", 1);
  holder other(db.file, LOCK_SH);
  pid_t releaser = fork();
  if (releaser == 0) {
    sleep(2);
    _exit(0);
  }
  auto t0 = std::chrono::steady_clock::now();
  pid_t loader = fork();
  if (loader == 0) {
    const char* argv[] = {"TBLOAD", "-n", "file.db", "part", "rows", "list", "by hand", nullptr};
    _exit(spawnw(const_cast<char* const*>(argv)));
  }
  waitpid(releaser, nullptr, 0);
  EXPECT_EQ(access(static_cast<int16_t>(rtnum("part")), i16(1).data()), -2);  // still waiting
  other.release();
  int st = 0;
  waitpid(loader, &st, 0);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_GE(secs, 2.0);
  unsetenv(LOCKFDENV);
  dbclosefd();
  dbreopen();
  hdrslot.assign(hdrslot.size(), -1);
  EXPECT_EQ(access(static_cast<int16_t>(rtnum("part")), i16(1).data()), 0);
}

// Three processes on one database at once: one deletes the even records
// one by one, TBLOAD rewrites the names of the odd ones, a reader counts
// the live records under the shared lock again and again.  No change is
// lost, the reader never sees a delete half made (the live count of the
// header always matches the records), and nothing waits forever.
TEST(Dblock, DeleterLoaderAndReaderAtOnce) {
  constexpr int N = 40;
  scratchdb db("record part 50\n    pno INTEGER key\n    pname STRING 6\n");
  int16_t part = static_cast<int16_t>(rtnum("part"));
  for (int i = 1; i <= N; ++i) addrec(part, {{1, i16(static_cast<int16_t>(i))}, {2, str("old", 6)}});
  {
    std::ofstream rows(db.path("upd"));
    for (int i = 1; i <= N; i += 2) rows << i << "|new|\n";
    std::ofstream(db.path("list")) << "pname|\n";
  }
  dbclosefd();
  auto child = [&](auto body) {
    pid_t p = fork();
    if (p == 0) {
      alarm(60);
      dblkdetach();
      dbreset();
      dbopen("file.db", DB_RTNAMES);
      lkwait = [] { usleep(20000); };
      _exit(body());
    }
    return p;
  };
  pid_t deleter = child([&] {
    for (int r = 2; r <= N; r += 2) {
      rloc(part, r);
      if (recdelete(part) != DEL_DONE) return 1;
      usleep(2000);
    }
    return 0;
  });
  pid_t reader = child([&] {
    for (int round = 0; round < 60; ++round) {
      dblkstmt(LK_SHARED);
      hdrread(part);
      int32_t live = 0, n = hdrcached(part).nextrec;
      for (int32_t r = 1; r < n; ++r) {
        rloc(part, r);
        if (!isdeleted(part)) ++live;
      }
      int32_t want = hdrcached(part).nlive;
      dblkstmtend();
      if (live != want) return 1;
      usleep(3000);
    }
    return 0;
  });
  pid_t loader = fork();
  if (loader == 0) {
    const char* argv[] = {"TBLOAD", "-U", "file.db", "part", "upd", "list", "names", nullptr};
    _exit(spawnw(const_cast<char* const*>(argv)));
  }
  for (pid_t p : {deleter, reader, loader}) {
    int st = 0;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "process " << p << " status " << st;
  }
  dbreopen();
  hdrslot.assign(hdrslot.size(), -1);
  hdrread(part);
  EXPECT_EQ(hdrcached(part).nlive, N / 2);
  for (int i = 1; i <= N; ++i) {
    SCOPED_TRACE(i);
    rloc(part, i);
    EXPECT_EQ(isdeleted(part), i % 2 == 0);
    if (i % 2 == 1) {
      char name[7] = {};
      gfield(2, name);
      EXPECT_EQ(std::string(name, 6), "new   ");
    }
  }
  std::string checker = std::string(getenv("KALDO_BIN") ? getenv("KALDO_BIN") : KALDO_BIN_DIR) + "/kaldo";
  const char* check[] = {checker.c_str(), "check", nullptr};
  EXPECT_EQ(spawnw(const_cast<char* const*>(check)), 0);
}
}  // namespace
