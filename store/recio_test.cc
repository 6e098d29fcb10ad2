// Record I/O: the checks and codes of gett and put, addresses across
// extents, the header cache and its head image under the lock, the free
// chain, records taken from the read-ahead window.
#include "store/recio.h"

#include <gtest/gtest.h>

#include "store/dblock.h"
#include "store/field.h"
#include "store/storetest.h"

using namespace storetest;

namespace {
const char* kSchema =
    "record part 25\n"       // perext 3
    "    id LONG key\n"
    "    name STRING 5\n"     // words 5-7
    "    qty INTEGER\n"       // word 8
    "record note 4\n"
    "    text STRING 10\n";

// The last error record of the error log.
std::string lastrec(const scratchdb& db) {
  std::string log = slurp(db.path("errlog"));
  size_t at = log.rfind("***");
  return at == std::string::npos ? "" : log.substr(at);
}

TEST(RecIo, RangeChecksReportTheLastFailingCode) {
  scratchdb db(kSchema);
  int16_t part = static_cast<int16_t>(rtnum("part"));
  ASSERT_EQ(reclen[part], 8);
  addrec(part, {{1, i32(7)}});
  struct {
    int16_t rt, w, n;
    int32_t cur;  // current record of part
    int code;
  } cases[] = {
      {0, 1, 1, 1, -1},   {3, 1, 1, 1, -1},   {part, 0, 1, 1, -2},  {part, 1, 0, 1, -3},
      {part, 8, 2, 1, -3}, {part, 0, 0, 1, -3}, {part, 1, 1, 0, -4}, {part, 0, 0, 0, -4},
      {part, 9, 1, -1, -4},
  };
  for (const auto& c : cases) {
    for (const char* op : {"gett", "put"}) {
      SCOPED_TRACE(std::string(op) + " rt=" + std::to_string(c.rt) + " w=" + std::to_string(c.w) +
                   " n=" + std::to_string(c.n) + " cur=" + std::to_string(c.cur));
      rloc(part, c.cur);
      unsigned char buf[64] = {};
      EXPECT_EXIT(
          {
            if (op[0] == 'g') gett(c.rt, c.w, buf, c.n);
            else put(c.rt, c.w, buf, c.n);
          },
          ::testing::ExitedWithCode(99), "An internal system error has occurred");
      char note[96];
      std::snprintf(note, sizeof note, "Notes: %s (rnum=%d, offset=%d, words=%d)\n", op, c.rt, c.w, c.n);
      std::string rec = lastrec(db);
      EXPECT_NE(rec.find("Calling function: error\n"), std::string::npos) << rec;
      EXPECT_NE(rec.find("Status: " + std::to_string(c.code) + "\n"), std::string::npos) << rec;
      EXPECT_NE(rec.find(note), std::string::npos) << rec;
    }
  }
}

TEST(RecIo, WordRangesRoundTripUpToTheLastWord) {
  scratchdb db(kSchema);
  int16_t part = static_cast<int16_t>(rtnum("part"));
  int32_t r = addrec(part, {{1, i32(42)}, {2, str("bolt", 5)}, {3, i16(9)}});
  rloc(part, r);
  unsigned char w[16];
  gett(part, 8, w, 1);  // the last word is allowed
  EXPECT_EQ(getw16(w), 9);
  putw16(w, 1234);
  put(part, 8, w, 1);
  gett(part, 1, w, 8);
  EXPECT_EQ(getw16(w), part);
  EXPECT_EQ(getl32(w + 4), 42);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(w) + 8, 5), "bolt ");
  EXPECT_EQ(getw16(w + 14), 1234);
}

TEST(RecIo, AddressesFollowTheExtents) {
  scratchdb db(kSchema);
  int16_t part = static_cast<int16_t>(rtnum("part"));
  for (int i = 1; i <= 4; ++i) addrec(part, {{1, i32(i)}});
  const rthdr& h = hdrcached(part);
  ASSERT_EQ(h.perext, 3);
  ASSERT_NE(h.extent[0], 0);
  ASSERT_NE(h.extent[1], 0);
  struct { int32_t r; int e; int i; } cases[] = {{1, 0, 0}, {3, 0, 2}, {4, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r);
    rloc(part, c.r);
    int32_t a = 0;
    EXPECT_EQ(recphys(part, c.r, &a), 0);
    EXPECT_EQ(a, 256 * hdrcached(part).extent[c.e] + 8 * c.i);
    EXPECT_EQ(physaddr[part], a);
  }
  // rloc to the same number clears the cached address.
  rloc(part, 4);
  EXPECT_EQ(physaddr[part], 0);
}

