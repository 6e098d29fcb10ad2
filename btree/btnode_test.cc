// Damaged index files: nodes whose used, entry lengths, record addresses or
// children are impossible, cyclic trees and free chains end the run in the
// internal-error report naming module and check; the checker reports the
// same damage (and misordered or shared nodes) without ending the run.
#include <sys/wait.h>

#include <random>

#include "btree/bttestfix.h"
#include "support/fileio.h"
#include "support/journal.h"

namespace {
class btdamage : public btfix {
 public:
  // Index 1 (integer, duplicates) with 100 entries: a root over 3 leaves.
  void SetUp() override {
    btfix::SetUp();
    build({{1, {{F_INT, true}}, true}});
    for (int i = 0; i < 100; ++i) {
      sval v = sval::i16(i);
      ASSERT_EQ(ins(1, {v.b}, i + 1), 0);
    }
    btstats st;
    entries(1, &st);
    ASSERT_EQ(st.depth, 2);
    root = hdrfield(1, 0);
    file = get(idxname(1));
    leaf = getl32(file.data() + root * NODESIZE + 2);  // the root's left child
  }
  int32_t root = 0, leaf = 0;
  std::string file;
  char* at(int32_t n, int off) { return &file[n * NODESIZE + off]; }
  void save() { put(idxname(1), file); }
};

struct dcase {
  const char* what;
  void (*spoil)(btdamage& d);
  const char* module;  // of the fatal report when searching
  int check;
  const char* problem;  // reported by the checker
};

const dcase dcases[] = {
    {"root used above 512", [](btdamage& d) { putw16(d.at(d.root, 0), 600); }, "tserch", 1,
     "used outside 6 ... 512"},
    {"root used below 6", [](btdamage& d) { putw16(d.at(d.root, 0), 3); }, "tserch", 1,
     "used outside 6 ... 512"},
    {"entry runs past used",
     [](btdamage& d) {
       putw16(d.at(d.leaf, 0), NODEHEAD + ENTHEAD + 4);
       *d.at(d.leaf, NODEHEAD + 8) = static_cast<char>(255);
     },
     "tserch", 1, "entry runs past used"},
    {"bad packing", [](btdamage& d) { *d.at(d.leaf, NODEHEAD + 9) = 0; }, "tserch", 1,
     "stored key does not unpack"},
    {"record address 0", [](btdamage& d) { putl32(d.at(d.leaf, NODEHEAD + 4), 0); }, "tserch", 1,
     "record address below 1"},
    {"leaf with an inner child", [](btdamage& d) { putl32(d.at(d.leaf, NODEHEAD), d.root); },
     "tserch", 1, "leaf and inner children mixed"},
    {"child beyond nextbn", [](btdamage& d) { putl32(d.at(d.root, 2), 999); }, "tserch", 1,
     "child outside the index"},
    {"cyclic tree",
     [](btdamage& d) {  // the leftmost leaf becomes an inner node over the root
       putl32(d.at(d.leaf, 2), d.root);
       int used = getw16(d.at(d.leaf, 0));
       for (int pos = NODEHEAD; pos < used; pos += ENTHEAD + 4) putl32(d.at(d.leaf, pos), d.root);
     },
     "tserch", CK_DEPTH, "node reached more than once"},
};

void PrintTo(const dcase& c, std::ostream* os) { *os << c.what; }

class btdamaged : public btdamage, public ::testing::WithParamInterface<dcase> {};

TEST_P(btdamaged, search_insert_and_delete_end_in_the_report) {
  const dcase& c = GetParam();
  c.spoil(*this);
  save();
  mkerrlog();
  sval v = sval::i16(0);
  const void* vals[] = {v.b, nullptr};
  std::string want = std::string("Notes: ") + c.module + "\n";
  ASSERT_EQ(btopen(1), 0);
  EXPECT_EXIT(btsrch(1, vals), ::testing::ExitedWithCode(99), "internal system error");
  std::string log = get("errlog");
  EXPECT_NE(log.find("Calling function: error\nOffending function: see Notes\n  Status: " +
                     std::to_string(c.check) + "\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find(want), std::string::npos) << log;
  // Changes descend the same way and fail in their own modules.
  EXPECT_EXIT(ins(1, {v.b}, 500), ::testing::ExitedWithCode(99), "internal system error");
  EXPECT_EXIT(del(1, {v.b}, 99), ::testing::ExitedWithCode(99), "internal system error");
  log = get("errlog");
  EXPECT_NE(log.find("Notes: iserch\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Notes: dserch\n"), std::string::npos) << log;
  // The checker names the node and the damage.
  std::vector<std::string> probs;
  EXPECT_GT(btcheck(1, probs, nullptr), 0);
  bool found = false;
  for (const std::string& p : probs) found |= p.find(c.problem) != std::string::npos;
  EXPECT_TRUE(found) << (probs.empty() ? "" : probs[0]);
  EXPECT_EQ(btclose(1), 0);
}

INSTANTIATE_TEST_SUITE_P(nodes, btdamaged, ::testing::ValuesIn(dcases));

// Inside a journal unit the engine keeps the nodes it read and tested: a
// node changed past the engine (through another descriptor) is read and
// tested again, and its damage ends the run as it would outside a unit.
TEST_F(btdamage, damage_past_the_engine_inside_a_unit_is_found) {
  mkerrlog();
  ASSERT_EQ(jbegin(path("file.db").c_str()), 0);
  ASSERT_EQ(btopen(1), 0);
  sval v = sval::i16(0);
  const void* vals[] = {v.b, nullptr};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(btsrch(1, vals), 1);  // the second from what was kept
  int fd = fio_open(path(idxname(1)).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  char b[4];
  putl32(b, 999);  // the root's left child beyond nextbn
  ASSERT_EQ(fio_pwrite(fd, b, 4, int64_t(root) * NODESIZE + 2), 4);
  fio_close(fd);
  EXPECT_EXIT(btsrch(1, vals), ::testing::ExitedWithCode(99), "internal system error");
  EXPECT_NE(get("errlog").find("Notes: tserch\n"), std::string::npos) << get("errlog");
  EXPECT_EQ(btclose(1), 0);
  EXPECT_EQ(jrollback(), 0);
}

TEST_F(btdamage, free_chain_damage_ends_in_the_report) {
  struct tc { const char* what; int32_t freebn; int32_t link2, link3; const char* problem; } cases[] = {
      {"cycle", 0, 0, 0, "free chain cycles back"},
      {"beyond nextbn", 0, 0, 0, "free node 77 outside the index"},
      {"node of the tree", 0, 0, 0, "free node is in use by the tree"},
  };
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(cases[k].what);
    std::string f = file;
    int32_t next = getl32(f.data() + 8);
    f.resize((next + 2) * NODESIZE, '\0');
    putl32(&f[8], next + 2);  // two more nodes: next and next + 1
    if (k == 0) {
      putl32(&f[4], next);
      putl32(&f[next * NODESIZE], next + 1);
      putl32(&f[(next + 1) * NODESIZE], next);
    } else if (k == 1) {
      putl32(&f[4], next);
      putl32(&f[next * NODESIZE], 77);
    } else {
      putl32(&f[4], next);
      putl32(&f[next * NODESIZE], leaf);
    }
    put(idxname(1), f);
    std::vector<std::string> probs;
    EXPECT_EQ(btcheck(1, probs, nullptr), 1);
    ASSERT_FALSE(probs.empty());
    EXPECT_NE(probs[0].find(cases[k].problem), std::string::npos) << probs[0];
    if (k < 2) {
      // Enough insertions to split: the chain is walked before it is used.
      mkerrlog();
      EXPECT_EXIT(
          {
            for (int i = 0; i < 100; ++i) {
              sval v = sval::i16(1000 + i);
              ins(1, {v.b}, 1);
            }
          },
          ::testing::ExitedWithCode(99), "internal system error");
      std::string log = get("errlog");
      EXPECT_NE(log.find("Status: 2\nErrno: "), std::string::npos) << log;
      EXPECT_NE(log.find("Notes: gtbnn\n"), std::string::npos) << log;
    }
  }
}

TEST_F(btdamage, checker_finds_misordered_and_shared_nodes) {
  // Swap the record addresses of the first two entries of the leftmost leaf:
  // equal keys? no, keys 0 and 1; swapping the whole entries misorders them.
  std::string e0(at(leaf, NODEHEAD), 14), e1(at(leaf, NODEHEAD + 14), 14);
  std::memcpy(at(leaf, NODEHEAD), e1.data(), 14);
  std::memcpy(at(leaf, NODEHEAD + 14), e0.data(), 14);
  // The root's first entry points at the leftmost leaf as well.
  int32_t second = getl32(at(root, NODEHEAD));
  putl32(at(root, NODEHEAD), leaf);
  save();
  std::vector<std::string> probs;
  btcheck(1, probs, nullptr);
  std::string all;
  for (const std::string& p : probs) all += p + "\n";
  EXPECT_NE(all.find("index 1, node " + std::to_string(leaf) + ": entry of record 1 out of order"),
            std::string::npos) << all;
  EXPECT_NE(all.find("node reached more than once"), std::string::npos) << all;
  (void)second;
}

TEST_F(btdamage, checker_finds_header_damage) {
  struct tc { const char* what; int off; int32_t v; const char* problem; } cases[] = {
      {"kylen", 64, 3, "key parts make 2 bytes, not kylen"},
      {"nextbn", 8, 0, "nextbn 0 below 1"},
      {"nextbn", 8, 5000, "nextbn 5000 beyond the end of the file"},
      {"root", 0, -4, "root -4 outside the index"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = file;
    if (c.off == 64) putw16(&f[64], static_cast<int16_t>(c.v));
    else putl32(&f[c.off], c.v);
    put(idxname(1), f);
    std::vector<std::string> probs;
    EXPECT_GE(btcheck(1, probs, nullptr), 1);
    ASSERT_FALSE(probs.empty());
    EXPECT_EQ(probs[0], std::string("index 1: ") + c.problem);
  }
}

// A node count far beyond the file's end is damage: the split that needs a
// new node ends in the report instead of writing it there, and the file
// keeps its size.  Within the few nodes one change takes, it is sound.
TEST_F(btdamage, node_count_beyond_the_file_end) {
  struct tc { const char* what; int32_t extra; bool fatal; } cases[] = {
      {"the file's own count", 0, false},
      {"within what a write-behind cache holds", BTLAGBLOCKS, false},
      {"millions beyond the end", 1 << 24, true},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = file;
    putl32(&f[8], getl32(f.data() + 8) + c.extra);
    put(idxname(1), f);
    mkerrlog();
    auto splits = [this] {
      for (int i = 0; i < 100; ++i) {
        sval v = sval::i16(1000 + i);
        ASSERT_EQ(ins(1, {v.b}, i + 1), 0);
      }
    };
    if (!c.fatal) {
      splits();
      EXPECT_GT(hdrfield(1, 8), getl32(file.data() + 8));
      continue;
    }
    EXPECT_EXIT(splits(), ::testing::ExitedWithCode(99), "internal system error");
    std::string log = get("errlog");
    EXPECT_NE(log.find("Status: 3\nErrno: "), std::string::npos) << log;
    EXPECT_NE(log.find("Notes: gtbnn\n"), std::string::npos) << log;
    EXPECT_LT(get(idxname(1)).size(), f.size() + 4 * NODESIZE);
  }
}

// A cyclic free chain under a header counting billions of nodes: found in
// a few steps, not after as many reads as nextbn says.
TEST_F(btdamage, free_chain_cycle_under_a_huge_node_count) {
  for (int len : {1, 2, 7}) {
    SCOPED_TRACE(len);
    std::string f = file;
    int32_t next = getl32(f.data() + 8);
    f.resize((next + len) * NODESIZE, '\0');
    for (int k = 0; k < len; ++k) putl32(&f[(next + k) * NODESIZE], next + (k + 1) % len);
    putl32(&f[4], next);
    putl32(&f[8], 0x58000000);
    put(idxname(1), f);
    mkerrlog();
    EXPECT_EXIT(
        {
          for (int i = 0; i < 100; ++i) {
            sval v = sval::i16(1000 + i);
            ins(1, {v.b}, 1);
          }
        },
        ::testing::ExitedWithCode(99), "internal system error");
    std::string log = get("errlog");
    EXPECT_NE(log.find("Status: 2\nErrno: "), std::string::npos) << log;
    EXPECT_NE(log.find("Notes: gtbnn\n"), std::string::npos) << log;
  }
}

TEST_F(btdamage, sound_index_has_no_problems) {
  std::vector<std::string> probs;
  btstats st;
  EXPECT_EQ(btcheck(1, probs, &st), 0);
  EXPECT_EQ(st.entries, 100);
  EXPECT_EQ(st.nodes, hdrfield(1, 8) - 1);
  EXPECT_EQ(st.freenodes, 0);
}
// Failed reads and writes of nodes during a change end the run naming the
// module and check; failures on the header are returned as status codes.
class btfault : public btfix {
 protected:
  void TearDown() override {
    fio_resetfaults();
    btfix::TearDown();
  }
};

TEST_F(btfault, failed_node_io) {
  struct tc {
    const char* what;
    int preload;  // entries 1 ... preload before the change
    bool insert;  // else delete entry 1
    fio_kind kind;
    int nth;
    const char* module;
    int check;
  } cases[] = {
      {"new root written", 0, true, FIO_WRITE, 1, "addbi", 1},
      {"leaf written", 3, true, FIO_WRITE, 1, "btnsert", 2},
      {"leaf read", 3, true, FIO_READ, 1, "iserch", 1},
      {"leaf read again", 3, true, FIO_READ, 2, "iserch", 2},
      {"leaf rewritten after removal", 3, false, FIO_WRITE, 1, "dserch", 7},
      {"emptied root freed", 1, false, FIO_WRITE, 2, "dlbnn", 1},
      {"emptied root read again", 1, false, FIO_READ, 2, "delbi", 2},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    build({{1, {{F_INT, true}}, true}});
    for (int i = 1; i <= c.preload; ++i) {
      sval v = sval::i16(i);
      ASSERT_EQ(ins(1, {v.b}, i), 0);
    }
    mkerrlog();
    sval v = sval::i16(c.insert ? 100 : 1);
    const void* vals[] = {v.b, nullptr};
    ASSERT_EQ(opnbi(1), 0);
    EXPECT_EXIT(
        {
          fio_failafter(c.kind, c.nth, false);
          if (c.insert) addbi(vals, 100);
          else delbi(vals, 1);
        },
        ::testing::ExitedWithCode(99), "internal system error");
    std::string log = get("errlog");
    EXPECT_NE(log.find("  Status: " + std::to_string(c.check) + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("Notes: ") + c.module + "\n"), std::string::npos) << log;
    btrelease();
    btclsall();
  }
}

TEST_F(btfault, header_io_failures_are_status_codes) {
  build({{1, {{F_INT, true}}, true}});
  mkerrlog();
  fio_failafter(FIO_READ, 1, false);
  EXPECT_EQ(opnbi(1), BTE_HDRRD);
  fio_resetfaults();
  ASSERT_EQ(opnbi(1), 0);
  fio_failafter(FIO_WRITE, 1, false);
  EXPECT_EQ(closbi(1), BTE_HDRWR);
  std::string log = get("errlog");
  EXPECT_NE(log.find("Calling function: bthdrrd\nOffending function: read\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Calling function: closbi\nOffending function: write\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Notes: For B-tree, ID = 1.\n"), std::string::npos) << log;
}
// Random damage to the nodes of a sound index: whatever the bytes, walking,
// checking, inserting and deleting either work or end in the fatal report;
// never a crash or an endless loop.
TEST_F(btdamage, random_damage_never_crashes) {
  const unsigned seed = 31337;
  std::mt19937 rng(seed);
  int32_t next = getl32(file.data() + 8);
  int ended = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    std::string f = file;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      size_t off = NODESIZE + rng() % (f.size() - NODESIZE);
      f[off] = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
    }
    if (rng() % 10 == 0) putl32(&f[4], 1 + static_cast<int32_t>(rng() % next));  // a bogus free chain
    put(idxname(1), f);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      std::vector<std::string> probs;
      btcheck(1, probs, nullptr);
      btopen(1);
      sval lo = sval::i16(-1);
      const void* vals[] = {lo.b, nullptr};
      if (btsrch(1, vals) >= 0)
        while (btnext(1) == 0) {}
      btclose(1);
      for (int i = 0; i < 40; ++i) {
        sval v = sval::i16(static_cast<int>(rng() % 120));
        if (i % 2) ins(1, {v.b}, 1 + i);
        else del(1, {v.b}, 1 + i);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 99) << WEXITSTATUS(status);
    ended += WEXITSTATUS(status) == 99;
  }
  EXPECT_GT(ended, 10);  // the damage is noticed, not only survived
}
}  // namespace
