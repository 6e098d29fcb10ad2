// kaldo check end to end: a database made by kaldo's creator and loaded by
// TBLOAD (one record deleted the way delete leaves it) is clean; each
// damage of a table, made at its byte offset in a fresh copy, is reported
// by its own line and exit status 1.
#include "tests/tbload/tbload_fixture.h"

#include <functional>
#include <random>

namespace {
using namespace tbtest;
using storetest::patch;
namespace fs = std::filesystem;

const char* const SCHEMA = R"(
record dept 10
    dno INTEGER key
    dname STRING 8
record emp 20
    eno LONG key
    ename STRING 8
    dno INTEGER link dept
index emp ename
index emp dno, eno unique
)";

// Byte offsets of what the damages change, found through the record store.
struct layout {
  int64_t rec[3][8] = {};       // [rt][r]: byte offset of record r
  int64_t hdr[3] = {};          // record-type header
  int64_t memoff = 0;           // member area, bytes into an emp record
  int64_t htlstrt = 0;          // hash slot 0
  int32_t hslots = 0;
};

int64_t i64at(const std::string& b, int64_t off) { return getl32(b.data() + off); }

tbrun kcheck(const std::string& dir) { return e2e::runprog({"kaldo", "check"}, e2e::dbdiropts(dir)); }

// The hash slot holding record r of rt, -1 when none.
int64_t slotof(const std::string& db, const layout& L, int16_t rt, int32_t r) {
  for (int64_t s = 0; s < L.hslots; ++s) {
    int64_t off = L.htlstrt + 6 * s;
    if (static_cast<unsigned char>(db[off]) == rt && getl32(db.data() + off + 2) == r) return s;
  }
  return -1;
}

class checkdb : public ::testing::Test {
 public:
  static inline scratch* db = nullptr;
  static inline layout L;
  std::string work;

  static void SetUpTestSuite() {
    db = new scratch(SCHEMA);
    ASSERT_EQ(db->load("-n", "dept", {"dno", "dname"}, "10|Sales\n20|Lab\n30|Ops\n").status, 0);
    ASSERT_EQ(db->load("-n", "emp", {"eno", "ename", "dno"}, "1|ann|10\n2|bob|10\n3|cy|10\n4|di|20\n").status, 0);
    db->open();
    for (int16_t rt = 1; rt <= 2; ++rt) {
      L.hdr[rt] = RTHDROFF + RTHDRSIZE * (rt - 1);
      for (int32_t r = 1; r <= 4; ++r) {
        int32_t a = 0;
        if (r <= (rt == 1 ? 3 : 4)) recphys(rt, r, &a);
        rloc(rt, 0);
        L.rec[rt][r] = 2 * int64_t(a);
      }
    }
    L.memoff = 2 * (lnktab[1].l_memoff - 1);
    L.htlstrt = 2 * int64_t(HTLSTRT);
    L.hslots = hslots;
    dbreset();
    // Dept 30 deleted as delete leaves it: off the hash table, on the
    // free chain, one fewer live.
    std::string b = db->dbbytes();
    int64_t s = slotof(b, L, 1, 3);
    ASSERT_GE(s, 0);
    std::string freed = i16(1) + i32(-1);  // record type 1, check byte 0
    patch(db->path("file.db"), L.htlstrt + 6 * s, freed);
    patch(db->path("file.db"), L.rec[1][3], i16(-1) + i32(0));
    patch(db->path("file.db"), L.hdr[1] + 4, i32(2));    // nlive
    patch(db->path("file.db"), L.hdr[1] + 12, i32(3));   // freehead
  }
  static void TearDownTestSuite() {
    delete db;
    db = nullptr;
  }

  void SetUp() override {
    work = e2e::newtempdir("kaldo-check-");
    ASSERT_NE(work, "");
    ASSERT_EQ(e2e::copyfiles(db->dir, work, {"file.db", "field.idx", "bt001.idx", "bt002.idx", "errlog"}), "");
  }
  void TearDown() override { e2e::removetree(work); }
  std::string file(const char* f) const { return work + "/" + f; }
};

TEST_F(checkdb, ALoadedDatabaseWithADeletedRecordIsClean) {
  tbrun r = kcheck(work);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "kaldo check: no problems found\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(checkdb, AJournalLeftBesideTheDatabaseIsReportedNotChecked) {
  std::ofstream(file("file.db-journal")) << "cut short";
  tbrun r = kcheck(work);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "journal " + file("file.db-journal") +
                       " is present: a change was cut short (kaldo recover rolls it back)\n");
}

// Remove the entry at position k of index id's root (a leaf here).
int32_t dropentry(const std::string& path, int k) {
  std::string ix = slurp(path);
  int64_t root = i64at(ix, 0) * 512;
  std::string node = ix.substr(static_cast<size_t>(root), 512);
  int used = static_cast<uint16_t>(getw16(node.data()));
  int pos = 6;
  for (int i = 0; i < k; ++i) pos += 10 + ((static_cast<unsigned char>(node[pos + 8]) + 3) & ~3);
  int size = 10 + ((static_cast<unsigned char>(node[pos + 8]) + 3) & ~3);
  int32_t rec = getl32(node.data() + pos + 4);
  node.erase(static_cast<size_t>(pos), static_cast<size_t>(size));
  node.resize(512, '\0');
  std::string u(2, '\0');
  putw16(u.data(), static_cast<int16_t>(used - size));
  node.replace(0, 2, u);
  patch(path, root, node);
  return rec;
}

