// The loader's own index insertion against the index engine's: the same
// random entries (keys that pack, duplicates, descending parts, entries a
// unique index refuses, entries already there) added through bladd to one
// copy of a database and through btda to another leave the index files
// byte for byte alike and answer alike, with a node cache that holds
// everything and with ones that must give blocks up.  Entries the engine
// takes out in between leave free nodes that both reuse.  Indexes whose
// keys are all stored whole (the loader then searches a node by halving)
// are run as well, and once with a leaf put out of order on disk, which
// both must search entry by entry alike.
#include "tests/tbload/tbload_fixture.h"

#include "btree/btformat.h"
#include "btree/btmaint.h"
#include "btree/btree.h"
#include "tools/tbload/btload.h"
#include "tools/tbload/nodecache.h"
#include "tools/tbload/tbint.h"

#include <random>
#include <string>

namespace {
using namespace tbtest;

// Keys that pack, and keys stored whole: short ones with many equal
// (grade), a unique one (serial), one longer than 8 bytes (tag).
struct layout {
  const char* name;
  std::string schema;
  int nindex;
};
const char ITEM[] = R"(
record item 6000
    ino LONG key
    name STRING 40
    code STRING 8
    grade INTEGER
    wt FLOAT
    serial LONG
    tag STRING 10
)";
const layout PACKED = {"packed keys", std::string(ITEM) + R"(index item name
index item code unique
index item grade desc, wt
)", 3};
const layout WHOLE = {"whole keys", std::string(ITEM) + R"(index item grade
index item serial unique
index item tag
)", 3};

std::string str(const std::string& t, size_t n) { return t + std::string(n - t.size(), ' '); }

struct entry {
  std::string name, code, grade, wt, serial, tag;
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
    e.serial = i32(static_cast<int32_t>(rng() % 3000) - 1000);
    // Ten letters, no run of five equal ones: stored whole.
    std::mt19937 tags(static_cast<unsigned>(rng() % 300));
    for (int k = 0; k < 10; ++k) e.tag += static_cast<char>('a' + tags() % 26);
    e.rec = i + 1;
    // Now and then an entry again: it is already there.
    w.push_back(rng() % 50 == 0 && !w.empty() ? w[rng() % w.size()] : e);
  }
  return w;
}

void refs(const layout& l, const tbindex& ix, const entry& e, const void* r[BTVALREFS]) {
  int k = 0;
  if (&l == &PACKED) {  // 1 name, 2 code, 3 grade and wt
    if (ix.ix_id == 1) r[k++] = e.name.data();
    if (ix.ix_id == 2) r[k++] = e.code.data();
    if (ix.ix_id == 3) {
      r[k++] = e.grade.data();
      r[k++] = e.wt.data();
    }
  } else {  // 1 grade, 2 serial, 3 tag
    r[k++] = ix.ix_id == 1 ? e.grade.data() : ix.ix_id == 2 ? e.serial.data() : e.tag.data();
  }
  r[k] = nullptr;
}

struct outcome {
  std::vector<int> answers;
  std::string files;
  std::vector<std::string> disk;  // each index file
};

// The first leaf of index file f (with the 512-byte nodes after its
// header) that holds entries of different keys: its first and last entry
// exchanged, which leaves it sound but out of order.
void disorder(const std::string& f) {
  std::string b = slurp(f);
  const int32_t nextbn = getl32(b.data() + 8);
  for (int32_t n = 1; n < nextbn; ++n) {
    unsigned char* nd = reinterpret_cast<unsigned char*>(b.data()) + static_cast<size_t>(n) * NODESIZE;
    const int used = n_used(nd), w = e_size(nd + NODEHEAD);
    if (n_left(nd) != 0 || used < NODEHEAD + 2 * w) continue;
    unsigned char* first = nd + NODEHEAD;
    unsigned char* last = nd + used - w;
    if (std::memcmp(first + ENTHEAD, last + ENTHEAD, static_cast<size_t>(w - ENTHEAD)) == 0) continue;
    for (int k = 0; k < w; ++k) std::swap(first[k], last[k]);
    spit(f, b);
    return;
  }
  ADD_FAILURE() << "no leaf to put out of order in " << f;
}

