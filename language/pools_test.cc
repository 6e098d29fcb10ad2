// Pools and the value area: the overflow note of every pool at its
// capacity, the value-area notes and alignment, opfind, the deep copy, and
// statement-level overflows through the grammar.
#include "include/types.h"  // before <unistd.h> (gtest): X_OK

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "include/loopstate.h"
#include "include/tree.h"
#include "language/parse.h"
#include "language/testenv.h"
#include "loop/workarea.h"

namespace {

// gtest builds a new fixture object for each test, but the pools and these flags are globals, so
// they are set up again before every test body.
class Pools : public ::testing::Test {
 protected:
  void SetUp() override {
    testinit();
    inscript = 1;
    batch = 1;
  }
};

// Allocates until the pool refuses; returns the overflow note and the
// number of items that were had.
std::string fill(const std::function<void()>& take, int* had /*out*/) {
  *had = 0;
  // The count goes up only after a call returns, so the refused call is not included: with a
  // capacity of 3, the fourth call throws and *had is 3. The limit of 10000 ends the loop if a
  // pool never refuses, and the text returned then fails the caller's comparison.
  try {
    for (int i = 0; i < 10000; ++i) {
      take();
      ++*had;
    }
  } catch (const testfatal& f) {
    return f.note;
  }
  return "no overflow";
}

TEST_F(Pools, EveryPoolRefusesAtItsCapacity) {
  char name[] = "n";
  // The capacities of the sized pools are read from their variables and those of the fixed pools
  // from constants. Null arguments will do, since the allocation operations only store them.
  struct Case {
    const char* note;
    int cap;
    std::function<void()> take;
  } cases[] = {
      {"Node table overflow", sqlnodecnt, [] { mknode(K_CONST, nullptr, nullptr, nullptr); }},
      {"Field table overflow", sqlfldcnt, [&] { mkfield(name, nullptr); }},
      {"Table table overflow", sqltabcnt, [&] { mktable(name, nullptr); }},
      {"constant table overflow", sqlconcnt, [] { mkconst(T_LONG, nullptr); }},
      {"Select table overflow", sqlselcnt, [] { mkselect(nullptr, nullptr); }},
      {"Order table overflow", sqlordcnt, [] { mkorder(nullptr, 0); }},
      {"Query table overflow", QRYMAX,
       [] { mkquery(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"Field list table overflow", FLISTMAX, [] { mkflist(nullptr, nullptr); }},
      {"Table specification table overflow", TSPECMAX, [] { mktspec(TS_QUERY, nullptr); }},
      {"Set Items table overflow", SETMAX, [] { mksetitem(nullptr, nullptr, nullptr); }},
      {"Constant list table overflow", CLISTMAX, [] { mkclist(nullptr, nullptr); }},
      {"Literal tuple table overflow", LTUPMAX, [] { mkltuple(nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // Each case has to start from empty pools, because one leftover item would make the count fall
    // short of the capacity.
    qreset();
    int had;
    EXPECT_EQ(fill(c.take, &had), c.note);
    EXPECT_EQ(had, c.cap);
    // The reset empties the pool again.
    qreset();
    EXPECT_EQ(fill(c.take, &had), c.note);
    EXPECT_EQ(had, c.cap);
  }
}

// Dirties a node, resets, and takes a node again. poolreset only sets the counts back to 0, so the
// old bytes stay in the slot until the next allocation zero-fills it; this checks that step.
TEST_F(Pools, NewItemsAreZeroExceptTheirFields) {
  node* n = mknode(K_CONST, nullptr, nullptr, nullptr);
  n->n_tabmask = 7;
  n->n_count = 3;
  qreset();
  node* l = mknode(K_FIELD, nullptr, nullptr, nullptr);
  EXPECT_EQ(l, n);  // the same slot, used again
  EXPECT_EQ(l->n_tabmask, 0);
  EXPECT_EQ(l->n_count, 0);
  EXPECT_EQ(l->n_kind, K_FIELD);
  // mkquery copies these three globals at the moment of the call, so they have to be set before
  // it.
  starflag = 1;
  uniqflag = 0;
  nestlevel = 2;
  query* q = mkquery(nullptr, nullptr, nullptr, nullptr, n, nullptr, nullptr);
  EXPECT_EQ(q->q_star, 1);
  EXPECT_EQ(q->q_unique, 0);
  EXPECT_EQ(q->q_nest, 2);
  EXPECT_EQ(q->q_where, n);
  EXPECT_EQ(q->q_agglev, 0);
}

// The offsets follow from an empty area: "ab" and its NUL fill bytes 0 to 2, the long is rounded
// up from 3 to 4, and the short lands at 8 and ends at 10.
TEST_F(Pools, ValueArea) {
  char* s = vstr("ab");
  EXPECT_EQ(s, varea);
  EXPECT_STREQ(s, "ab");
  int32_t* l = vlong(-5);
  EXPECT_EQ(reinterpret_cast<char*>(l), varea + 4);  // the next 4-byte boundary
  EXPECT_EQ(*l, -5);
  int16_t* h = vshort(1230);
  EXPECT_EQ(reinterpret_cast<char*>(h), varea + 8);
  // From a fill of 10 the double moves up to offset 16. The address is aligned as well as the
  // offset because varea itself is declared with 8-byte alignment.
  double* d = vdouble(2.5);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % alignof(double), 0u);
  EXPECT_EQ(*d, 2.5);

  struct Case {
    const char* note;
    std::function<void()> store;
  } cases[] = {
      {"String Overflow", [] { vstr("0123456789abcdef0123456789abcde"); }},  // 32 bytes
      {"Integer stack overflow", [] { vlong(1); }},
      {"Integer stack overflow", [] { vshort(1); }},
      {"Double stack overflow", [] { vdouble(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    qreset();
    int had;
    EXPECT_EQ(fill(c.store, &had), c.note);
    EXPECT_GT(had, 0);
    // vtake compares before it moves vfill, so a refused request leaves the fill mark inside the
    // area.
    EXPECT_LE(vfill, VAREASIZE);
  }
  qreset();
  // A string of exactly the whole area minus its NUL fits; one more byte
  // does not.
  std::string big(VAREASIZE - 1, 'x');
  EXPECT_NO_THROW(vstr(big.c_str()));
  qreset();
  // The text is now VAREASIZE characters long without its NUL, which vstr refuses on the length
  // alone, before it calls vtake.
  big += 'x';
  try {
    vstr(big.c_str());
    ADD_FAILURE() << "no overflow";
  } catch (const testfatal& f) {
    EXPECT_EQ(f.note, "String Overflow");
  }
}

TEST_F(Pools, OperatorTable) {
  for (const opdesc& o : optab) {
    SCOPED_TRACE(o.o_code);
    // Comparing addresses also proves that no two rows share a code and style, as the later one of
    // such a pair could never be returned.
    EXPECT_EQ(opfind(o.o_code, o.o_style), &o);
    ASSERT_NE(o.o_rules, nullptr);
  }
  EXPECT_EQ(opfind(OP_MINUS, ST_UNARY)->o_arity, 1);
  EXPECT_EQ(opfind(OP_COUNT, ST_PLAIN)->o_arity, 0);
  EXPECT_EQ(opfind(OP_LE, ST_TABLE)->o_rules, r_tabcmp);
  // OP_MULT and OP_NOT are in the table, but not with these styles, so a match on the code alone
  // would wrongly succeed here.
  for (auto [code, style] : {std::pair<int16_t, int16_t>{OP_MULT, ST_TABLE}, {OP_NOT, ST_PLAIN}, {99, 0}}) {
    try {
      opfind(code, style);
      ADD_FAILURE() << code << "/" << style;
    } catch (const testfatal& f) {
      EXPECT_EQ(f.note, "Operator not found");
    }
  }
}

TEST_F(Pools, DeepCopySharesItemsButNotNodes) {
  fieldref* f = mkfield(vstr("a"), nullptr);
  node* a = mknode(K_FIELD, f, nullptr, nullptr);
  node* one = mknode(K_CONST, mkconst(T_LONG, vlong(1)), nullptr, nullptr);
  node* sum = mknode(K_OPER, const_cast<opdesc*>(opfind(OP_PLUS, ST_PLAIN)), a, one);
  // The chain is set so that the null chain expected in the copy shows that nodecopy cleared it.
  sum->n_chain = a;
  node* c = nodecopy(sum);
  // Three nodes were built and three copied. The field reference, constant and operator row are
  // shared, so copying uses up only the node pool.
  EXPECT_EQ(nodecnt, 6);
  EXPECT_NE(c, sum);
  EXPECT_NE(c->n_left, a);
  EXPECT_NE(c->n_right, one);
  EXPECT_EQ(c->n_left->n_ref.f, f);
  EXPECT_EQ(c->n_ref.o, sum->n_ref.o);
  EXPECT_EQ(c->n_chain, nullptr);
  EXPECT_EQ(nodecopy(nullptr), nullptr);
}

// Statement-level limits: the smallest statement over each limit ends the
// program with its note; one that just fits can be repeated.
TEST_F(Pools, StatementsOverTheLimits) {
  // The builders write the first item in the opening text and start the loop at 1, so n is the
  // exact number of tables, tuples or blocks.
  auto tables = [](int n) {
    std::string s = "select a from t";
    for (int i = 1; i < n; ++i) s += ", t";
    return s + " /\n";
  };
  auto tuples = [](int n) {
    std::string s = "insert into t : <1>";
    for (int i = 1; i < n; ++i) s += ", <1>";
    return s + " /\n";
  };
  auto blocks = [](int n) {
    std::string s = "select a from t";
    for (int i = 1; i < n; ++i) s += " where a in select a from t";
    return s + " /\n";
  };
  struct Case {
    std::string fits, over, note;
  } cases[] = {
      {tables(10), tables(11), "Table table overflow"},
      {tuples(10), tuples(11), "Constant list table overflow"},
      {blocks(5), blocks(6), "Query table overflow"},
      {"select a from t where a = '" + std::string(4000, 'x') + "' /\n",
       "select a from t where a = '" + std::string(4000, 'x') + "' or a = '" +
           std::string(100, 'y') + "' /\n",
       "String Overflow"},
  };
  std::string err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // Three rounds show that the pools are emptied between statements: ten tables each time would
    // otherwise need thirty entries.
    for (int i = 0; i < 3; ++i) EXPECT_GE(parse1(c.fits, &err), 0);
    try {
      parse1(c.over, &err);
      ADD_FAILURE() << "no overflow";
    } catch (const testfatal& f) {
      EXPECT_EQ(f.note, c.note);
    }
  }
}

}  // namespace
