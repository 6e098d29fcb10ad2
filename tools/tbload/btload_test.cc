// The loader's own index insertion against the index engine's: the same
// random entries (keys that pack, duplicates, descending parts, entries a
// unique index refuses, entries already there) added through bladd to one
// copy of a database and through btda to another leave the index files
// byte for byte alike and answer alike, with a node cache that holds
// everything and with ones that must give blocks up.  Entries the engine
// takes out in between leave free nodes that both reuse.
#include "tests/tbload/tbload_fixture.h"

#include "btree/btmaint.h"
#include "btree/btree.h"
#include "tools/tbload/btload.h"
#include "tools/tbload/nodecache.h"
#include "tools/tbload/tbint.h"

#include <random>

namespace {
using namespace tbtest;

const char* const SCHEMA = R"(
record item 6000
    ino LONG key
    name STRING 40
    code STRING 8
    grade INTEGER
    wt FLOAT
index item name
index item code unique
index item grade desc, wt
)";
constexpr int NINDEX = 3;

std::string str(const std::string& t, size_t n) { return t + std::string(n - t.size(), ' '); }

struct entry {
  std::string name, code, grade, wt;
  int32_t rec;
};

std::vector<entry> workload(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<entry> w;
  for (int i = 0; i < 2500; ++i) {
    entry e;
    // Runs of equal bytes (letters, the blank padding) pack.
    std::string n(1, static_cast<char>('a' + rng() % 3));
    n += std::string(rng() % 12, static_cast<char>('p' + rng() % 2));
    n += std::to_string(rng() % 50);
    e.name = str(n, 40);
    e.code = str("c" + std::to_string(rng() % 1500), 8);
    e.grade = i16(static_cast<int16_t>(static_cast<int>(rng() % 40) - 20));
    e.wt = f64(rng() % 5 == 0 ? 0.0 : (static_cast<double>(rng() % 2000) - 1000) / 8);
    e.rec = i + 1;
    // Now and then an entry again: it is already there.
    w.push_back(rng() % 50 == 0 && !w.empty() ? w[rng() % w.size()] : e);
  }
  return w;
}

void refs(const tbindex& ix, const entry& e, const void* r[BTVALREFS]) {
  // Index 1 name, 2 code, 3 grade and wt.
  int k = 0;
  if (ix.ix_id == 1) r[k++] = e.name.data();
  if (ix.ix_id == 2) r[k++] = e.code.data();
  if (ix.ix_id == 3) {
    r[k++] = e.grade.data();
    r[k++] = e.wt.data();
  }
  r[k] = nullptr;
}

struct outcome {
  std::vector<int> answers;
  std::string files;
};

// Run the workload on a fresh database, adding with the loader's
// insertion (fast) or the engine's; every seventh step the engine takes an
// earlier entry out of every index.
outcome run(const std::vector<entry>& w, bool fast, int32_t blocks) {
  scratch db(SCHEMA);
  outcome o;
  int fd = fio_open(db.path("file.db").c_str(), O_RDWR, 0);
  EXPECT_GE(fd, 0);
  tbctx ctx;
  std::string msg;
  EXPECT_EQ(bc_init(ctx.bc, fd, BCDEFBLOCKS), 0);
  EXPECT_EQ(dictload(ctx.bc, ctx.d, msg), 0) << msg;
  ctx.rt = 1;
  tbnodeblocks = blocks;
  EXPECT_EQ(idxopen(ctx, db.dir, msg), 0) << msg;
  tbnodeblocks = NCBLOCKS;
  EXPECT_EQ(ctx.idx.size(), static_cast<size_t>(NINDEX));
  for (tbindex& ix : ctx.idx) {
    EXPECT_TRUE(ix.ix_fast);
    ix.ix_fast = fast;
  }
  std::vector<size_t> added;
  for (size_t i = 0; i < w.size(); ++i) {
    for (const tbindex& ix : ctx.idx) {
      const void* r[BTVALREFS];
      refs(ix, w[i], r);
      o.answers.push_back(ix.ix_fast ? bladd(ix.ix_bl, r, w[i].rec) : btda(ix.ix_id, r, w[i].rec, BTDA_ADD));
    }
    added.push_back(i);
    if (i % 7 == 6) {
      const entry& e = w[added[(i * 31) % added.size()]];
      for (const tbindex& ix : ctx.idx) {
        const void* r[BTVALREFS];
        refs(ix, e, r);
        o.answers.push_back(btda(ix.ix_id, r, e.rec, BTDA_REMOVE));
      }
    }
  }
  EXPECT_EQ(idxclose(ctx), 0);
  fio_close(fd);
  for (int i = 1; i <= NINDEX; ++i) o.files += slurp(db.path("bt00" + std::to_string(i) + ".idx")) + "|";
  return o;
}

TEST(TbloadBtload, SameFilesAndAnswersAsTheEngine) {
  const std::vector<entry> w = workload(20261222u);
  const outcome ref = run(w, false, NCBLOCKS);
  // The workload meets every answer of an insertion.
  for (int a : {0, BTE_DUPKEY, BTE_PRESENT})
    EXPECT_NE(std::find(ref.answers.begin(), ref.answers.end(), a), ref.answers.end()) << a;
  for (int32_t blocks : {NCBLOCKS, 4 * NCRESERVE, NCRESERVE / 2}) {
    SCOPED_TRACE("cache of " + std::to_string(blocks) + " blocks");
    const outcome got = run(w, true, blocks);
    EXPECT_TRUE(got.answers == ref.answers);
    EXPECT_TRUE(got.files == ref.files);
  }
}
}  // namespace
