// Insertion: the first entry, duplicates, splits at the split point, a node
// filled exactly, packed keys, and thousands of keys in random order
// checked against a model with the structural checker.
#include <random>

#include "btree/bttestfix.h"

namespace {
class btins : public btfix {
 protected:
  // Index 2: (string ascending, integer descending) with duplicates;
  // index 1: integer, unique; index 5: 239-byte keys with duplicates.
  void SetUp() override {
    btfix::SetUp();
    build({{1, {{F_INT, true}}, false},
           {2, {{F_STR, true}, {F_INT, false}}, true},
           {5, {{F_LSTR1, true}, {F_LSTR2, true}}, true}});
  }
  static std::string key2(const std::string& s, int i) {
    sval a = sval::str(s, 12), b = sval::i16(i);
    unsigned char k[14];
    keypart(a.b, T_STRING, 12, true, k);
    keypart(b.b, T_INTEGER, 6, false, k + 12);
    return std::string(reinterpret_cast<char*>(k), 14);
  }
  // A 239-byte key: a text, then filler that packs or not.
  static std::string longkey(const std::string& s, int pad) {
    std::string k = s;
    while (k.size() < 239) k += static_cast<char>(pad ? pad : 'a' + k.size() % 26);
    return k.substr(0, 239);
  }
  int inslong(const std::string& k, int32_t rec) {
    sval a = sval::str(k.substr(0, 120), 120), b = sval::str(k.substr(120), 119);
    return btfix::ins(5, {a.b, b.b}, rec);
  }
  void readnode(btid id, int32_t n, unsigned char* buf) {
    std::string f = get(idxname(id));
    std::memset(buf, 0, NODESIZE);
    if (f.size() > static_cast<size_t>(n) * NODESIZE)
      std::memcpy(buf, f.data() + n * NODESIZE,
                  std::min<size_t>(NODESIZE, f.size() - n * NODESIZE));
  }
};

TEST_F(btins, first_entry_makes_a_root_leaf) {
  sval v = sval::i16(42);
  ASSERT_EQ(btfix::ins(1, {v.b}, 9), 0);
  EXPECT_EQ(hdrfield(1, 0), 1);
  unsigned char n[NODESIZE];
  readnode(1, 1, n);
  EXPECT_EQ(n_used(n), NODEHEAD + ENTHEAD + 4);
  EXPECT_EQ(n_left(n), 0);
  EXPECT_EQ(e_rec(n + NODEHEAD), 9);
  EXPECT_EQ(e_child(n + NODEHEAD), 0);
  // The file holds the node only up to used.
  EXPECT_EQ(get(idxname(1)).size(), static_cast<size_t>(NODESIZE + n_used(n)));
}

TEST_F(btins, a_freed_node_is_taken_first) {
  std::string h = get(idxname(1));
  putl32(&h[4], 3);  // freebn 3 -> 2 -> end
  putl32(&h[8], 4);  // nextbn
  h.resize(4 * NODESIZE, '\0');
  putl32(&h[3 * NODESIZE], 2);
  putl32(&h[2 * NODESIZE], 0);
  put(idxname(1), h);
  sval v = sval::i16(1);
  ASSERT_EQ(btfix::ins(1, {v.b}, 1), 0);
  EXPECT_EQ(hdrfield(1, 0), 3);
  EXPECT_EQ(hdrfield(1, 4), 2);
  EXPECT_EQ(hdrfield(1, 8), 4);
}

TEST_F(btins, duplicates_and_present_entries) {
  struct tc {
    btid id;
    int32_t rec;
    int want;
  } cases[] = {
      {1, 10, 0}, {1, 10, BTE_PRESENT}, {1, 11, BTE_DUPKEY},
      {2, 10, 0}, {2, 10, BTE_PRESENT}, {2, 11, 0}, {2, 5, 0},
  };
  sval s = sval::str("same", 12), i = sval::i16(3);
  for (const tc& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + "/" + std::to_string(c.rec));
    int rc = c.id == 1 ? btfix::ins(1, {i.b}, c.rec) : btfix::ins(2, {s.b, i.b}, c.rec);
    EXPECT_EQ(rc, c.want);
  }
  // A lookup answers as the insertion would, changing nothing.
  struct lk { btid id; int32_t rec; int want; } looks[] = {
      {1, 10, BTE_PRESENT}, {1, 12, BTE_DUPKEY}, {2, 11, BTE_PRESENT}, {2, 12, 0},
  };
  for (const lk& l : looks) {
    SCOPED_TRACE("lookup " + std::to_string(l.id) + "/" + std::to_string(l.rec));
    const void* v1[] = {i.b, nullptr};
    const void* v2[] = {s.b, i.b, nullptr};
    ASSERT_EQ(opnbi(l.id), 0);
    EXPECT_EQ(btlookup(l.id == 1 ? v1 : v2, l.rec), l.want);
    btrelease();
  }
  sval other = sval::i16(4);
  const void* v3[] = {other.b, nullptr};
  ASSERT_EQ(opnbi(1), 0);
  EXPECT_EQ(btlookup(v3, 10), 0);
  btrelease();
  auto e1 = entries(1);
  ASSERT_EQ(e1.size(), 1u);
  EXPECT_EQ(e1[0].rec, 10);
  auto e2 = entries(2);
  ASSERT_EQ(e2.size(), 3u);
  EXPECT_EQ(e2[0].rec, 5);  // equal keys in record-address order
  EXPECT_EQ(e2[1].rec, 10);
  EXPECT_EQ(e2[2].rec, 11);
}