TEST(RecIo, ExtentAllocatedElsewhereIsFoundOnReread) {
  scratchdb db(kSchema);
  int16_t part = static_cast<int16_t>(rtnum("part"));
  addrec(part, {{1, i32(1)}});
  rloc(part, 4);  // extent 1 is not allocated
  int32_t a;
  EXPECT_EXIT(recphys(part, 4, &a), ::testing::ExitedWithCode(99), "internal system error");
  EXPECT_NE(lastrec(db).find("Status: -2\n"), std::string::npos);
  EXPECT_NE(lastrec(db).find("Notes: recphys\n"), std::string::npos);
  // Another program allocates it: the cached header is stale, recphys re-reads.
  int32_t cached = hdrcached(part).extent[1];
  EXPECT_EQ(cached, 0);
  int64_t size = fio_size(dbfd);
  int32_t block = static_cast<int32_t>((size + 511) / 512);
  ASSERT_EQ(fio_truncate(dbfd, int64_t(block) * 512 + 48), 0);
  patch(db.path("file.db"), 376 + 66 * (part - 1) + 16 + 4, i32(block));
  rloc(part, 4);
  EXPECT_EQ(recphys(part, 4, &a), 0);
  EXPECT_EQ(a, 256 * block);
  // Beyond the tenth extent there is nothing.
  rloc(part, 31);
  EXPECT_EXIT(recphys(part, 31, &a), ::testing::ExitedWithCode(99), "internal system error");
}

TEST(RecIo, HeaderCacheHandsOutTenSlotsRoundRobin) {
  std::string schema;
  for (int i = 1; i <= 12; ++i) schema += "record r" + std::to_string(i) + " 5\n  f INTEGER\n";
  scratchdb db(schema);
  ASSERT_EQ(nrec, 12);
  for (int16_t rt = 1; rt <= 10; ++rt) EXPECT_EQ(hdrget(rt), rt - 1);
  EXPECT_EQ(hdrget(3), 2);  // a cached type keeps its slot
  EXPECT_EQ(hdrget(11), 0);
  EXPECT_EQ(hdrslot[1], -1);
  EXPECT_EQ(hdrget(12), 1);
  EXPECT_EQ(hdrslot[2], -1);
  EXPECT_EQ(hdrget(1), 2);
  EXPECT_EQ(hdrslot[3], -1);
  for (int16_t rt = 1; rt <= 12; ++rt) {
    int holders = 0;
    for (int16_t t = 1; t <= 12; ++t) holders += hdrslot[t] == hdrslot[rt] && hdrslot[rt] != -1;
    EXPECT_LE(holders, 1) << rt;
  }
}

TEST(RecIo, HeaderCacheOfThreeTypesHasThreeSlots) {
  scratchdb db("record a 1\n x INTEGER\nrecord b 1\n x INTEGER\nrecord c 1\n x INTEGER\n");
  EXPECT_EQ(hdrget(1), 0);
  EXPECT_EQ(hdrget(2), 1);
  EXPECT_EQ(hdrget(3), 2);
  EXPECT_EQ(hdrget(1), 0);
  hdrslot[1] = -1;
  EXPECT_EQ(hdrget(1), 0);  // the next index wrapped round to 0
  EXPECT_EQ(hdrslot[1], 0);
}

