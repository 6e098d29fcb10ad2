// kaldo conf and kaldo log end to end: the configuration written and shown,
// a log printed one record a line with its damage flagged, and the records
// TBLOAD writes for a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/le.h"
#include "store/changes.h"
#include "tests/support/files.h"
#include "tests/support/progs.h"
#include "tools/kaldo/mkdb.h"

namespace {
using e2e::slurp;

// A log record with a fixed time, its check value right unless spoilt.
std::string rec(int32_t group, int32_t kind, int32_t endf, int32_t rt, int32_t r,
                const std::string& text = "", bool spoil = false) {
  std::string b(TXHEAD, '\0');
  if (kind == TXK_MESSAGE) b += text + '\0';
  if (b.size() % 2) b += '\0';
  putl32(&b[0], 4242);
  putl32(&b[4], group);
  putl32(&b[8], static_cast<int32_t>(b.size()));
  putl32(&b[16], kind);
  putl32(&b[20], endf);
  b.replace(28, 8, "ops     ");
  putl32(&b[36], 86400 + 3661);
  putl32(&b[48], rt);
  putl32(&b[52], r);
  int32_t c = txcheck(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()));
  putl32(&b[12], spoil ? c ^ 1 : c);
  return b;
}

TEST(KaldoConf, WritesAndShowsTheConfiguration) {
  e2e::casedir d("kaldo-txtools-");
  e2e::run r = d.prog({"kaldo", "conf", "--on", "--file", "txlog", "--errdev", "errdev", "--capacity", "10"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "state: on (1)\nkind: file (0)\nlog: txlog\nerror device: errdev\n"
            "capacity: 10 blocks\nwritten: 0 bytes\nwarned: 100% no 90% no 80% no 50% no\n");
  std::string c = slurp(d.indb("kaldo.conf"));
  ASSERT_EQ(c.size(), size_t(TXCONFSIZE));
  EXPECT_EQ(getw16(&c[TXC_STATE]), 1);
  EXPECT_EQ(std::string(&c[TXC_LOGNAME]), "txlog");
  EXPECT_EQ(std::string(&c[TXC_ERRDEV]), "errdev");
  EXPECT_EQ(getl32(&c[TXC_CAPACITY]), 10);
  EXPECT_TRUE(std::filesystem::exists(d.indb("txlog")));  // ready to be appended to
  // Changing one setting keeps the others; a warning given is cleared by --reset.
  putw16(&c[TXC_WARNED + 6], 1);
  putl32(&c[TXC_LOGPOS], 99);
  std::ofstream(d.indb("kaldo.conf"), std::ios::binary) << c;
  r = d.prog({"kaldo", "conf", "--off"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("state: off (0)\n"), std::string::npos);
  EXPECT_NE(r.out.find("capacity: 10 blocks\n"), std::string::npos);
  EXPECT_NE(r.out.find("50% yes"), std::string::npos);
  r = d.prog({"kaldo", "conf", "--reset", "--device", "/dev/null"});
  EXPECT_EQ(r.out, "state: off (0)\nkind: device (1)\nlog: /dev/null\nerror device: errdev\n"
                   "capacity: 10 blocks\nwritten: 0 bytes\nwarned: 100% no 90% no 80% no 50% no\n");
  struct {
    std::vector<std::string> args;
    int status;
  } bad[] = {
      {{"kaldo", "conf", "--capacity", "0"}, 2},
      {{"kaldo", "conf", "--frobnicate"}, 2},
      {{"kaldo", "conf", "--file", std::string(41, 'x')}, 1},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.args.back());
    EXPECT_EQ(d.prog(b.args).status, b.status);
  }
}

TEST(KaldoLog, PrintsOneRecordALine) {
  e2e::casedir d("kaldo-txtools-");
  std::string log = rec(0, TXK_BEGIN, 0, 0, 0) + rec(0, TXK_MESSAGE, 0, 0, 0, "SQL: delete \"x\"\t") +
                    rec(0, TXK_DELETED, 0, 2, 17) + rec(0, TXK_END, -1, 0, 0) +
                    rec(1, TXK_BEGIN, 0, 0, 0) + rec(1, TXK_INSERTED, 0, 1, 5) +
                    rec(1, TXK_UPDATED, 0, 1, 6) + rec(1, TXK_END, 0, 0, 0);
  std::ofstream(d.indb("txlog"), std::ios::binary) << log;
  e2e::run r = d.prog({"kaldo", "log", "txlog"});
  EXPECT_EQ(r.status, 0) << r.err;
  const char* h = " 1970-01-02 01:01:01 pid 4242 group ";
  EXPECT_EQ(r.out, std::string("0:") + h + "0 user ops      begin\n" +
                       "56:" + h + "0 user ops      message \"SQL: delete \\\"x\\\"\\x09\"\n" +
                       "130:" + h + "0 user ops      deleted record 17 of type 2\n" +
                       "186:" + h + "0 user ops      end (forced)\n" +
                       "242:" + h + "1 user ops      begin\n" +
                       "298:" + h + "1 user ops      inserted record 5 of type 1\n" +
                       "354:" + h + "1 user ops      updated record 6 of type 1\n" +
                       "410:" + h + "1 user ops      end\n");
  // Damage: a wrong check value is flagged, a torn tail ends the listing.
  std::ofstream(d.indb("bad"), std::ios::binary) << rec(0, TXK_BEGIN, 0, 0, 0, "", true) + std::string(20, '\0');
  r = d.prog({"kaldo", "log", "bad"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string("0:") + h + "0 user ops      begin [check value wrong]\n" +
                       "56: damaged record (length -1); the rest is not shown\n");
  EXPECT_EQ(d.prog({"kaldo", "log", "missing"}).status, 1);
  // A stream of the tape pipe: a length word before each record.
  std::string b = rec(0, TXK_BEGIN, 0, 0, 0), e = rec(0, TXK_END, 0, 0, 0);
  std::string w(2, '\0');
  putw16(&w[0], 56);
  std::ofstream(d.indb("tape"), std::ios::binary) << w + b + w + e;
  r = d.prog({"kaldo", "log", "--pipe", "tape"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("2:") + h + "0 user ops      begin\n" + "60:" + h + "0 user ops      end\n");
  EXPECT_EQ(d.prog({"kaldo", "log", "--pipe"}).status, 2);
}

// TBLOAD logs its run when logging is on: the group, the log text, one
// record per row; kaldo log finds the log through kaldo.conf.
TEST(KaldoLog, TheLoadersRecords) {
  e2e::casedir d("kaldo-txtools-");
  mkdbopt opt;
  opt.dir = d.db;
  std::string msg;
  ASSERT_EQ(mkdbtext("record part 10\n    pno INTEGER key\n", "schema", opt, msg), MK_OK) << msg;
  ASSERT_EQ(d.prog({"kaldo", "conf", "--on", "--file", "txlog", "--errdev", "errdev"}).status, 0);
  e2e::spit(d.indb("rows"), "1|\n2|\n");
  e2e::spit(d.indb("list"), "pno|\n");
  d.settings = {"UUID=loader"};
  e2e::run r = d.prog({"TBLOAD", "-n", "file.db", "part", "rows", "list", "by", "hand"});
  d.settings.clear();
  EXPECT_EQ(r.status, 0) << r.err;
  r = d.prog({"kaldo", "log"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find(" group ")));
  std::vector<std::string> want{
      " group 0 user loader   begin",
      " group 0 user loader   message \"by hand\"",
      " group 0 user loader   inserted record 1 of type 1",
      " group 0 user loader   inserted record 2 of type 1",
      " group 0 user loader   end",
  };
  EXPECT_EQ(lines, want);
  // The logged change marked the database.
  std::string db = slurp(d.indb("file.db"));
  EXPECT_NE(getw16(db.data()) & 0x8000, 0);
}
}  // namespace