TEST_F(checkdb, EveryDamageIsReportedByItsLine) {
  struct dcase {
    const char* what;
    // Makes the damage, returns the lines expected among the report.
    std::function<std::string(checkdb&)> damage;
  };
  const dcase cases[] = {
      {"an entry removed from a node",
       [](checkdb& t) {
         int32_t rec = dropentry(t.file("bt001.idx"), 1);
         return "index 1: record " + std::to_string(rec) + " of record type emp has no entry";
       }},
      {"a broken chain link",
       [](checkdb& t) {
         patch(t.file("file.db"), L.rec[2][2] + L.memoff, i32(0));  // bob's next: was cy
         return std::string(
             "record type dept, record 1: link 1: last member is 3 but the chain ends at 2\n"
             "record type dept, record 1: link 1: member count is 3 but the chain holds 2\n"
             "record type emp, record 3: link 1: names owner 1 but is not in its chain");
       }},
      {"a wrong nlive",
       [](checkdb& t) {
         patch(t.file("file.db"), L.hdr[2] + 4, i32(3));
         return std::string("record type emp: nlive is 3 but 4 records are live");
       }},
      {"a hash slot naming a deleted record",
       [](checkdb& t) {
         std::string b = slurp(t.file("file.db"));
         int64_t s = -1;
         for (int64_t i = 0; i < L.hslots && s < 0; ++i)
           if (getl32(b.data() + L.htlstrt + 6 * i + 2) == -1) s = i;
         patch(t.file("file.db"), L.htlstrt + 6 * s, i16(1) + i32(3));
         return "hash slot " + std::to_string(s) +
                ": names record 3 of record type dept, which is not a live record";
       }},
      {"a live record without its hash slot",
       [](checkdb& t) {
         std::string b = slurp(t.file("file.db"));
         int64_t s = slotof(b, L, 2, 4);
         patch(t.file("file.db"), L.htlstrt + 6 * s, i16(2) + i32(-1));
         return std::string("record type emp, record 4: has no hash slot");
       }},
      {"a cycle in the free chain",
       [](checkdb& t) {
         patch(t.file("file.db"), L.rec[1][3] + 2, i32(3));
         return std::string("record type dept: free chain: deleted record 3 cycles back to record 3");
       }},
      {"a deleted record off the free chain",
       [](checkdb& t) {
         patch(t.file("file.db"), L.hdr[1] + 12, i32(0));
         return std::string("record type dept, record 3: deleted but not on the free chain");
       }},
      {"a node whose used runs past its block",
       [](checkdb& t) {
         std::string ix = slurp(t.file("bt002.idx"));
         int32_t root = getl32(ix.data());
         patch(t.file("bt002.idx"), int64_t(root) * 512, i16(600));
         return "index 2, node " + std::to_string(root) + ": used outside 6 ... 512";
       }},
      {"a unique index holding a key twice",
       [](checkdb& t) {
         // cy's key in index 2 copied over di's: keys (10, 3) and (20, 4)
         // become (10, 3) twice with records 3 and 4 -- out of order
         // nowhere, but a duplicate, and di's key is gone.
         std::string ix = slurp(t.file("bt002.idx"));
         int64_t root = int64_t(getl32(ix.data())) * 512;
         int pos = 6, at[4];
         for (int i = 0; i < 4; ++i) {
           at[i] = pos;
           pos += 10 + ((static_cast<unsigned char>(ix[root + pos + 8]) + 3) & ~3);
         }
         std::string key = ix.substr(static_cast<size_t>(root + at[2] + 8), static_cast<size_t>(at[3] - at[2] - 8));
         patch(t.file("bt002.idx"), root + at[3] + 8, key);
         return std::string("index 2, node ") + std::to_string(root / 512) +
                ": duplicate key of record 4 in an index without duplicates";
       }},
  };
  for (const dcase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    std::istringstream want(c.damage(*this));
    tbrun r = kcheck(work);
    EXPECT_EQ(r.status, 1);
    for (std::string line; std::getline(want, line);)
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << "want: " << line << "\ngot:\n" << r.out;
    EXPECT_EQ(r.out.find("no problems found"), std::string::npos);
    if (std::getenv("SHOWCHECK")) std::printf("%s:\n%s", c.what, r.out.c_str());
  }
}

// Random bytes changed anywhere in the database or its index files: the
// checker reports or passes, and never crashes or reads out of bounds.
TEST_F(checkdb, RandomDamageNeverCrashes) {
  const unsigned seed = 4711;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const char* const files[] = {"file.db", "bt001.idx", "bt002.idx", "field.idx"};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TearDown();
    SetUp();
    const char* f = files[rng() % 4];
    std::string b = slurp(file(f));
    for (int k = 0; k < 1 + static_cast<int>(rng() % 8); ++k) {
      // Mostly the structures at the head of each file, sometimes anywhere.
      size_t at = rng() % (rng() % 2 ? std::min<size_t>(b.size(), 1200) : b.size());
      b[at] = static_cast<char>(rng());
    }
    spit(file(f), b);
    tbrun r = kcheck(work);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << f << ": " << r.status << "\n" << r.err;
    EXPECT_FALSE(e2e::sanitized(r.err)) << r.err;
  }
}

TEST(Check, DamagedDictionaryIsOneLineAndNoDatabaseIsAFailure) {
  scratch db(SCHEMA);
  fs::create_directory(db.dir + "/none");
  tbrun r = kcheck(db.dir + "/none");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kaldo: cannot open database file.db\n");
  patch(db.path("file.db"), 2, i16(0));  // nrec 0
  r = kcheck(db.dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "dictionary: database file is damaged: record type count 0\n");
}
}  // namespace
