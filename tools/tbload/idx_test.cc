// TBLOAD over record types with indexes: inserted records get an entry in
// every index, an update moves the entries of the fields it changes, and a
// row refused for a duplicate key of a unique index leaves every file as
// it was.  The indexes are read back through the index engine and checked
// whole by kaldo check.
#include "tests/tbload/tbload_fixture.h"

#include "btree/btree.h"

#include <algorithm>
#include <random>

namespace {
using namespace tbtest;

const char* const SCHEMA = R"(
record part 50
    pno LONG key
    code STRING 6
    size INTEGER
    wt FLOAT
record bin 20
    bno INTEGER
    tag STRING 4
index part code unique
index part size desc, wt
record pair 10
    a INTEGER
    b INTEGER
index bin tag unique
index pair a unique
index pair b unique
)";
const std::vector<std::string> PARTF{"pno", "code", "size", "wt"};
constexpr btid IXCODE = 1, IXSIZE = 2, IXTAG = 3;

// Run a program of the build with arguments in dir; status and output.
tbrun runprog(const scratch& db, const std::string& name, const std::vector<std::string>& args) {
  const char* bin = std::getenv("KALDO_BIN");
  std::string prog = std::string(bin ? bin : KALDO_BIN_DIR) + "/" + name;
  std::vector<std::string> all{prog};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, db.path("prog.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, db.path("prog.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  tbrun r;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << prog;
  if (rc != 0) return r;
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = slurp(db.path("prog.out"));
  r.err = slurp(db.path("prog.err"));
  return r;
}

void expectclean(const scratch& db) {
  tbrun c = runprog(db, "kaldo", {"check"});
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_EQ(c.out, "kaldo check: no problems found\n");
}

// What the index holds for (values, record): -110 the entry, -109 the key
// with another record (unique index), 0 nothing.
int lookup(btid id, const std::vector<std::string>& vals, int32_t rec) {
  std::vector<const void*> refs;
  for (const std::string& v : vals) refs.push_back(v.data());
  refs.push_back(nullptr);
  EXPECT_EQ(opnbi(id), 0);
  int rc = btlookup(refs.data(), rec);
  btrelease();
  return rc;
}

std::string str(const std::string& t, size_t n) { return t + std::string(n - t.size(), ' '); }

struct indexdb : scratch {
  indexdb() : scratch(SCHEMA) {}
  ~indexdb() { btclsall(); }
  void open() {
    btclsall();
    scratch::open();
  }
  tbrun load(const char* mode, const std::string& rt, const std::vector<std::string>& f,
             const std::string& rows) {
    btclsall();
    return scratch::load(mode, rt, f, rows);
  }
  std::string files() const {
    return dbbytes() + "|" + slurp(path("bt001.idx")) + "|" + slurp(path("bt002.idx")) + "|" +
           slurp(path("bt003.idx")) + "|" + slurp(path("bt004.idx")) + "|" + slurp(path("bt005.idx"));
  }
};

TEST(TbloadIndex, InsertAddsAnEntryToEveryIndex) {
  indexdb db;
  tbrun r = db.load("-n", "part", PARTF,
                    "1|bolt|3|1.5\n2|nut|3|0.25\n3|gear|12|-2\n4|nut|5|1\n5|cam||\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "TBLOAD: 4 record(s) inserted, 1 refused\n");
  EXPECT_EQ(r.err, "TBLOAD: line 4: duplicate key in index 1\n");
  // A record type without a key: only the index keeps a duplicate out.
  r = db.load("-n", "bin", {"bno", "tag"}, "1|A\n2|B\n3|A\n");
  EXPECT_EQ(r.err, "TBLOAD: line 3: duplicate key in index 3\n");

  db.open();
  struct row { int32_t rec; const char* code; int16_t size; double wt; };
  const row rows[] = {{1, "bolt", 3, 1.5}, {2, "nut", 3, 0.25}, {3, "gear", 12, -2}, {4, "cam", 0, 0}};
  for (const row& w : rows) {
    SCOPED_TRACE(w.code);
    EXPECT_EQ(lookup(IXCODE, {str(w.code, 6)}, w.rec), BTE_PRESENT);
    EXPECT_EQ(lookup(IXSIZE, {i16(w.size), f64(w.wt)}, w.rec), BTE_PRESENT);
    EXPECT_EQ(lookup(IXCODE, {str(w.code, 6)}, 40), BTE_DUPKEY);
  }
  EXPECT_EQ(lookup(IXTAG, {str("B", 4)}, 2), BTE_PRESENT);
  expectclean(db);
}

TEST(TbloadIndex, UpdateMovesTheEntriesOfChangedFields) {
  indexdb db;
  ASSERT_EQ(db.load("-n", "part", PARTF, "1|bolt|3|1.5\n2|nut|3|0.25\n3|gear|12|-2\n").status, 0);
  // Record 1: a new code; record 2: a new weight; record 3: its own code
  // again and a new size (an unchanged unique key is no duplicate).
  tbrun r = db.load("-U", "part", {"code", "wt"}, "1|pin|1.5\n2|nut|9\n");
  EXPECT_EQ(r.status, 0) << r.err;
  r = db.load("-U", "part", {"code", "size"}, "3|gear|7\n");
  EXPECT_EQ(r.status, 0) << r.err;
  db.open();
  EXPECT_EQ(lookup(IXCODE, {str("bolt", 6)}, 1), 0);
  EXPECT_EQ(lookup(IXCODE, {str("pin", 6)}, 1), BTE_PRESENT);
  EXPECT_EQ(lookup(IXSIZE, {i16(3), f64(0.25)}, 2), 0);
  EXPECT_EQ(lookup(IXSIZE, {i16(3), f64(9)}, 2), BTE_PRESENT);
  EXPECT_EQ(lookup(IXSIZE, {i16(12), f64(-2)}, 3), 0);
  EXPECT_EQ(lookup(IXSIZE, {i16(7), f64(-2)}, 3), BTE_PRESENT);
  EXPECT_EQ(lookup(IXCODE, {str("gear", 6)}, 3), BTE_PRESENT);
  // The freed code is free for another record.
  r = db.load("-n", "part", PARTF, "4|bolt|1|1\n");
  EXPECT_EQ(r.status, 0) << r.err;
  expectclean(db);
}

TEST(TbloadIndex, RefusedRowsLeaveEveryFileUnchanged) {
  indexdb db;
  ASSERT_EQ(db.load("-n", "part", PARTF, "1|bolt|3|1.5\n2|nut|3|0.25\n").status, 0);
  ASSERT_EQ(db.load("-n", "pair", {"a", "b"}, "1|1\n2|2\n").status, 0);
  struct rcase {
    const char* rt;
    const char* mode;
    std::vector<std::string> fields;
    const char* rows;
    const char* err;
  };
  const rcase cases[] = {
      {"part", "-n", PARTF, "3|nut|1|1\n", "TBLOAD: line 1: duplicate key in index 1\n"},
      {"part", "-U", {"code"}, "1|nut\n", "TBLOAD: line 1: duplicate key in index 1\n"},
      {"part", "-U", {"size", "code"}, "2|4|bolt\n", "TBLOAD: line 1: duplicate key in index 1\n"},
      {"part", "-n", PARTF, "1|new|1|1\n", "TBLOAD: line 1: duplicate key\n"},
      // Two unique indexes: either one refuses before anything is written.
      {"pair", "-n", {"a", "b"}, "1|3\n", "TBLOAD: line 1: duplicate key in index 4\n"},
      {"pair", "-n", {"a", "b"}, "3|2\n", "TBLOAD: line 1: duplicate key in index 5\n"},
      {"pair", "-U", {"b"}, "1|2\n", "TBLOAD: line 1: duplicate key in index 5\n"},
  };
  for (const rcase& c : cases) {
    SCOPED_TRACE(c.rows);
    std::string before = db.files();
    tbrun r = db.load(c.mode, c.rt, c.fields, c.rows);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(db.files() == before);
  }
  expectclean(db);
}

// Random inserts and updates, duplicates among them: kaldo check, which
// compares every index with the keys of the live records, finds nothing,
// and the rows applied are those a model of the unique code accepts.
TEST(TbloadIndex, RandomLoadsKeepEveryIndexExact) {
  indexdb db;
  const unsigned seed = 1222;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<std::string> codes;  // per record (from 1), the model
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string rows;
    int64_t want = 0;
    std::vector<std::string> next(codes);
    auto taken = [&](const std::string& c) { return std::find(next.begin(), next.end(), c) != next.end(); };
    bool insert = round % 2 == 0;
    for (int i = 0; i < 25; ++i) {
      std::string code = "c" + std::to_string(rng() % 60);
      std::string tail = "|" + std::to_string(static_cast<int>(rng() % 7) - 3) + "|" + std::to_string(rng() % 5);
      if (insert) {
        rows += std::to_string(next.size() + 1) + "|" + code + tail + "\n";
        // A refused row takes no record: the next row reuses its number.
        if (!taken(code)) {
          next.push_back(code);
          ++want;
        }
      } else if (!next.empty()) {
        size_t r = rng() % next.size();
        rows += std::to_string(r + 1) + "|" + code + tail + "\n";
        if (next[r] == code || !taken(code)) {
          next[r] = code;
          ++want;
        }
      }
    }
    tbrun r = insert ? db.load("-n", "part", PARTF, rows)
                     : db.load("-U", "part", {"code", "size", "wt"}, rows);
    EXPECT_NE(r.out.find("TBLOAD: " + std::to_string(want) + " record(s)"), std::string::npos) << r.out << r.err;
    codes = next;
    expectclean(db);
  }
}

// A damaged index already holding an entry for the record number a new
// record takes: the row is refused and the entries it added are taken out.
TEST(TbloadIndex, AStaleEntryRefusesTheRowAndIsNotJoinedByOthers) {
  indexdb db;
  ASSERT_EQ(db.load("-n", "part", PARTF, "1|bolt|3|1.5\n").status, 0);
  db.open();
  std::string sz = i16(9), wt = f64(9);
  const void* refs[] = {sz.data(), wt.data(), nullptr};
  ASSERT_EQ(opnbi(IXSIZE), 0);
  ASSERT_EQ(addbi(refs, 2), 0);
  ASSERT_EQ(closbi(IXSIZE), 0);
  tbrun r = db.load("-n", "part", PARTF, "2|nut|9|9\n3|cam|1|1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "TBLOAD: line 1: index 2 already holds record 2\n");
  db.open();
  EXPECT_EQ(lookup(IXCODE, {str("nut", 6)}, 2), 0);
  // The next row took record 2 (nothing of the refused row was kept).
  EXPECT_EQ(lookup(IXCODE, {str("cam", 6)}, 2), BTE_PRESENT);
}

TEST(TbloadIndex, AnIndexThatCannotBeUsedEndsTheRunAtTheStart) {
  indexdb db;
  std::filesystem::remove(db.path("bt002.idx"));
  std::string before = db.dbbytes();
  tbrun r = db.load("-n", "part", PARTF, "1|bolt|3|1.5\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "TBLOAD: cannot use index 2: the index file could not be opened\n");
  EXPECT_TRUE(db.dbbytes() == before);
  // Another record type's indexes are not its concern.
  r = db.load("-n", "bin", {"bno", "tag"}, "1|A\n");
  EXPECT_EQ(r.status, 0) << r.err;
}
// A node that comes in from the file damaged ends the run as the index
// engine ends it, and the database is left as it was.
TEST(TbloadIndex, ADamagedNodeEndsTheRun) {
  indexdb db;
  ASSERT_EQ(db.load("-n", "part", PARTF, "1|bolt|3|1.5\n2|nut|4|1\n").status, 0);
  std::string bt = slurp(db.path("bt001.idx"));
  int32_t root = getl32(reinterpret_cast<const unsigned char*>(bt.data()));
  ASSERT_GT(root, 0);
  bt[static_cast<size_t>(root) * 512] = 2;  // used below the node's head
  bt[static_cast<size_t>(root) * 512 + 1] = 0;
  spit(db.path("bt001.idx"), bt);
  std::string before = db.dbbytes();
  tbrun r = db.load("-n", "part", PARTF, "3|gear|12|-2\n");
  EXPECT_EQ(r.status, 99);
  EXPECT_NE(slurp(db.path("errlog")).find("Notes: iserch"), std::string::npos);
  EXPECT_TRUE(slurp(db.path("bt001.idx")) == bt);
  EXPECT_TRUE(db.dbbytes() == before);
}
}  // namespace