TEST(RecIo, FreedRecordsChainThroughWordsTwoAndThree) {
  scratchdb db(kSchema);
  int16_t part = static_cast<int16_t>(rtnum("part"));
  for (int i = 1; i <= 3; ++i) addrec(part, {{1, i32(100 + i)}, {2, str("abcde", 5)}, {3, i16(7)}});
  rloc(part, 2);
  EXPECT_FALSE(isdeleted(part));
  recfree(part);
  EXPECT_TRUE(isdeleted(part));
  rloc(part, 3);
  recfree(part);
  hdrread(part);
  EXPECT_EQ(hdrcached(part).freehead, 3);
  EXPECT_EQ(hdrcached(part).nlive, 1);
  EXPECT_EQ(hdrcached(part).nextrec, 4);
  unsigned char w[16];
  rloc(part, 3);
  gett(part, 1, w, 8);
  EXPECT_EQ(getw16(w), -part);
  EXPECT_EQ(getl32(w + 2), 2);  // the previous head
  EXPECT_EQ(std::string(reinterpret_cast<char*>(w) + 8, 5), "abcde");  // kept
  EXPECT_EQ(getw16(w + 14), 7);
  rloc(part, 2);
  gett(part, 2, w, 2);
  EXPECT_EQ(getl32(w), 0);  // end of the chain
}

TEST(RecIo, RawIoReportsNothingTransferred) {
  scratchdb db(kSchema);
  unsigned char buf[8];
  int64_t words = fio_size(dbfd) / 2;
  // A short read is accepted and the rest reads as zero.
  EXPECT_EQ(dread(dbfd, static_cast<int32_t>(words - 1), buf, 4), 2);
  EXPECT_EQ(getw16(buf + 2), 0);
  EXPECT_EXIT(dread(dbfd, static_cast<int32_t>(words + 10), buf, 4), ::testing::ExitedWithCode(99),
              "internal system error");
  char note[64];
  std::snprintf(note, sizeof note, "Notes: (dread) fd: %d addr: %ld nwrds 4\n", dbfd, long(words + 10));
  EXPECT_NE(lastrec(db).find(note), std::string::npos) << lastrec(db);
  fio_failafter(FIO_WRITE, 1, false);
  EXPECT_EXIT(dwrit(dbfd, 10, buf, 2), ::testing::ExitedWithCode(99), "internal system error");
  fio_resetfaults();
  std::snprintf(note, sizeof note, "Status: -1\nErrno: 5\nNotes: (dwrit) fd:%d addr:20\n", dbfd);
  EXPECT_NE(lastrec(db).find(note), std::string::npos) << lastrec(db);
}

TEST(RecIo, LocAndRlocValidateTheRecordType) {
  scratchdb db(kSchema);
  EXPECT_EXIT(loc(0, nullptr), ::testing::ExitedWithCode(99), "internal system error");
  EXPECT_NE(lastrec(db).find("Calling function: uerror\n"), std::string::npos);
  EXPECT_NE(lastrec(db).find("Notes: loc (invalid record type number)\n"), std::string::npos);
  EXPECT_EXIT(rloc(3, 1), ::testing::ExitedWithCode(99), "internal system error");
  EXPECT_NE(lastrec(db).find("Status: -1\n"), std::string::npos) << lastrec(db);
  EXPECT_NE(lastrec(db).find("Notes: rloc\n"), std::string::npos) << lastrec(db);
  int32_t out = 5;
  rloc(1, 17);
  EXPECT_EQ(loc(1, &out), 17);
  EXPECT_EQ(out, 17);
}
// While the database lock is held, headers come from the head image: no
// read, this process's own writes seen, another program's only once the
// lock has been taken again.  Without the lock every hdrread reads.
TEST(RecIo, HeaderRereadsUnderTheLockComeFromTheHeadImage) {
  scratchdb db(kSchema);
  int16_t part = static_cast<int16_t>(rtnum("part"));
  addrec(part, {{1, i32(1)}});
  int64_t nextat = 376 + 66 * (part - 1);
  auto outside = [&](int32_t next) {
    patch(db.path("file.db"), nextat, i32(next));
  };
  outside(17);
  hdrread(part);
  EXPECT_EQ(hdrcached(part).nextrec, 17);  // unlocked: read

  dblkstmt(LK_EXCL);
  ASSERT_EQ(dblkmode(), LK_EXCL);
  hdrread(part);
  EXPECT_EQ(hdrcached(part).nextrec, 17);
  outside(18);  // cannot happen under the lock; shows that nothing is read
  fio_failafter(FIO_READ, 1, true);
  hdrread(part);
  EXPECT_EQ(hdrcached(part).nextrec, 17);
  hdrcached(part).nextrec = 13;
  hdrwrite(part);  // through dwrit: the image follows
  hdrcached(part).nextrec = 1;
  hdrread(part);
  EXPECT_EQ(hdrcached(part).nextrec, 13);
  hdrslot[part] = -1;  // a lost slot is filled from the image too
  EXPECT_EQ(hdrcached(part).nextrec, 13);
  fio_resetfaults();
  dblkstmtend();

  outside(19);
  dblkstmt(LK_SHARED);  // a lock taken again: read afresh
  hdrread(part);
  EXPECT_EQ(hdrcached(part).nextrec, 19);
  dblkstmtend();
  outside(20);
  hdrread(part);
  EXPECT_EQ(hdrcached(part).nextrec, 20);
}

