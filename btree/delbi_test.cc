// Deletion: the last entry, a missing entry, and every key removed in
// random order with the tree checked after each step (order, contents,
// leaves at one depth, no node lost), for short and for long keys; and a
// long mixed run over a key of every type in both directions.
#include <random>

#include "btree/bttestfix.h"
#include "support/fileio.h"
#include "support/journal.h"

namespace {
class btdel : public btfix {
 protected:
  void SetUp() override {
    btfix::SetUp();
    build({{1, {{F_INT, true}}, false},
           {2, {{F_STR, true}, {F_INT, false}}, true},
           {5, {{F_LSTR1, true}, {F_LSTR2, true}}, true},
           {7,
            {{F_INT, true}, {F_LONG, false}, {F_FLOAT, true}, {F_DAMT, false},
             {F_DATE, true}, {F_TIME, false}, {F_AMT, true}, {F_STR, false}},
            true}});
  }
  void TearDown() override {
    while (jactive()) jrollback();  // a unit left open by a failed step
    btfix::TearDown();
  }
  using model = std::set<std::pair<std::string, int32_t>>;
  // The walk equals the model and every node is in the tree or free.
  void same(btid id, const model& m) {
    btstats st;
    auto e = entries(id, &st);
    ASSERT_EQ(e.size(), m.size());
    size_t k = 0;
    for (const auto& x : m) {
      ASSERT_EQ(e[k].key, x.first) << "entry " << k;
      ASSERT_EQ(e[k].rec, x.second) << "entry " << k;
      ++k;
    }
    ASSERT_EQ(st.nodes + st.freenodes, hdrfield(id, 8) - 1);
    if (m.empty()) {
      ASSERT_EQ(hdrfield(id, 0), 0);
    }
  }
};

// Values of one random key of an index, in stored form, and its encoding.
struct rkey {
  std::vector<sval> v;
  std::string enc;
  std::vector<const void*> refs() const {
    std::vector<const void*> r;
    for (const sval& s : v) r.push_back(s.b);
    return r;
  }
};

std::string randstr(std::mt19937& rng, size_t maxlen, int alpha) {
  std::string s;
  size_t len = rng() % (maxlen + 1);
  bool runs = rng() % 2;
  while (s.size() < len) {
    char c = static_cast<char>('a' + rng() % alpha);
    size_t n = runs ? 1 + rng() % 9 : 1;
    for (size_t j = 0; j < n && s.size() < len; ++j) s += c;
  }
  return s;
}

rkey mkrkey(btid id, std::mt19937& rng) {
  rkey k;
  for (const auto& p : [&] {
         std::vector<std::pair<int16_t, bool>> parts;
         if (id == 2) parts = {{F_STR, true}, {F_INT, false}};
         if (id == 5) parts = {{F_LSTR1, true}, {F_LSTR2, true}};
         if (id == 7)
           parts = {{F_INT, true}, {F_LONG, false}, {F_FLOAT, true}, {F_DAMT, false},
                    {F_DATE, true}, {F_TIME, false}, {F_AMT, true}, {F_STR, false}};
         return parts;
       }()) {
    const fldent& f = fldtab[p.first];
    sval s{};
    switch (f.f_typ) {
      case T_INTEGER: case T_DATE: case T_TIME:
        s = sval::i16(static_cast<int>(rng() % 7) - 3 + (rng() % 5 == 0 ? -32768 : 0));
        break;
      case T_LONG: case T_AMOUNT:
        s = sval::i32(static_cast<int32_t>(rng() % 5) - 2);
        break;
      case T_FLOAT: case T_DAMOUNT:
        if (f.f_typ == T_DAMOUNT && rng() % 6 == 0) s = sval::i16(static_cast<int16_t>(0x8000));
        else s = sval::f64((static_cast<int>(rng() % 9) - 4) * 0.75);
        break;
      default:
        s = sval::str(randstr(rng, f.f_len, id == 5 ? 3 : 4), f.f_len);
    }
    unsigned char e[256];
    int n = keypart(s.b, f.f_typ, f.f_len, p.second, e);
    k.enc += std::string(reinterpret_cast<char*>(e), n);
    k.v.push_back(s);
  }
  return k;
}

TEST_F(btdel, last_entry_frees_the_root) {
  sval v = sval::i16(5);
  ASSERT_EQ(ins(1, {v.b}, 3), 0);
  ASSERT_EQ(del(1, {v.b}, 3), 0);
  EXPECT_EQ(hdrfield(1, 0), 0);
  EXPECT_EQ(hdrfield(1, 4), 1);  // the root went onto the free chain
  ASSERT_EQ(ins(1, {v.b}, 4), 0);
  EXPECT_EQ(hdrfield(1, 0), 1);  // and is taken again
  EXPECT_EQ(hdrfield(1, 8), 2);
}

TEST_F(btdel, missing_entry_is_refused_with_a_record) {
  sval v = sval::i16(5), w = sval::i16(6);
  ASSERT_EQ(ins(1, {v.b}, 3), 0);
  mkerrlog();
  EXPECT_EQ(del(1, {v.b}, 4), BTE_NOTFOUND);  // key present, other record
  EXPECT_EQ(del(1, {w.b}, 3), BTE_NOTFOUND);
  std::string log = get("errlog");
  EXPECT_NE(log.find("Calling function: delbi\nOffending function: \n  Status: 4660\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Notes: Entry to delete not found in B-tree.\n"), std::string::npos);
  EXPECT_EQ(entries(1).size(), 1u);
}

class btdelrand : public btdel, public ::testing::WithParamInterface<std::pair<btid, int>> {};

TEST_P(btdelrand, all_keys_in_random_order) {
  auto [id, n] = GetParam();
  const unsigned seed = 4242 + id;
  std::mt19937 rng(seed);
  model m;
  std::vector<std::pair<rkey, int32_t>> live;
  for (int t = 0; t < n; ++t) {
    rkey k = mkrkey(id, rng);
    int32_t rec = 1 + static_cast<int32_t>(rng() % 100000);
    if (!m.emplace(k.enc, rec).second) continue;
    ASSERT_EQ(ins(id, k.refs(), rec), 0) << "seed " << seed;
    live.emplace_back(k, rec);
  }
  same(id, m);
  std::shuffle(live.begin(), live.end(), rng);
  for (size_t t = 0; t < live.size(); ++t) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", deletion " + std::to_string(t));
    ASSERT_EQ(del(id, live[t].first.refs(), live[t].second), 0);
    m.erase({live[t].first.enc, live[t].second});
    same(id, m);
    if (HasFatalFailure()) return;
    if (t % 100 == 0) {  // the remaining keys are still found by search
      ASSERT_EQ(btopen(id), 0);
      for (size_t u = t + 1; u < live.size(); u += 7) {
        std::vector<const void*> v = live[u].first.refs();
        v.push_back(nullptr);
        ASSERT_EQ(btsrch(id, v.data()), 1) << "key " << u;
      }
      ASSERT_EQ(btclose(id), 0);
    }
  }
  EXPECT_EQ(hdrfield(id, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(keys, btdelrand,
                         ::testing::Values(std::make_pair<btid, int>(2, 1500),
                                           std::make_pair<btid, int>(5, 400)));

// Insertions and deletions mixed, over a key of all eight types with both
// directions; the model is compared after every change.  Inside journal
// units (ended every 1,000 steps) the engine keeps the nodes it reads and
// writes: the checker reads the files through the journal, not through
// what the engine keeps.
class btmixed : public btdel, public ::testing::WithParamInterface<bool> {};

TEST_P(btmixed, mixed_changes_over_every_type) {
  const bool units = GetParam();
  const unsigned seed = 777;
  std::mt19937 rng(seed);
  model m;
  std::vector<std::pair<rkey, int32_t>> live;
  const int steps = units ? 10000 : 30000;
  const std::string db = path("file.db");
  if (units) {
    ASSERT_EQ(jbegin(db.c_str()), 0);
  }
  for (int t = 0; t < steps; ++t) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(t));
    bool add = live.empty() || rng() % 100 < (live.size() < 600 ? 60 : 40);
    if (add) {
      rkey k = mkrkey(7, rng);
      int32_t rec = 1 + static_cast<int32_t>(rng() % 2000);
      bool fresh = m.emplace(k.enc, rec).second;
      ASSERT_EQ(ins(7, k.refs(), rec), fresh ? 0 : BTE_PRESENT);
      if (fresh) live.emplace_back(k, rec);
    } else {
      size_t i = rng() % live.size();
      ASSERT_EQ(del(7, live[i].first.refs(), live[i].second), 0);
      m.erase({live[i].first.enc, live[i].second});
      live[i] = live.back();
      live.pop_back();
    }
    if (units && (t % 1000 == 999 || t == steps - 1)) {
      ASSERT_EQ(jend(), 0);
      same(7, m);  // the files themselves
      if (HasFatalFailure()) return;
      if (t != steps - 1) {
        ASSERT_EQ(jbegin(db.c_str()), 0);
      }
    } else if (t % 50 == 0) {
      if (units) {
        ASSERT_EQ(entries(7).size(), m.size());
      } else {
        same(7, m);
      }
      if (HasFatalFailure()) return;
    }
  }
  if (!units) same(7, m);
}