// Two 250-byte entries fill a node; a third splits it at byte 256.
TEST_F(btins, split_at_the_split_point_moves_the_new_entry_up) {
  std::string a = longkey("a", 0), b = longkey("b", 0), c = longkey("c", 0), d = longkey("d", 0);
  ASSERT_EQ(inslong(a, 1), 0);
  ASSERT_EQ(inslong(c, 3), 0);
  ASSERT_EQ(inslong(b, 2), 0);  // lands at the split point: goes up itself
  unsigned char n[NODESIZE];
  int32_t root = hdrfield(5, 0);
  EXPECT_EQ(root, 3);
  readnode(5, root, n);
  ASSERT_EQ(n_used(n), NODEHEAD + MXENTSZ);
  EXPECT_EQ(e_rec(n + NODEHEAD), 2);
  EXPECT_EQ(n_left(n), 1);  // the old root stays the left child
  int32_t right = e_child(n + NODEHEAD);
  EXPECT_EQ(right, 2);
  readnode(5, 1, n);
  EXPECT_EQ(n_used(n), NODEHEAD + MXENTSZ);
  EXPECT_EQ(e_rec(n + NODEHEAD), 1);
  readnode(5, 2, n);
  EXPECT_EQ(n_used(n), NODEHEAD + MXENTSZ);
  EXPECT_EQ(e_rec(n + NODEHEAD), 3);
  ASSERT_EQ(inslong(d, 4), 0);  // right leaf [c, d] now
  auto e = entries(5);
  ASSERT_EQ(e.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(e[i].rec, i + 1);
}

TEST_F(btins, a_node_with_exactly_the_room_takes_the_entry) {
  // 7 entries of 26 bytes and 18 of 18 bytes (packed): 6 + 182 + 324 = 512.
  sval u = sval::str("abcdefghijkl", 12), z = sval::str("zzzzzzzzzzzz", 12), i = sval::i16(0);
  for (int r = 1; r <= 7; ++r) ASSERT_EQ(btfix::ins(2, {u.b, i.b}, r), 0);
  for (int r = 1; r <= 18; ++r) ASSERT_EQ(btfix::ins(2, {z.b, i.b}, r), 0);
  EXPECT_EQ(hdrfield(2, 8), 2);  // one node only
  unsigned char n[NODESIZE];
  readnode(2, 1, n);
  EXPECT_EQ(n_used(n), NODESIZE);
  ASSERT_EQ(btfix::ins(2, {z.b, i.b}, 19), 0);
  EXPECT_EQ(hdrfield(2, 8), 4);  // split: a right node and a new root
  EXPECT_EQ(entries(2).size(), 26u);
}

TEST_F(btins, packed_key_is_recognised_again) {
  sval s = sval::str("aaaaaaab", 12), i = sval::i16(-7);
  ASSERT_EQ(btfix::ins(2, {s.b, i.b}, 4), 0);
  unsigned char n[NODESIZE];
  readnode(2, 1, n);
  EXPECT_LT(e_klen(n + NODEHEAD), 14);
  EXPECT_NE(e_run1(n + NODEHEAD), 0xFF);
  EXPECT_EQ(btfix::ins(2, {s.b, i.b}, 4), BTE_PRESENT);
  EXPECT_EQ(entries(2)[0].key, key2("aaaaaaab", -7));
}

// Thousands of keys in random order: after each batch the walk equals the
// model, the tree passes the checker, and no node is lost.
TEST_F(btins, random_order_against_a_model) {
  const unsigned seed = 20261222;
  std::mt19937 rng(seed);
  std::set<std::pair<std::string, int32_t>> model;
  const int n = 3000;
  for (int t = 0; t < n; ++t) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", insertion " + std::to_string(t));
    std::string s;
    int len = static_cast<int>(rng() % 13);
    for (int j = 0; j < len; ++j) s += static_cast<char>('a' + rng() % (rng() % 2 ? 2 : 20));
    int iv = static_cast<int>(rng() % 200) - 100;
    int32_t rec = 1 + static_cast<int32_t>(rng() % 50000);
    sval a = sval::str(s, 12), b = sval::i16(iv);
    bool fresh = model.emplace(key2(s, iv), rec).second;
    ASSERT_EQ(btfix::ins(2, {a.b, b.b}, rec), fresh ? 0 : BTE_PRESENT);
    if (t % 250 == 249 || t == n - 1) {
      btstats st;
      auto e = entries(2, &st);
      ASSERT_EQ(e.size(), model.size());
      size_t k = 0;
      for (const auto& m : model) {
        ASSERT_EQ(e[k].key, m.first) << k;
        ASSERT_EQ(e[k].rec, m.second) << k;
        ++k;
      }
      EXPECT_EQ(st.nodes + st.freenodes, hdrfield(2, 8) - 1);
      EXPECT_EQ(st.underfull, 0);  // splits leave both halves filled
      if (t == n - 1) {
        EXPECT_GE(st.depth, 3);
      }
    }
  }
  // Every key is found by search, at its lowest record address.
  ASSERT_EQ(btopen(2), 0);
  std::map<std::string, int32_t> lowest;
  for (const auto& m : model) lowest.emplace(m.first, m.second);
  std::mt19937 again(seed);
  for (int t = 0; t < n; ++t) {
    std::string s;
    int len = static_cast<int>(again() % 13);
    for (int j = 0; j < len; ++j) s += static_cast<char>('a' + again() % (again() % 2 ? 2 : 20));
    int iv = static_cast<int>(again() % 200) - 100;
    again();
    sval a = sval::str(s, 12), b = sval::i16(iv);
    const void* vals[] = {a.b, b.b, nullptr};
    ASSERT_EQ(btsrch(2, vals), 1) << "seed " << seed << ", key " << t;
    ASSERT_EQ(cur[1], lowest[key2(s, iv)]) << "seed " << seed << ", key " << t;
  }
  EXPECT_EQ(btclose(2), 0);
}