// Run the workload on a fresh database, adding with the loader's
// insertion (fast) or the engine's; every seventh step the engine takes an
// earlier entry out of every index.  With a disorder step, the steps
// before it are made by the engine, and the first index is put out of
// order there.
outcome run(const layout& l, const std::vector<entry>& w, bool fast, int32_t blocks, size_t disorderat = 0) {
  scratch db(l.schema);
  outcome o;
  if (disorderat > 0) {
    std::vector<entry> head(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(disorderat));
    outcome h = run(l, head, false, NCBLOCKS);
    EXPECT_EQ(chdir(db.dir.c_str()), 0);
    setenv("DBPATH", db.dir.c_str(), 1);
    dbreset();
    for (int i = 1; i <= l.nindex; ++i) {
      std::string name = "bt00" + std::to_string(i) + ".idx";
      spit(db.path(name), h.disk[static_cast<size_t>(i - 1)]);
    }
    disorder(db.path("bt001.idx"));
  }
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
  EXPECT_EQ(ctx.idx.size(), static_cast<size_t>(l.nindex));
  for (tbindex& ix : ctx.idx) {
    EXPECT_TRUE(ix.ix_fast);
    ix.ix_fast = fast;
  }
  std::vector<size_t> added;
  for (size_t i = disorderat; i < w.size(); ++i) {
    for (const tbindex& ix : ctx.idx) {
      const void* r[BTVALREFS];
      refs(l, ix, w[i], r);
      o.answers.push_back(ix.ix_fast ? bladd(ix.ix_bl, r, w[i].rec) : btda(ix.ix_id, r, w[i].rec, BTDA_ADD));
    }
    added.push_back(i);
    if (i % 7 == 6) {
      const entry& e = w[added[(i * 31) % added.size()]];
      for (const tbindex& ix : ctx.idx) {
        const void* r[BTVALREFS];
        refs(l, ix, e, r);
        o.answers.push_back(btda(ix.ix_id, r, e.rec, BTDA_REMOVE));
      }
    }
  }
  EXPECT_EQ(idxclose(ctx), 0);
  fio_close(fd);
  for (int i = 1; i <= l.nindex; ++i) {
    o.disk.push_back(slurp(db.path("bt00" + std::to_string(i) + ".idx")));
    o.files += o.disk.back() + "|";
  }
  return o;
}

TEST(TbloadBtload, SameFilesAndAnswersAsTheEngine) {
  const std::vector<entry> w = workload(20261222u);
  for (const layout* l : {&PACKED, &WHOLE}) {
    SCOPED_TRACE(l->name);
    const outcome ref = run(*l, w, false, NCBLOCKS);
    // The workload meets every answer of an insertion.
    for (int a : {0, BTE_DUPKEY, BTE_PRESENT})
      EXPECT_NE(std::find(ref.answers.begin(), ref.answers.end(), a), ref.answers.end()) << a;
    for (int32_t blocks : {NCBLOCKS, 4 * NCRESERVE, NCRESERVE / 2}) {
      SCOPED_TRACE("cache of " + std::to_string(blocks) + " blocks");
      const outcome got = run(*l, w, true, blocks);
      EXPECT_TRUE(got.answers == ref.answers);
      EXPECT_TRUE(got.files == ref.files);
    }
  }
}

TEST(TbloadBtload, LeafOutOfOrderSearchedAsTheEngineDoes) {
  const std::vector<entry> w = workload(20261223u);
  const size_t at = w.size() / 2;
  const outcome ref = run(WHOLE, w, false, NCBLOCKS, at);
  const outcome got = run(WHOLE, w, true, NCBLOCKS, at);
  EXPECT_TRUE(got.answers == ref.answers);
  EXPECT_TRUE(got.files == ref.files);
}
}  // namespace