// gett takes a record that lies in the read-ahead window from there, until
// a write of its own falls into the window.
TEST(RecIo, GettTakesRecordsFromTheWindowUntilItIsWritten) {
  scratchdb db(kSchema);
  int16_t part = static_cast<int16_t>(rtnum("part"));
  for (int i = 1; i <= 3; ++i) addrec(part, {{1, i32(100 + i)}, {3, i16(static_cast<int16_t>(i))}});
  bsetloc(part, 1);
  fio_failafter(FIO_READ, 1, true);
  unsigned char w[2];
  for (int32_t r = 1; r <= 3; ++r) {
    rloc(part, r);
    gett(part, 8, w, 1);
    EXPECT_EQ(getw16(w), r);
  }
  fio_resetfaults();
  rloc(part, 2);
  put(part, 8, i16(42).data(), 1);
  gett(part, 8, w, 1);
  EXPECT_EQ(getw16(w), 42);
  bgfield(3, w);  // the window itself keeps what it read
  EXPECT_EQ(getw16(w), 2);
  ubufdrop();
}
}  // namespace

namespace {
const char* kManySchema =
    "record item 60\n"
    "    id LONG key\n"
    "    qty INTEGER\n";
constexpr int32_t kItems = 60;  // more reads than a hold makes before its view

// Whether the process maps file.db (the view of the database file).
bool mapsdb(const scratchdb& db) {
  std::string maps = slurp("/proc/self/maps");
  return maps.find(db.path("file.db")) != std::string::npos;
}

// Reads every item's qty at random order (no two neighbours in a row, so
// that no read-ahead serves them) and checks it against want.
void readall(int16_t rt, int16_t w, const std::vector<int16_t>& want) {
  for (int32_t k = 0; k < kItems; ++k) {
    int32_t r = 1 + (k * 7) % kItems;  // 7 is prime to 60: each record once
    rloc(rt, r);
    unsigned char b[2];
    gett(rt, w, b, 1);
    ASSERT_EQ(getw16(b), want[r - 1]) << "record " << r;
  }
}

int16_t qtyof(int32_t r, int round) { return static_cast<int16_t>(1000 * round + r); }

struct itemsdb {
  scratchdb db{kManySchema};
  int16_t rt = static_cast<int16_t>(rtnum("item"));
  int16_t qtyw = static_cast<int16_t>(fldtab[fldnum(rt, "qty")].f_off);
  std::vector<int16_t> want;
  itemsdb() {
    for (int32_t r = 1; r <= kItems; ++r) {
      addrec(rt, {{fldnum(rt, "id"), i32(r)}, {fldnum(rt, "qty"), i16(qtyof(r, 0))}});
      want.push_back(qtyof(r, 0));
    }
  }
};

// Records read at random under a shared hold come from the view once the
// hold has read enough of them; under the exclusive lock and without a
// lock they are read from the file; closing the database gives it up.
TEST(RecView, ServesRandomReadsOfASharedHoldOnly) {
  struct {
    int mode;
    bool mapped;
  } cases[] = {{LK_NONE, false}, {LK_EXCL, false}, {LK_SHARED, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("lock mode " + std::to_string(c.mode));
    itemsdb t;
    if (c.mode != LK_NONE) dblkstmt(c.mode);
    readall(t.rt, t.qtyw, t.want);
    EXPECT_EQ(mapsdb(t.db), c.mapped);
    if (c.mode != LK_NONE) dblkstmtend();
    dbclosefd();
    EXPECT_FALSE(mapsdb(t.db));
  }
}

// In a larger file the view waits for more reads: one single-record read
// for every two parts of 64 KB (an 8 MB file: 64 reads).
TEST(RecView, ALargerFileWaitsForMoreReads) {
  itemsdb t;
  ASSERT_EQ(truncate(t.db.path("file.db").c_str(), 8 << 20), 0);
  dblkstmt(LK_SHARED);
  readall(t.rt, t.qtyw, t.want);  // 60 reads
  EXPECT_FALSE(mapsdb(t.db));
  recdrop();  // the images forgotten: the same records are read again
  readall(t.rt, t.qtyw, t.want);
  EXPECT_TRUE(mapsdb(t.db));
  dblkstmtend();
}

// Records read in record order come a window ahead at a time from the
// file, however many windows the hold reads: they make no view.
TEST(RecView, RecordsReadInOrderKeepComingFromTheFile) {
  constexpr int32_t kWide = 300;  // about 8 records a window, 40 windows
  std::string schema = "record wide 300\n    id LONG key\n    qty INTEGER\n";
  for (int i = 1; i <= 8; ++i) schema += "    pad" + std::to_string(i) + " STRING 250\n";  // 2 KB a record
  scratchdb db(schema);
  int16_t rt = static_cast<int16_t>(rtnum("wide"));
  int16_t qtyw = static_cast<int16_t>(fldtab[fldnum(rt, "qty")].f_off);
  for (int32_t r = 1; r <= kWide; ++r)
    addrec(rt, {{fldnum(rt, "id"), i32(r)}, {fldnum(rt, "qty"), i16(qtyof(r, 0))}});
  dblkstmt(LK_SHARED);
  for (int32_t r = 1; r <= kWide; ++r) {
    rloc(rt, r);
    unsigned char b[2];
    gett(rt, qtyw, b, 1);
    ASSERT_EQ(getw16(b), qtyof(r, 0)) << "record " << r;
  }
  EXPECT_FALSE(mapsdb(db));
  dblkstmtend();
}

// A later hold sees what another process changed in the file while no
// lock was held: bytes rewritten, the file grown (the view made again),
// the file cut short (a read past its end fails as a read of the file
// would, with the report of dread, instead of touching unmapped bytes).
TEST(RecView, LaterHoldsSeeTheFileAsItIsThen) {
  itemsdb t;
  dblkstmt(LK_SHARED);
  readall(t.rt, t.qtyw, t.want);
  ASSERT_TRUE(mapsdb(t.db));
  dblkstmtend();

  for (int32_t r = 1; r <= kItems; ++r) {
    rloc(t.rt, r);
    int32_t a;
    recphys(t.rt, r, &a);
    t.want[r - 1] = qtyof(r, 1);
    patch(t.db.path("file.db"), 2 * (int64_t(a) + t.qtyw - 1), i16(t.want[r - 1]));
  }
  int64_t size = fio_size(dbfd);
  ASSERT_EQ(truncate(t.db.path("file.db").c_str(), size + 8192), 0);
  dblkstmt(LK_SHARED);
  readall(t.rt, t.qtyw, t.want);
  dblkstmtend();

  // The last record's extent cut off in the middle of the record.
  rloc(t.rt, kItems);
  int32_t last;
  recphys(t.rt, kItems, &last);
  ASSERT_EQ(truncate(t.db.path("file.db").c_str(), 2 * int64_t(last) + 2), 0);
  std::vector<int16_t> most(t.want.begin(), t.want.end() - 1);
  dblkstmt(LK_SHARED);
  for (int32_t k = 0; k < kItems; ++k) {
    int32_t r = 1 + (k * 7) % kItems;
    if (r == kItems) continue;
    rloc(t.rt, r);
    unsigned char b[2];
    gett(t.rt, t.qtyw, b, 1);
    ASSERT_EQ(getw16(b), most[r - 1]) << "record " << r;
  }
  rloc(t.rt, kItems);
  unsigned char b[2];
  gett(t.rt, 1, b, 1);  // the word still in the file
  EXPECT_EQ(getw16(b), t.rt);
  EXPECT_EXIT(gett(t.rt, t.qtyw, b, 1), ::testing::ExitedWithCode(99), "An internal system error has occurred");
  EXPECT_NE(lastrec(t.db).find("Notes: (dread)"), std::string::npos) << lastrec(t.db);
  dblkstmtend();
}

// A process outside the lock protocol cuts the file short while a hold
// reads through the view: a record past the new end is reported as a
// read of the file that fell short would be (the run ends with the report
// of dread), not by a signal.
TEST(RecView, FileCutShortUnderTheViewIsAShortRead) {
  itemsdb t;
  dblkstmt(LK_SHARED);
  readall(t.rt, t.qtyw, t.want);
  ASSERT_TRUE(mapsdb(t.db));
  rloc(t.rt, kItems);
  int32_t last;
  recphys(t.rt, kItems, &last);
  int64_t page = sysconf(_SC_PAGESIZE);
  int64_t cut = (2 * int64_t(last) + page - 1) / page * page - page;  // the page under the record gone
  ASSERT_GT(cut, 0);
  ASSERT_EQ(truncate(t.db.path("file.db").c_str(), cut), 0);
  recdrop();  // the record no longer in an image: the next read is the view's
  unsigned char b[2];
  EXPECT_EXIT(gett(t.rt, t.qtyw, b, 1), ::testing::ExitedWithCode(99), "An internal system error has occurred");
  EXPECT_NE(lastrec(t.db).find("Notes: (dread)"), std::string::npos) << lastrec(t.db);
  dblkstmtend();
}

// A prefetch hint reads nothing and takes anything, in range or not,
// with a view or without.
TEST(RecView, PrefetchHintsReadNothing) {
  itemsdb t;
  struct {
    int16_t rt;
    int32_t r;
  } cases[] = {{t.rt, 1}, {t.rt, kItems}, {t.rt, kItems + 1}, {t.rt, INT32_MAX}, {t.rt, 0},
               {t.rt, -5}, {0, 1}, {static_cast<int16_t>(nrec + 1), 1}, {-1, 1}};
  for (bool shared : {false, true}) {
    if (shared) {
      dblkstmt(LK_SHARED);
      readall(t.rt, t.qtyw, t.want);
      ASSERT_TRUE(mapsdb(t.db));
    }
    fio_failafter(FIO_READ, 1, true);
    for (const auto& c : cases) {
      SCOPED_TRACE("rt " + std::to_string(c.rt) + " r " + std::to_string(c.r) + (shared ? " shared" : ""));
      recprefetch(c.rt, c.r);
    }
    EXPECT_EQ(fio_points(FIO_READ), 0);  // counted since fio_failafter
    fio_resetfaults();
    if (shared) dblkstmtend();
  }
}

// A read taken from the view is a read of the I/O interface: an injected
// read fault fails it as it fails a read of the file.
TEST(RecView, InjectedReadFaultsFailViewReads) {
  itemsdb t;
  dblkstmt(LK_SHARED);
  readall(t.rt, t.qtyw, t.want);
  ASSERT_TRUE(mapsdb(t.db));
  recdrop();  // the images forgotten: the next reads are the view's
  int64_t before = fio_points(FIO_READ);
  rloc(t.rt, 5);
  unsigned char b[2];
  gett(t.rt, t.qtyw, b, 1);
  EXPECT_EQ(getw16(b), t.want[4]);
  EXPECT_EQ(fio_points(FIO_READ), before + 1);
  recdrop();
  fio_failafter(FIO_READ, 1, true);
  rloc(t.rt, 9);
  EXPECT_EXIT(gett(t.rt, t.qtyw, b, 1), ::testing::ExitedWithCode(99), "An internal system error has occurred");
  EXPECT_NE(lastrec(t.db).find("Errno: 5\nNotes: (dread)"), std::string::npos) << lastrec(t.db);
  fio_resetfaults();
  dblkstmtend();
}
}  // namespace

namespace {
// Once a view has been made its SIGBUS handler stays, and a SIGBUS that is
// not its copy's, a fault elsewhere or one sent by a process, still ends
// the run as the disposition it replaced would (here: killed by the
// signal, or the sanitizer's report and exit).
TEST(RecView, OtherSigbusStillEndsTheRun) {
  itemsdb t;
  dblkstmt(LK_SHARED);
  readall(t.rt, t.qtyw, t.want);
  ASSERT_TRUE(mapsdb(t.db));
  auto ended = [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); };
  EXPECT_EXIT(
      {
        raise(SIGBUS);
        std::exit(0);
      },
      ended, "");
  dblkstmtend();
}
}  // namespace