// A node overfilled by two growths at one level (a longer separator, then an
// entry moved up) splits into two halves that each fit a block.
TEST_F(btins, split_of_a_doubly_overfull_node_fits_both_halves) {
  ASSERT_EQ(opnbi(5), 0);
  unsigned char node[NODEROOM] = {};
  int sizes[] = {250, 14, 250, 250, 230};
  int pos = NODEHEAD;
  for (int i = 0; i < 5; ++i) {
    unsigned char* e = node + pos;
    e_setchild(e, 10 + i);
    e_setrec(e, i + 1);
    e[8] = static_cast<unsigned char>(sizes[i] - ENTHEAD);
    e[9] = 0xFF;
    pos += sizes[i];
  }
  n_setused(node, pos);
  n_setleft(node, 9);
  ASSERT_EQ(pos, 1000);
  unsigned char right[NODESIZE];
  int m = splitnd(node, 77, right);
  EXPECT_EQ(m, 270);
  EXPECT_LE(n_used(node), NODESIZE);
  EXPECT_LE(n_used(right), NODESIZE);
  EXPECT_EQ(e_rec(srchent), 3);      // the middle entry goes up
  EXPECT_EQ(e_child(srchent), 77);   // over the new right node
  EXPECT_EQ(n_left(right), 12);      // which starts below the middle's child
  EXPECT_EQ(e_rec(right + NODEHEAD), 4);
  EXPECT_EQ(n_used(right), NODEHEAD + 250 + 230);
  btrelease();
}

// Long keys make a tree of 6 levels and more; the cursor walks it in
// order with its 4 node buffers.
TEST_F(btins, deep_tree_is_walked_with_four_buffers) {
  std::mt19937 rng(99);
  std::vector<int> order(300);
  for (int i = 0; i < 300; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (int i : order) {
    char t[8];
    snprintf(t, sizeof t, "%04d", i);
    ASSERT_EQ(inslong(longkey(t, 0), i + 1), 0);
  }
  btstats st;
  auto e = entries(5, &st);
  ASSERT_EQ(e.size(), 300u);
  EXPECT_GE(st.depth, 6);
  ASSERT_EQ(btopen(5), 0);
  const void* none[] = {nullptr};
  ASSERT_EQ(btsrch(5, none), 0);
  std::vector<int32_t> got = {cur[2]};
  while (btnext(5) == 0) got.push_back(cur[2]);
  ASSERT_EQ(got.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(got[i], i + 1);
  EXPECT_EQ(btclose(5), 0);
}
}  // namespace
