// Processes changing one database at once: a deleting SQL, an updating
// SQL and a reading SQL started together; TBLOAD run by hand beside
// queries.  The changes must all arrive (none lost), each statement must
// be seen whole or not at all by the others (no interleaved or half-made
// change), every process must end (no deadlock: the whole run is bounded
// by a timeout) and `kaldo check` must find no problem afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/progs.h"

namespace {

using e2e::slurp;

constexpr int NROWS = 200;      // records loaded at the start
constexpr int NGROUPS = 10;     // g = id % NGROUPS
constexpr int NDELETES = 5;     // the deleter removes groups 0 .. NDELETES-1
constexpr int NUPDATES = 6;     // the updater adds 1.00 to every m this often
constexpr int NREADS = 8;       // snapshots taken by the reader
constexpr int NLOAD = 3000;     // rows of the TBLOAD run beside the queries
constexpr int TIMEOUT = 120;    // seconds: a run still going then is a deadlock

const char* kSchema =
    "record item 4000\n"
    "    id LONG key\n"
    "    g INTEGER\n"
    "    m AMOUNT\n"
    "    s STRING 4\n"
    "index item g\n";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

class Concurrency : public ::testing::Test {
 protected:
  e2e::casedir c{"kc", "KALDO_CONC_KEEP"};
  const std::string& dir = c.top;

  void SetUp() override {
    e2e::run r = c.create(kSchema);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::ostringstream rows;
    for (int id = 1; id <= NROWS; ++id) rows << id << '|' << id % NGROUPS << '|' << id << ".00|s|\n";
    r = c.load("item", "id|g|m|s|\n", rows.str());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // A shell command in the database directory with a clean environment.
  int run(const std::string& cmd) const { return c.prog({"/bin/bash", "-c", cmd}, "sh").status; }

  // A program in the database directory, its two output streams joined.
  e2e::run prog(const std::vector<std::string>& args, const std::string& name) const {
    e2e::runopts o = c.opts(name);
    o.joinerr = true;
    return e2e::runprog(args, o);
  }

  // A script of one statement run `times` times, with a pause after each
  // (a shell escape) so that the other processes get their turns.
  void script(const std::string& name, const std::string& stmt, int times, const char* pause = nullptr) {
    std::ofstream f(dir + "/db/" + name);
    f << "lines 0\n";
    for (int i = 0; i < times; ++i) {
      f << stmt << "/\n";
      if (pause) f << "!sleep " << pause << "\n";
    }
  }

  // The deleter: one group per statement, groups 0 .. NDELETES-1, with a
  // pause after each.
  void deleter(const char* pause) {
    std::ostringstream del;
    del << "lines 0\n";
    for (int g = 0; g < NDELETES; ++g) del << "delete item where g = " << g << "/\n!sleep " << pause << "\n";
    std::ofstream(dir + "/db/del.sql") << del.str();
  }

  // Shell jobs (joined by '&' or ';') run at once; 0 when all ended in
  // time.
  int together(const std::string& jobs) const {
    return run("timeout " + std::to_string(TIMEOUT) + " bash -c \"" + jobs + " & wait\"");
  }

  // Every delete of the deleter removed its whole group.
  void expectdeletes() {
    std::vector<std::string> dl = lines(slurp(dir + "/del.out"));
    ASSERT_EQ(dl.size(), size_t(NDELETES)) << slurp(dir + "/del.err");
    for (const std::string& l : dl) EXPECT_EQ(l, "20 record(s) selected, 20 record(s) deleted");
  }

  // fin: id -> m of the records at the end.
  void finalrows(std::map<long, long>& fin) {
    script("final.sql", "select id, m from item", 1);
    e2e::run f = prog({"SQL", "final.sql"}, "final");
    ASSERT_EQ(f.status, 0);
    fin = rowsof(lines(f.out));
  }

  void expectclean() {
    e2e::run r = prog({"kaldo", "check"}, "check");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "kaldo check: no problems found\n");
    EXPECT_EQ(e2e::leftover(c.tmp), "") << "work files left behind";
  }

