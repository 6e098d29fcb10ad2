// Handing work to the bulk loader: its argument vector, the field-list
// file, the lock handed down, the database reopened; and a real TBLOAD run
// on names full of shell metacharacters, which run nothing else.
#include "include/types.h"
#include "store/changes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "store/dblock.h"
#include "store/field.h"
#include "store/storetest.h"
#include "support/extprog.h"
#include "support/openlayer.h"

using namespace storetest;

namespace {
const char* kSchema =
    "record part 10\n"
    "    pno INTEGER key\n"
    "    pname STRING 6\n"
    "    combined pk pno pname\n"
    "    qty LONG\n";

TEST(Tbload, ArgumentVector) {
  using v = std::vector<std::string>;
  struct {
    int kind;
    char sep;
    v want;
  } cases[] = {
      {TB_KINDINS, '|', {"TBLOAD", "-n", "db", "part", "in; rm -rf x", "fl", "SQL: insert into part from in; rm -rf x"}},
      {TB_KINDUPD, '|', {"TBLOAD", "-U", "db", "part", "in; rm -rf x", "fl", "SQL: update part"}},
      {TB_KINDINS, ';', {"TBLOAD", "-n", "-s;", "db", "part", "in; rm -rf x", "fl", "SQL: insert into part from in; rm -rf x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sep);
    EXPECT_EQ(tbargv(c.kind, c.sep, "db", "part", "in; rm -rf x", "fl"), c.want);
  }
}

// What the loader was given, seen from inside the run.
struct seen {
  std::vector<std::string> argv;
  std::string list;     // the field-list file's contents
  bool dbclosed = false;
  int lockfd = -1;      // the descriptor named in the environment
  bool inherits = false;  // it is not closed on exec
  int lockmode = LK_NONE;
};
seen last;
int fakespawn(char* const argv[]) {
  last = seen{};
  for (int i = 0; argv[i]; ++i) last.argv.push_back(argv[i]);
  last.list = slurp(last.argv[last.argv.size() - 2]);
  last.dbclosed = dbfd == 0;
  const char* e = getenv(LOCKFDENV);
  if (e) {
    last.lockfd = atoi(e);
    last.inherits = (fcntl(last.lockfd, F_GETFD) & FD_CLOEXEC) == 0;
  }
  last.lockmode = dblkmode();
  return 0;
}

TEST(Tbload, FieldListAndTheRunAroundTheLoader) {
  scratchdb db(kSchema);
  setenv("KALDOTMP", db.dir.c_str(), 1);
  int16_t part = static_cast<int16_t>(rtnum("part"));
  int16_t pno = static_cast<int16_t>(fldnum(part, "pno")), qty = static_cast<int16_t>(fldnum(part, "qty"));
  tbspawn = fakespawn;
  struct {
    const char* what;
    std::vector<int16_t> flds;
    int kind;
    char sep;
    const char* list;
  } cases[] = {
      {"every field, combined ones left out", {}, TB_KINDINS, '|', "pno|pname|qty|\n"},
      {"column list in its order", {qty, pno}, TB_KINDINS, ';', "qty;pno;\n"},
      {"set list", {qty}, TB_KINDUPD, '|', "qty|\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tbloadrun(part, "rows", c.flds, c.kind, c.sep), 0);
    ASSERT_GE(last.argv.size(), 7u);
    EXPECT_EQ(last.list, c.list);
    EXPECT_EQ(last.argv[1], c.kind == TB_KINDUPD ? "-U" : "-n");
    EXPECT_EQ(last.argv[last.argv.size() - 5], "file.db");
    EXPECT_TRUE(last.dbclosed);
    // The exclusive lock is held and handed down.
    EXPECT_EQ(last.lockmode, LK_EXCL);
    EXPECT_EQ(last.lockfd, dblkfd());
    EXPECT_TRUE(last.inherits);
    // Afterwards: the list removed, the database open again, the lock's
    // descriptor private again and released, the setting gone.
    EXPECT_FALSE(std::filesystem::exists(last.argv[last.argv.size() - 2]));
    EXPECT_GT(dbfd, 0);
    EXPECT_EQ(getenv(LOCKFDENV), nullptr);
    EXPECT_NE(fcntl(dblkfd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(dblkmode(), LK_NONE);
  }
  // DBNAME names the database handed over.
  std::filesystem::copy_file(db.path("file.db"), db.path("other.db"));
  dbreset();
  setenv("DBNAME", "other.db", 1);
  EXPECT_EQ(tbloadrun(part, "rows", {}, TB_KINDINS, '|'), 0);
  EXPECT_EQ(last.argv[2], "other.db");
  unsetenv("DBNAME");
  tbspawn = spawnw;
}

// The real loader, given a record file and a data file whose names would
// run commands if a command interpreter ever saw them.
TEST(Tbload, ShellMetacharactersRunNothingElse) {
  scratchdb db(kSchema);
  setenv("KALDOTMP", db.dir.c_str(), 1);
  int16_t part = static_cast<int16_t>(rtnum("part"));
  const std::string data = "rows $(touch pwned1); touch pwned2 `touch pwned3` | touch pwned4 '\"";
  {
    std::ofstream out(db.path(data));
    out << "1|bolt|10|\n2|nut|20|\n";
  }
  tbspawn = spawnw;
  EXPECT_EQ(tbloadrun(part, data.c_str(), {}, TB_KINDINS, '|'), 0);
  for (const char* p : {"pwned1", "pwned2", "pwned3", "pwned4"}) EXPECT_FALSE(std::filesystem::exists(db.path(p))) << p;
  // Another separator reaches the loader as its argument and in the list.
  { std::ofstream(db.path("semi")) << "3;gear;30;\n"; }
  EXPECT_EQ(tbloadrun(part, "semi", {}, TB_KINDINS, ';'), 0);
  EXPECT_EQ(access(part, i16(3).data()), 0);
  // The loader did its work, and the reopened database sees it.
  EXPECT_EQ(access(part, i16(2).data()), 0);
  char name[7] = {};
  gfield(static_cast<int16_t>(fldnum(part, "pname")), name);
  EXPECT_EQ(std::string(name, 6), "nut   ");
  hdrread(part);
  EXPECT_EQ(hdrcached(part).nlive, 3);
}
}  // namespace
