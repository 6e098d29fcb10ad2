// The ksort command lines of sortint, exact to the byte, and a real run of
// this build's ksort over an intermediate file that sortint then leaves
// open for reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "exec/evaltest.h"
#include "exec/group.h"
#include "include/dict.h"
#include "include/types.h"
#include "support/openlayer.h"

// The order pool as the grammar fills it (the language library owns it in
// the program).
int16_t sqlordcnt = DEFORDCNT;
orditem* ordpool = nullptr;
int16_t ordcnt = 0;

namespace {

// Fields 1..8 of record type 1, one of every type.
void dictionary() {
  const int16_t types[] = {T_INTEGER, T_LONG, T_DATE, T_AMOUNT, T_STRING, T_DAMOUNT, T_TIME, T_FLOAT};
  nfld = 8;
  fldtab.assign(9, fldent{});
  for (int i = 0; i < 8; ++i) {
    fldtab[i + 1].f_rt = 1;
    fldtab[i + 1].f_typ = types[i];
    fldtab[i + 1].f_len = types[i] == T_STRING ? 6 : 0;
  }
}

struct key {
  int16_t fld;  // dictionary field, so its type
  int16_t sortfld;
  int16_t desc;
};

struct cmdcase {
  const char* what;
  int16_t nest;
  int16_t unique;
  std::vector<key> order;
  std::vector<key> group;
  std::vector<std::string> want;
};

TEST(Sortcmds, CommandLinesByClause) {
  dictionary();
  const std::string u = "ksort -ut\\011 -o /t/pl00001.1 /t/pl00001.1";
  const std::string end = "-o /t/pl00001.1 /t/pl00001.1";
  const cmdcase cases[] = {
      {"nothing to sort: an ungrouped aggregate", 0, 0, {}, {}, {}},
      {"unique alone", 0, 1, {}, {}, {u}},
      {"date descending as field 2", 0, 0, {{3, 2, 1}}, {}, {"ksort -t\\011 +2rn -3 " + end}},
      {"string and time sort as text", 0, 0, {{5, 0, 0}, {7, 1, 1}}, {},
       {"ksort -t\\011 +0 -1 +1r -2 " + end}},
      {"every numeric type", 0, 0, {{1, 0, 0}, {2, 1, 1}, {4, 2, 0}, {6, 3, 0}, {8, 4, 1}}, {},
       {"ksort -t\\011 +0n -1 +1rn -2 +2n -3 +3n -4 +4rn -5 " + end}},
      {"unique then the keyed sort", 0, 1, {{2, 3, 0}}, {}, {u, "ksort -t\\011 +3n -4 " + end}},
      {"group by integer then string", 0, 0, {}, {{1, 0, 0}, {5, 1, 0}},
       {"ksort -t\\011 +0n -1 +1 -2 " + end}},
      {"a group-by key is never reversed", 0, 0, {}, {{3, 11, 1}}, {"ksort -t\\011 +11n -12 " + end}},
      {"a subquery ignores the statement's order", 1, 1, {{1, 0, 0}}, {}, {u}},
      {"a grouped subquery", 2, 0, {}, {{7, 4, 0}}, {"ksort -t\\011 +4 -5 " + end}},
  };
  for (const cmdcase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fieldref> refs(c.order.size() + c.group.size() + 1);
    std::vector<orditem> ords;
    size_t r = 0;
    for (const key& k : c.order) {
      refs[r] = fieldref{};
      refs[r].fr_fld = k.fld;
      ords.push_back(orditem{&refs[r], k.desc, 0, k.sortfld});
      ++r;
    }
    flist gl{};
    for (const key& k : c.group) {
      refs[r] = fieldref{};
      refs[r].fr_fld = k.fld;
      refs[r].fr_sortfld = k.sortfld;
      if (gl.fl_first == nullptr) gl.fl_first = &refs[r];
      gl.fl_last = &refs[r];
      ++r;
    }
    ordpool = ords.data();
    ordcnt = static_cast<int16_t>(ords.size());
    query q{};
    q.q_nest = c.nest;
    q.q_unique = c.unique;
    q.q_group = c.group.empty() ? nullptr : &gl;
    char name[] = "/t/pl00001.1";
    q.q_intname = name;
    EXPECT_EQ(sortcmds(&q), c.want);
  }
  ordpool = nullptr;
  ordcnt = 0;
}

// sortint over a real file: closes the writing stream, runs ksort (unique
// removal, then the keyed sort) and reopens the sorted file from its start.
TEST(Sortint, SortsTheIntermediateFileAndReopensIt) {
  dictionary();
  std::string name = std::string("/tmp/kaldo-sortint-") + std::to_string(getpid());
  FILE* w = opnstr(name.c_str(), "w", 0);
  ASSERT_NE(w, nullptr);
  std::fputs("b     \t    10\t\n"
             "a     \t     9\t\n"
             "b     \t    10\t\n"
             "c     \t   -20\t\n",
             w);
  fieldref f{};
  f.fr_fld = 1;
  orditem o{&f, 1, 7, 1};
  ordpool = &o;
  ordcnt = 1;
  query q{};
  q.q_unique = 1;
  q.q_intname = name.data();
  q.q_intfp = w;
  sortint(&q);
  ASSERT_NE(q.q_intfp, nullptr);
  EXPECT_EQ(evaltest::slurp(q.q_intfp),
            "b     \t    10\t\n"
            "a     \t     9\t\n"
            "c     \t   -20\t\n");
  clsstr(q.q_intfp);
  std::remove(name.c_str());
  ordpool = nullptr;
  ordcnt = 0;
}

// Twelve group-by keys with three-digit field numbers make a command
// longer than the usual buffer: it is run whole.
TEST(Sortint, LongKeyListsRunWhole) {
  dictionary();
  constexpr int NF = 112, FIRSTKEY = 100, NKEYS = 12;
  std::string name = std::string("/tmp/kaldo-sortkeys-") + std::to_string(getpid());
  FILE* w = opnstr(name.c_str(), "w", 0);
  ASSERT_NE(w, nullptr);
  // Rows that differ only in the last key, in descending order.
  for (int r = 3; r >= 1; --r) {
    std::string ln;
    for (int f = 0; f < NF; ++f) ln += (f == NF - 1 ? std::to_string(r) : std::string("x")) + "\t";
    ln.back() = '\n';
    std::fputs(ln.c_str(), w);
  }
  std::vector<fieldref> keys(NKEYS);
  for (int i = 0; i < NKEYS; ++i) {
    keys[static_cast<size_t>(i)].fr_fld = 1;  // INTEGER: numeric keys
    keys[static_cast<size_t>(i)].fr_sortfld = static_cast<int16_t>(FIRSTKEY + i);
  }
  flist gl{&keys.front(), &keys.back()};
  query q{};
  q.q_group = &gl;
  q.q_intname = name.data();
  q.q_intfp = w;
  ASSERT_GT(sortcmds(&q).front().size(), static_cast<size_t>(sqlordcnt * SORTKEYSIZ + SORTCMDBASE));
  sortint(&q);
  ASSERT_NE(q.q_intfp, nullptr);
  std::string got = evaltest::slurp(q.q_intfp);
  EXPECT_LT(got.find("\t1\n"), got.find("\t2\n"));
  EXPECT_LT(got.find("\t2\n"), got.find("\t3\n"));
  clsstr(q.q_intfp);
  std::remove(name.c_str());
}

}  // namespace