  // id -> m in hundredths, from "id|m" rows.
  static std::map<long, long> rowsof(const std::vector<std::string>& ls) {
    std::map<long, long> r;
    for (const std::string& l : ls) {
      long id = 0, units = 0, cents = 0;
      if (std::sscanf(l.c_str(), " %ld| %ld.%ld", &id, &units, &cents) == 3) r[id] = units * 100 + cents;
    }
    return r;
  }
};

// The deleter removes one group per statement, the updater adds 1.00 to
// every record per statement, the reader takes snapshots, all at once.
TEST_F(Concurrency, DeletesUpdatesAndQueriesAtOnce) {
  deleter("0.7");
  script("upd.sql", "update item set m = m + 1.00", NUPDATES, "0.5");
  // Each snapshot is followed by its count, a line without a separator.
  script("read.sql", "select id, m from item/\nselect count(*) from item", NREADS, "0.4");
  ASSERT_EQ(together("SQL del.sql >../del.out 2>../del.err & SQL upd.sql >../upd.out 2>../upd.err & "
                     "SQL read.sql >../read.out 2>../read.err"),
            0);
  // Every delete removed its whole group: updates never move a record
  // between groups.
  ASSERT_NO_FATAL_FAILURE(expectdeletes());

  // Every update changed every record that was there when it ran: the
  // counts only fall, by whole groups.
  std::vector<std::string> ul = lines(slurp(dir + "/upd.out"));
  ASSERT_EQ(ul.size(), size_t(NUPDATES)) << slurp(dir + "/upd.err");
  int prev = NROWS;
  for (const std::string& l : ul) {
    int n = -1, refused = -1;
    ASSERT_EQ(std::sscanf(l.c_str(), "TBLOAD: %d record(s) updated, %d refused", &n, &refused), 2) << l;
    EXPECT_EQ(refused, 0);
    EXPECT_LE(n, prev);
    EXPECT_EQ(n % (NROWS / NGROUPS), 0) << l;
    prev = n;
  }

  // Each snapshot shows a state between statements: the deleted groups are
  // 0 .. j-1 for some j, and every record has had the same number of
  // updates, between 0 and NUPDATES.
  std::vector<std::string> rl = lines(slurp(dir + "/read.out"));
  std::vector<std::string> snap;
  int snaps = 0;
  for (const std::string& l : rl) {
    if (l.find('|') != std::string::npos) {
      snap.push_back(l);
      continue;
    }
    ++snaps;
    SCOPED_TRACE("snapshot " + std::to_string(snaps));
    std::map<long, long> r = rowsof(snap);
    EXPECT_EQ(std::atol(l.c_str()), long(r.size()));
    std::set<long> incs;
    std::set<int> gone;
    for (int id = 1; id <= NROWS; ++id) {
      auto it = r.find(id);
      if (it == r.end())
        gone.insert(id % NGROUPS);
      else
        incs.insert(it->second - id * 100L);
    }
    int j = 0;
    while (gone.count(j)) ++j;
    EXPECT_EQ(int(gone.size()), j) << "a group deleted out of order or in part";
    for (int g : gone) {
      int inside = 0;
      for (int id = 1; id <= NROWS; ++id) inside += (id % NGROUPS == g && r.count(id));
      EXPECT_EQ(inside, 0) << "group " << g << " deleted in part";
    }
    ASSERT_EQ(incs.size(), 1u) << "records with different numbers of updates";
    EXPECT_EQ(*incs.begin() % 100, 0);
    EXPECT_GE(*incs.begin(), 0);
    EXPECT_LE(*incs.begin(), NUPDATES * 100L);
    snap.clear();
  }
  EXPECT_EQ(snaps, NREADS) << slurp(dir + "/read.err");

  // The end: groups NDELETES.. left, each with every update.
  std::map<long, long> fin;
  ASSERT_NO_FATAL_FAILURE(finalrows(fin));
  EXPECT_EQ(fin.size(), size_t(NROWS - NDELETES * NROWS / NGROUPS));
  for (auto [id, m] : fin) {
    EXPECT_GE(id % NGROUPS, NDELETES);
    EXPECT_EQ(m, id * 100 + NUPDATES * 100) << "record " << id << " lost an update";
  }
  expectclean();
}

// TBLOAD run by hand takes the exclusive lock for its whole run: queries
// beside it see the records before the load or after it, never part of
// it, and the load waits for a long query to end.
TEST_F(Concurrency, LoaderBesideQueries) {
  std::ostringstream rows;
  for (int id = 1; id <= NLOAD; ++id) rows << NROWS + id << '|' << id % NGROUPS << '|' << id << ".50|n|\n";
  std::ofstream(dir + "/more.dat") << rows.str();
  std::ofstream(dir + "/fields") << "id|g|m|s|\n";
  // A slow query first (a join of every record with its group), then short
  // counts while the loader runs.
  std::ofstream q(dir + "/db/q.sql");
  q << "lines 0\nselect count(*) from item a, item b where a.g = b.g/\n";
  for (int i = 0; i < NREADS; ++i) q << "select count(*), sum(m) from item/\n!sleep 0.3\n";
  q.close();
  ASSERT_EQ(together("SQL q.sql >../q.out 2>../q.err & sleep 0.2; "
                     "TBLOAD -n file.db item ../more.dat ../fields beside >../tb.out 2>&1"),
            0);
  EXPECT_EQ(slurp(dir + "/tb.out"), "TBLOAD: " + std::to_string(NLOAD) + " record(s) inserted, 0 refused\n");
  std::vector<std::string> ql = lines(slurp(dir + "/q.out"));
  ASSERT_EQ(ql.size(), size_t(1 + NREADS)) << slurp(dir + "/q.err");
  // 200 records in groups of 20 joined within their group.
  EXPECT_EQ(std::atol(ql[0].c_str()), long(NGROUPS) * (NROWS / NGROUPS) * (NROWS / NGROUPS));
  // Sums in hundredths: before, 1 + ... + NROWS units; the load adds
  // (1 + ... + NLOAD) units and 0.50 for each row.
  long before = long(NROWS) * (NROWS + 1) / 2 * 100;
  long after = before + long(NLOAD) * (NLOAD + 1) / 2 * 100 + NLOAD * 50L;
  for (size_t i = 1; i < ql.size(); ++i) {
    SCOPED_TRACE(ql[i]);
    long n = 0, u = 0, c = 0;
    ASSERT_EQ(std::sscanf(ql[i].c_str(), " %ld| %ld.%ld", &n, &u, &c), 3);
    long sum = u * 100 + c;
    EXPECT_TRUE((n == NROWS && sum == before) || (n == NROWS + NLOAD && sum == after)) << "part of the load seen";
  }
  script("count.sql", "select count(*) from item", 1);
  e2e::run n = prog({"SQL", "count.sql"}, "count");
  ASSERT_EQ(n.status, 0);
  EXPECT_EQ(std::atol(n.out.c_str()), long(NROWS + NLOAD));
  expectclean();
}

// Two writers: TBLOAD updating every record by its number, by hand, while
// SQL deletes groups.  The loader's run is one whole change: it finds a
// group either all there or all gone, and what it updated stays updated.
TEST_F(Concurrency, LoaderUpdateBesideDeletes) {
  std::ostringstream rows;
  for (int r = 1; r <= NROWS; ++r) rows << r << "|0.01|\n";  // loaded in order: record r holds id r
  std::ofstream(dir + "/upd.dat") << rows.str();
  std::ofstream(dir + "/mfield") << "m|\n";
  deleter("0.3");
  ASSERT_EQ(together("SQL del.sql >../del.out 2>../del.err & sleep 0.5; "
                     "TBLOAD -U file.db item ../upd.dat ../mfield byhand >../tb.out 2>../tb.err"),
            0);
  ASSERT_NO_FATAL_FAILURE(expectdeletes());
  int n = -1, refused = -1;
  std::string tb = slurp(dir + "/tb.out");
  ASSERT_EQ(std::sscanf(tb.c_str(), "TBLOAD: %d record(s) updated, %d refused", &n, &refused), 2) << tb;
  EXPECT_EQ(n + refused, NROWS);
  EXPECT_EQ(refused % (NROWS / NGROUPS), 0) << "a group found in part";
  EXPECT_GE(n, NROWS - NDELETES * NROWS / NGROUPS);
  std::map<long, long> fin;
  ASSERT_NO_FATAL_FAILURE(finalrows(fin));
  EXPECT_EQ(fin.size(), size_t(NROWS - NDELETES * NROWS / NGROUPS));
  for (auto [id, m] : fin) EXPECT_EQ(m, 1) << "record " << id << " lost the loader's update";
  expectclean();
}

}  // namespace
