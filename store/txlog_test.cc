// The transaction log: the records of a delete statement byte for byte,
// groups forced to end and missing, the fill warnings of a log of 10 blocks,
// the report shown once per run, the device and pipe kinds, and failures.
#include "store/changes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "store/storetest.h"

using namespace storetest;

namespace {
// Drives the transaction log in-process against scratch databases holding this one record type,
// and compares the bytes left in the log, the error device and kaldo.conf with expected ones. conf
// lays out a configuration image and logdb supplies fresh files and a reset run state; the tests
// then call txbegin, txnote and txend and read back the files and the text of txreport. The run
// state is global to the process, so without the reset one test would change the results of the
// next.
const char* kSchema =
    "record part 10\n"
    "    pno INTEGER key\n"
    "    pname STRING 6\n";

// kaldo.conf as the test wants it.
std::string conf(int16_t state, int16_t kind, const std::string& logname,
                 const std::string& errdev, int32_t capacity, int32_t logpos = 0) {
  // Names overwrite zero bytes in place, so the zeros behind them end the string and the image
  // keeps its size. With values at 6, 47 and 130, a log name must stay under 41 bytes and an error
  // device path under 83.
  std::string c(TXCONFSIZE, '\0');
  putw16(&c[0], state);
  putw16(&c[2], kind);
  c.replace(6, logname.size(), logname);
  c.replace(47, errdev.size(), errdev);
  putl32(&c[130], capacity);
  putl32(&c[134], logpos);
  return c;
}

void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// One record as the log should hold it, built field by field.
std::string record(int32_t group, int32_t kind, int32_t endf, int32_t time, int32_t rt,
                   int32_t rec, const std::string& text, const std::string& user) {
  std::string r(TXHEAD, '\0');
  // The closing zero counts in the length and an odd total is padded: 11 characters give 56 + 12 =
  // 68, while 10 give 67 and then 68.
  if (!text.empty()) r += text + '\0';
  if (r.size() % 2) r += '\0';
  putl32(&r[0], static_cast<int32_t>(getpid()));
  putl32(&r[4], group);
  putl32(&r[8], static_cast<int32_t>(r.size()));
  putl32(&r[16], kind);
  putl32(&r[20], endf);
  // The user must be exactly 8 characters, or the record would change size after its length was
  // stored and the later fields would shift.
  r.replace(28, 8, user);
  putl32(&r[36], time);
  putl32(&r[48], rt);
  putl32(&r[52], rec);
  // The check is computed last, while bytes 12 to 15 are still zero, so it covers the other fields
  // and the text.
  int16_t x = 0;
  for (char c : r) x = static_cast<int16_t>(x ^ static_cast<int16_t>(static_cast<signed char>(c)));
  putl32(&r[12], x);
  return r;
}

struct logdb : scratchdb {
  int16_t part;
  explicit logdb(const std::string& cf = "") : scratchdb(kSchema) {
    txreset();
    part = static_cast<int16_t>(rtnum("part"));
    if (!cf.empty()) spit(path("kaldo.conf"), cf);
    // The log has to exist beforehand: opening a missing one is reported as a failure.
    spit(path("txlog"), "");
    unsetenv("UUID");
  }
  ~logdb() { txreset(); }
  std::string log() { return slurp(path("txlog")); }
  std::string errdev() { return slurp(path("errdev")); }
  std::string config() { return slurp(path("kaldo.conf")); }
  std::string on(int32_t capacity = 100) {
    return conf(1, TXK_FILE, "txlog", path("errdev"), capacity);
  }
};

// Calling this changes the run state: a message once shown is remembered, so the same code gives
// an empty string the next time.
std::string report() {
  ::testing::internal::CaptureStdout();
  txreport();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST(Txlog, OffWithoutAnEnabledConfiguration) {
  // Here -2 stands for no kaldo.conf at all; 0 and 2 write one whose state is not the enabling 1.
  for (int state : {-2, 0, 2}) {
    SCOPED_TRACE(state);
    logdb db(state == -2 ? "" : conf(static_cast<int16_t>(state), TXK_FILE, "txlog", "", 100));
    EXPECT_EQ(txactive(), 1);
    EXPECT_EQ(txbegin(), -1);
    EXPECT_EQ(txnote("x"), -1);
    EXPECT_EQ(txend(), -1);
    EXPECT_EQ(report(), "");
    EXPECT_EQ(db.log(), "");
  }
  // Once off, the run stays off even when the file turns up.
  logdb db("");
  EXPECT_EQ(txactive(), 1);
  spit(db.path("kaldo.conf"), db.on());
  EXPECT_EQ(txactive(), 1);
}

TEST(Txlog, TheRecordsOfADeleteStatementByteForByte) {
  logdb db;
  // Written only now because on() needs the scratch directory's path for the error device.
  spit(db.path("kaldo.conf"), db.on());
  // Longer than the 8-byte user field, so the records carry just "operator".
  setenv("UUID", "operator-one", 1);
  int32_t r = addrec(db.part, {{1, i16(7)}, {2, str("bolt", 6)}});
  int32_t t0 = static_cast<int32_t>(std::time(nullptr));
  EXPECT_EQ(txbegin(), 0);
  EXPECT_EQ(txnote("SQL: delete"), 0);
  rloc(db.part, r);
  EXPECT_EQ(recdelete(db.part), DEL_DONE);
  EXPECT_EQ(txend(), 0);
  int32_t t1 = static_cast<int32_t>(std::time(nullptr));
  EXPECT_EQ(report(), "");
  std::string got = db.log();
  // The records start at 0, 56, 124 and 180; only the message, with its 11 characters and closing
  // zero, is longer than a bare header.
  ASSERT_EQ(got.size(), 56u + 68u + 56u + 56u);
  // Every record carries its own time; they lie within the run.
  int32_t times[4] = {getl32(&got[36]), getl32(&got[56 + 36]), getl32(&got[124 + 36]),
                      getl32(&got[180 + 36])};
  for (int32_t t : times) EXPECT_TRUE(t >= t0 && t <= t1) << t;
  std::string want = record(0, TXK_BEGIN, 0, times[0], 0, 0, "", "operator") +
                     record(0, TXK_MESSAGE, 0, times[1], 0, 0, "SQL: delete", "operator") +
                     record(0, TXK_DELETED, 0, times[2], db.part, r, "", "operator") +
                     record(0, TXK_END, 0, times[3], 0, 0, "", "operator");
  EXPECT_EQ(got, want);
  // The first logged change marks the database.
  std::string file = slurp(db.path("file.db"));
  EXPECT_NE(getw16(file.data()) & 0x8000, 0);
}

TEST(Txlog, GroupsForcedToEndAndMissing) {
  logdb db;
  spit(db.path("kaldo.conf"), db.on());
  EXPECT_EQ(txend(), -2);
  EXPECT_EQ(txnote("x"), -2);
  EXPECT_EQ(report(), "There is no logical transaction group current\n");
  EXPECT_EQ(txend(), -2);
  EXPECT_EQ(report(), "");  // once per run
  EXPECT_EQ(db.log(), "");
  EXPECT_EQ(txbegin(), 0);
  // The open group gets an end record with flag -1 before the number goes up, so that record still
  // says group 0 and the new begin says 1. The -2 is only a notice: the new group is current, and
  // the txend below succeeds.
  EXPECT_EQ(txbegin(), -2);
  EXPECT_EQ(report(), "A logical transaction group was forced to end\n");
  EXPECT_EQ(txend(), 0);
  std::string got = db.log();
  ASSERT_EQ(got.size(), 4u * 56u);
  struct { int32_t group, kind, endf; } want[] = {
      {0, TXK_BEGIN, 0}, {0, TXK_END, -1}, {1, TXK_BEGIN, 0}, {1, TXK_END, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const char* p = got.data() + 56 * i;
    EXPECT_EQ(getl32(p + 4), want[i].group);
    EXPECT_EQ(getl32(p + 16), want[i].kind);
    EXPECT_EQ(getl32(p + 20), want[i].endf);
    EXPECT_EQ(std::string(p + 28, 8), "????????");
  }
  // A message of 10 characters: 56 + 11, rounded up to 68.
  EXPECT_EQ(txbegin(), 0);
  EXPECT_EQ(txnote("0123456789"), 0);
  got = db.log();
  ASSERT_EQ(got.size(), 5u * 56u + 68u);
  EXPECT_EQ(getl32(&got[5 * 56 + 8]), 68);
  EXPECT_EQ(got.substr(5 * 56 + 56), std::string("0123456789\0\0", 12));
}

// Capacity is 10 blocks of 512 bytes, so 8 blocks already in the log mean 80 percent. Levels count
// downwards as the log fills: 4 is 50 percent, 1 is full.
TEST(Txlog, WarningsAtFiftyEightyNinetyAndFull) {
  struct {
    int blocks, level;
    const char* device;
    const char* shown;
    bool written;
  } cases[] = {
      {4, 0, "", "", true},
      {5, 4, "Transaction log is 50 percent full\n\r", "The transaction log is now 50% full.\n", true},
      {8, 3, "Transaction log is 80 percent full\n\r", "The transaction log is now 80% full.\n", true},
      {9, 2, "Transaction log is 90 percent full\n\r", "The transaction log is now 90% full.\n", true},
      {10, 1, "Transaction log is 100 percent full (Transaction logging is off)\n\r",
       "The transaction log is now 100% full.\nNo further transactions will be logged\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocks);
    logdb db;
    spit(db.path("kaldo.conf"), db.on(10));
    spit(db.path("txlog"), std::string(512 * c.blocks, 'x'));
    // Even on a full log txbegin returns 0: the record is dropped without setting a failure
    // status.
    EXPECT_EQ(txbegin(), 0);
    EXPECT_EQ(db.log().size(), 512u * c.blocks + (c.written ? 56u : 0u));
    EXPECT_EQ(db.errdev(), c.device);
    EXPECT_EQ(report(), c.shown);
    std::string cf = db.config();
    ASSERT_EQ(cf.size(), size_t(TXCONFSIZE));
    // Only the level reached is flagged, not the lower ones it passed: at 80 percent, level 3 sets
    // the word at 142 and the one for 50 percent stays 0.
    for (int l = 1; l <= 4; ++l) EXPECT_EQ(getw16(&cf[138 + 2 * (l - 1)]), l == c.level ? 1 : 0) << l;
    EXPECT_EQ(getw16(&cf[0]), c.level == 1 ? -1 : 1);
    // Given once: the flag in the file holds it back in this and later runs.
    if (c.level != 0) {
      txend();
      EXPECT_EQ(db.errdev(), c.device);
      EXPECT_EQ(report(), "");
    }
    if (c.level == 1) {
      EXPECT_EQ(txbegin(), -1);  // logging is off now
    }
  }
}

TEST(Txlog, DeviceAndPipeKindsKeepTheirPosition) {
  {
    logdb db;
    spit(db.path("dev"), std::string(100, '\0'));
    // Writing starts at the stored position 20, not at the end of the 100-byte file: records land
    // at 20 and 76, and the file grows to 132.
    spit(db.path("kaldo.conf"), conf(1, TXK_DEVICE, db.path("dev"), db.path("errdev"), 100, 20));
    EXPECT_EQ(txbegin(), 0);
    EXPECT_EQ(txend(), 0);
    std::string dev = slurp(db.path("dev"));
    EXPECT_EQ(dev.size(), 132u);
    EXPECT_EQ(getl32(&dev[20 + 16]), TXK_BEGIN);
    EXPECT_EQ(getl32(&dev[76 + 16]), TXK_END);
    EXPECT_EQ(getl32(&db.config()[134]), 20 + 112);
  }
  {
    logdb db;
    ASSERT_EQ(mkfifo(db.path("tape.pipe").c_str(), 0600), 0);
    spit(db.path("kaldo.conf"), conf(1, TXK_PIPE, "", db.path("errdev"), 100));
    // Without a reader the open fails at once (no hang) and the record is lost.
    EXPECT_EQ(txbegin(), -3);
    char want[160];
    std::snprintf(want, sizeof want,
                  "Unable to open transaction device (pid = %ld)\n\r"
                  "Unable to write transaction (pid = %ld)\n\r",
                  static_cast<long>(getpid()), static_cast<long>(getpid()));
    EXPECT_EQ(db.errdev(), want);
    EXPECT_EQ(report(), "Unable to write to transaction log\n");
    // Non-blocking, since a plain open for reading would wait for a writer that this same thread
    // has yet to start.
    int rd = open(db.path("tape.pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    EXPECT_EQ(txbegin(), 0);
    unsigned char buf[200];
    // On a pipe a 2-byte length precedes the 56-byte record. No forced end comes first, because
    // the failed begin cleared the current group.
    ASSERT_EQ(read(rd, buf, sizeof buf), 58);
    EXPECT_EQ(getw16(buf), 56);
    EXPECT_EQ(getl32(buf + 2 + 16), TXK_BEGIN);
    close(rd);
    // The position counts the lost record as well as the written one, 2 * 56, and leaves out the
    // length prefix.
    EXPECT_EQ(getl32(&db.config()[134]), 112);
  }
}

TEST(Txlog, AFailedWriteIsReportedOnTheDevice) {
  logdb db;
  spit(db.path("kaldo.conf"), db.on());
  fio_failafter(FIO_WRITE, 1, false);
  EXPECT_EQ(txbegin(), -3);
  fio_resetfaults();
  char want[64];
  std::snprintf(want, sizeof want, "Unable to write transaction (pid = %ld)\n\r", static_cast<long>(getpid()));
  // One line only, unlike the pipe without a reader: the log opened and just the write failed.
  EXPECT_EQ(db.errdev(), want);
  EXPECT_EQ(report(), "Unable to write to transaction log\n");
  EXPECT_EQ(txend(), -2);  // the failed begin left no group current
}

TEST(Txlog, CheckValueSignExtendsEachByte) {
  unsigned char rec[TXRECMAX] = {};
  rec[0] = 0x80;  // -128 -> 0xFF80
  rec[1] = 0x01;
  // 0xFF80 xor 0x0001 is 0xFF81; with zero extension it would be 0x0081. The zero bytes of the
  // rest change nothing.
  EXPECT_EQ(txcheck(rec, 56), static_cast<int16_t>(0xFF81));
  rec[TXR_CHECK] = 0x55;  // the check field itself counts as 0
  EXPECT_EQ(txcheck(rec, 56), static_cast<int16_t>(0xFF81));
}
}  // namespace