INSTANTIATE_TEST_SUITE_P(plain, btmixed, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(inunits, btmixed, ::testing::Values(true));

// Inside a unit, what the engine keeps of a node gives way to a change of
// the file made past it (through another descriptor, or its own), to the
// end of the unit, and to a file closed and another opened on the number.
TEST_F(btdel, kept_nodes_give_way_to_changes_past_the_engine) {
  const int n = 400;
  for (int k = 0; k < n; ++k) {
    sval v = sval::i16(k);
    ASSERT_EQ(ins(1, {v.b}, 10 + k), 0);
  }
  const std::string full = get(idxname(1));
  const std::string db = path("file.db");
  auto found = [&](int k) {
    sval v = sval::i16(k);
    const void* vals[] = {v.b, nullptr};
    EXPECT_EQ(btopen(1), 0);
    int r = btsrch(1, vals);
    EXPECT_EQ(btclose(1), 0);
    return r == 1;
  };
  auto restore = [&](int fd) {
    ASSERT_EQ(fio_pwrite(fd, full.data(), static_cast<int64_t>(full.size()), 0),
              static_cast<int64_t>(full.size()));
  };
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    put(idxname(1), full);
    ASSERT_EQ(jbegin(db.c_str()), 0);
    for (int k = 0; k < n; k += 40) ASSERT_TRUE(found(k));  // nodes kept
    for (int k = 0; k < n; k += 40) {
      sval v = sval::i16(k);
      ASSERT_EQ(del(1, {v.b}, 10 + k), 0);
    }
    for (int k = 0; k < n; k += 40) ASSERT_FALSE(found(k));
    if (how == 0) {  // another descriptor of the file, inside the unit
      int fd = fio_open(path(idxname(1)).c_str(), O_RDWR, 0);
      ASSERT_GE(fd, 0);
      restore(fd);
      fio_close(fd);
    } else if (how == 1) {  // the engine's own descriptor, past the engine
      ASSERT_EQ(opnbi(1), 0);
      restore(curfd);
      btrelease();
    } else {  // the unit ends, the file changes, a new unit begins
      ASSERT_EQ(jend(), 0);
      put(idxname(1), full);
      ASSERT_EQ(jbegin(db.c_str()), 0);
    }
    for (int k = 0; k < n; k += 40) EXPECT_TRUE(found(k)) << k;
    ASSERT_EQ(jend(), 0);
    EXPECT_EQ(entries(1).size(), static_cast<size_t>(n));
  }
  // The file of a closed slot and the next file opened on its number.
  put(idxname(1), full);
  ASSERT_EQ(jbegin(db.c_str()), 0);
  ASSERT_TRUE(found(200));
  btclsall();
  std::string other = get(idxname(2));
  ASSERT_EQ(ins(2, {sval::str("x", 12).b, sval::i16(1).b}, 5), 0);  // index 2 on the freed number
  ASSERT_TRUE(found(200));
  ASSERT_EQ(jend(), 0);
  EXPECT_EQ(entries(1).size(), static_cast<size_t>(n));
  EXPECT_EQ(entries(2).size(), 1u);
}
}  // namespace
