// The rollback journal: a unit's changes survive jend and vanish at
// rollback, whether the writer rolls back itself or died and a later open
// recovers; damaged journals; injected faults at every point of a unit; the
// cost of a bulk write (one journal sync per group).
#include "support/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/fileio.h"
#include "support/testchild.h"

namespace {
using testchild::exists;
using testchild::slurp;
using testchild::spit;

// One change made in a unit.
struct op {
  const char* file;
  char what;        // 'w' write, 't' truncate
  int64_t off;      // write offset, or the new size
  int64_t len;      // bytes written
};

using files = std::map<std::string, std::string>;

// "" when equal, else the first difference, short.
std::string differ(const files& got, const files& want) {
  for (const auto& [name, text] : want) {
    auto it = got.find(name);
    if (it == got.end()) return name + " missing";
    if (it->second.size() != text.size())
      return name + " has " + std::to_string(it->second.size()) + " bytes, not " + std::to_string(text.size());
    for (size_t i = 0; i < text.size(); ++i)
      if (it->second[i] != text[i]) return name + " differs at byte " + std::to_string(i);
  }
  for (const auto& [name, text] : got)
    if (!want.count(name)) return name + " should not exist";
  return "";
}

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 13) % 251);
  return s;
}

class Journal : public testchild::scratch {
 protected:
  std::map<std::string, std::string> before;
  void SetUp() override {
    scratch::SetUp();
    spit("file.db", pattern(5000, 1));
    spit("bt001.idx", pattern(1536, 2));
    spit("field.idx", pattern(600, 3));
    spit("other.txt", pattern(700, 4));
    before = snapshot();
  }
  void TearDown() override {
    fio_resetfaults();
    if (jactive()) jrollback();
    scratch::TearDown();
  }
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> m;
    for (const char* f : {"file.db", "bt001.idx", "bt002.idx", "field.idx", "other.txt"})
      if (exists(f)) m[f] = slurp(f);
    return m;
  }
  // The files as the ops leave them (computed on strings).
  static std::map<std::string, std::string> expect(std::map<std::string, std::string> m,
                                                   const std::vector<op>& ops) {
    int seed = 10;
    for (const op& o : ops) {
      std::string& s = m[o.file];
      if (o.what == 't') {
        s.resize(static_cast<size_t>(o.off), '\0');
      } else {
        if (s.size() < static_cast<size_t>(o.off + o.len)) s.resize(static_cast<size_t>(o.off + o.len), '\0');
        s.replace(static_cast<size_t>(o.off), static_cast<size_t>(o.len), pattern(static_cast<size_t>(o.len), seed));
      }
      ++seed;
    }
    return m;
  }
  // Carries the ops out through the descriptor interface; 0 or -1.
  static int apply(const std::vector<op>& ops) {
    int seed = 10;
    for (const op& o : ops) {
      int fd = fio_open(o.file, O_RDWR | O_CREAT, 0644);
      if (fd < 0) return -1;
      int64_t r = o.what == 't' ? fio_truncate(fd, o.off)
                                : fio_pwrite(fd, pattern(static_cast<size_t>(o.len), seed).data(), o.len, o.off) - o.len;
      fio_close(fd);
      if (r != 0) return -1;
      ++seed;
    }
    return 0;
  }
};

// A sync of the database file: the unit's held writes go down as a group.
int syncdb() {
  int fd = fio_open("file.db", O_RDONLY, 0);
  int r = fd >= 0 ? fio_sync(fd) : -1;
  if (fd >= 0) fio_close(fd);
  return r;
}

struct script {
  const char* name;
  std::vector<op> ops;
};

const script scripts[] = {
    {"overwrite inside a block", {{"file.db", 'w', 100, 10}}},
    {"across blocks and files", {{"file.db", 'w', 500, 1100}, {"bt001.idx", 'w', 0, 1536}, {"field.idx", 'w', 590, 10}}},
    {"same block twice", {{"file.db", 'w', 10, 5}, {"file.db", 'w', 12, 100}}},
    {"growth past the end", {{"file.db", 'w', 4990, 2000}, {"bt001.idx", 'w', 4096, 512}}},
    {"cut, then grown again", {{"file.db", 't', 1000, 0}, {"file.db", 'w', 3000, 100}}},
    {"a new index file", {{"bt002.idx", 'w', 0, 1024}, {"file.db", 'w', 0, 2}}},
    {"other files are not journaled", {{"other.txt", 'w', 0, 50}, {"file.db", 'w', 4999, 1}}},
};

TEST_F(Journal, CompletedUnitKeepsItsChanges) {
  // Writes held for the whole unit, and a group every block (groups then
  // fall inside single writes).
  for (const char* held : {static_cast<const char*>(nullptr), "1"}) {
  setenv(JHELDENV, held);
  for (const script& s : scripts) {
    SCOPED_TRACE(std::string(s.name) + (held ? ", a group per block" : ""));
    spit("file.db", before["file.db"]);
    spit("bt001.idx", before["bt001.idx"]);
    spit("field.idx", before["field.idx"]);
    spit("other.txt", before["other.txt"]);
    ::unlink("bt002.idx");
    ASSERT_EQ(jbegin("file.db"), 0);
    ASSERT_EQ(apply(s.ops), 0);
    // Before the end, reads and sizes through the interface see the changes.
    for (const auto& [name, text] : expect(before, s.ops)) {
      int fd = fio_open(name.c_str(), O_RDONLY, 0);
      ASSERT_GE(fd, 0) << name;
      std::string img(text.size() + 10, '?');
      EXPECT_EQ(fio_size(fd), static_cast<int64_t>(text.size())) << name;
      int64_t got = fio_pread(fd, img.data(), static_cast<int64_t>(img.size()), 0);
      fio_close(fd);
      EXPECT_EQ(got, static_cast<int64_t>(text.size())) << name;
      EXPECT_TRUE(img.substr(0, text.size()) == text) << name << " reads otherwise";
    }
    if (!held) {
      // Held until the end: nothing journaled has reached its file yet.
      EXPECT_FALSE(jpresent("file.db"));
      EXPECT_TRUE(slurp("file.db") == before["file.db"]);
    }
    ASSERT_EQ(jend(), 0);
    EXPECT_FALSE(jpresent("file.db"));
    EXPECT_EQ(differ(snapshot(), expect(before, s.ops)), "");
  }
  }
}

TEST_F(Journal, RollbackLiveAndAfterDeath) {
  for (const char* held : {static_cast<const char*>(nullptr), "1"}) {
  setenv(JHELDENV, held);
  for (bool dead : {false, true}) {
    for (const script& s : scripts) {
      SCOPED_TRACE(std::string(s.name) + (dead ? " (writer died)" : " (rolled back)") +
                   (held ? ", a group per block" : ""));
      spit("other.txt", before["other.txt"]);
      if (dead) {
        testchild::outcome o = testchild::runchild([&] {
          if (jbegin("file.db") != 0 || apply(s.ops) != 0 || syncdb() != 0) _exit(3);
          _exit(0);  // no jend: the unit is left half done, its writes on disk
        });
        ASSERT_EQ(o.status, 0) << o.errout;
        ASSERT_TRUE(jpresent("file.db"));
        std::string why;
        EXPECT_EQ(jrecover("file.db", &why), JR_ROLLEDBACK) << why;
      } else {
        ASSERT_EQ(jbegin("file.db"), 0);
        ASSERT_EQ(apply(s.ops), 0);
        EXPECT_EQ(jrollback(), 0);
        EXPECT_FALSE(jactive());
      }
      EXPECT_FALSE(jpresent("file.db"));
      // Everything journaled is as before; the other file keeps its change.
      std::map<std::string, std::string> want = before;
      want["other.txt"] = expect(before, s.ops)["other.txt"];
      // An index file that the writer's open made stays, empty, when the
      // unit never wrote to it.
      files got = snapshot();
      if (got.count("bt002.idx") && got["bt002.idx"].empty()) got.erase("bt002.idx");
      EXPECT_EQ(differ(got, want), "");
      EXPECT_EQ(jrecover("file.db"), JR_NONE);
    }
  }
  }
}

TEST_F(Journal, DamagedJournals) {
  // Three writes, each followed by a sync: three groups of records, each
  // synced before its write.  The journal made by a writer that died, then
  // damaged.
  const std::vector<op> ops = {{"file.db", 'w', 0, 10}, {"file.db", 'w', 1024, 10}, {"file.db", 'w', 2048, 10}};
  files done = before;
  for (const op& o : ops) done = expect(done, {o});  // each applied alone
  const std::string after = done["file.db"];
  auto leave = [&] {
    spit("file.db", before["file.db"]);
    testchild::outcome o = testchild::runchild([&] {
      if (jbegin("file.db") != 0) _exit(3);
      for (const op& o : ops)
        if (apply({o}) != 0 || syncdb() != 0) _exit(3);
      _exit(0);
    });
    ASSERT_EQ(o.status, 0);
    ASSERT_TRUE(jpresent("file.db"));
  };
  leave();
  const std::string journal = slurp("file.db-journal");
  // Records: F (14 + 7 + 4), then one B record of 512 bytes per write.
  const size_t frec = JRECHEAD + 7 + 4, brec = JRECHEAD + JBLOCK + 4;
  ASSERT_EQ(journal.size(), JHDRSIZE + frec + 3 * brec);

  struct damage {
    const char* name;
    size_t cut;        // journal cut to this length (0: not cut)
    long flip;         // byte flipped (-1: none)
    int result;
    int restored;      // leading writes undone
  } cases[] = {
      {"empty journal", 0 + 1, -1, JR_DISCARDED, 0},
      {"header cut short", 23, -1, JR_DISCARDED, 0},
      {"header damaged", 0, 9, JR_DISCARDED, 0},
      {"only the header", JHDRSIZE, -1, JR_ROLLEDBACK, 0},
      {"file record damaged", 0, static_cast<long>(JHDRSIZE + 15), JR_ROLLEDBACK, 0},
      {"second block record damaged", 0, static_cast<long>(JHDRSIZE + frec + brec + 100), JR_ROLLEDBACK, 1},
      {"last block record cut", journal.size() - 1, -1, JR_ROLLEDBACK, 2},
      {"whole journal", 0, -1, JR_ROLLEDBACK, 3},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.name);
    leave();
    std::string j = journal;
    if (d.cut == 1) j.clear();
    else if (d.cut > 0) j.resize(d.cut);
    if (d.flip >= 0) j[static_cast<size_t>(d.flip)] ^= 0x40;
    spit("file.db-journal", j);
    EXPECT_EQ(jrecover("file.db"), d.result);
    EXPECT_FALSE(jpresent("file.db"));
    // A write whose record is lost stays (it cannot have happened before
    // its record was synced in a real run; here the damage is made after).
    std::string want = after;
    for (int k = 0; k < d.restored; ++k) want.replace(static_cast<size_t>(1024 * k), 512, before["file.db"].substr(static_cast<size_t>(1024 * k), 512));
    if (d.result == JR_DISCARDED) want = after;
    EXPECT_EQ(differ({{"file.db", slurp("file.db")}}, {{"file.db", want}}), "");
  }
}

TEST_F(Journal, HostileJournalNames) {
  // A journal that names a file outside the directory, or a directory in
  // place of the journal: refused or stopped, never written through.
  ASSERT_EQ(::mkdir("file.db-journal", 0755), 0);
  std::string why;
  EXPECT_EQ(jrecover("file.db", &why), JR_FAILED);
  EXPECT_FALSE(why.empty());
  ASSERT_EQ(::rmdir("file.db-journal"), 0);
  EXPECT_EQ(differ(snapshot(), before), "");
  // A whole, well-formed journal whose records name a file that is not
  // one of the database's: made for a database called other.txt, then
  // put in place of file.db's.  Its rollback stops at that record.
  testchild::outcome o = testchild::runchild([&] {
    int fd = fio_open("other.txt", O_RDWR, 0);
    if (jbegin("other.txt") != 0 || fd < 0 || fio_pwrite(fd, "zz", 2, 0) != 2 || fio_sync(fd) != 0) _exit(3);
    _exit(0);
  });
  ASSERT_EQ(o.status, 0);
  const std::string changed = slurp("other.txt");
  ASSERT_EQ(::rename("other.txt-journal", "file.db-journal"), 0);
  EXPECT_EQ(jrecover("file.db"), JR_ROLLEDBACK);
  EXPECT_FALSE(jpresent("file.db"));
  EXPECT_TRUE(slurp("other.txt") == changed);
}

// Every write, sync, truncate and allocation point of a unit failed in
// turn, with each error kind, once and for good: the unit either completes
// or leaves the files as they were, once the fault is gone.
TEST_F(Journal, FaultAtEveryPoint) {
  const std::vector<op> ops = {{"file.db", 'w', 500, 1100}, {"bt001.idx", 'w', 1000, 1000},
                               {"file.db", 't', 3000, 0}, {"field.idx", 'w', 0, 4}};
  const auto after = expect(before, ops);
  int tried = 0;
  for (fio_kind kind : {FIO_WRITE, FIO_SYNC, FIO_TRUNCATE, FIO_ALLOC, FIO_READ}) {
    for (fio_error err : {FIO_EIO, FIO_ENOSPC, FIO_SHORT}) {
      for (bool sticky : {false, true}) {
        for (int64_t nth = 1;; ++nth) {
          SCOPED_TRACE("kind " + std::to_string(kind) + " error " + std::to_string(err) +
                       (sticky ? " sticky" : " once") + " at " + std::to_string(nth));
          for (auto& [name, text] : before) spit(name, text);
          fio_failwith(kind, nth, sticky, err);
          bool ok = jbegin("file.db") == 0;
          ok = apply(ops) == 0 && ok;
          int end = ok ? jend() : -1;
          bool done = end >= 0;  // 1: complete, its journal's removal not synced
          if (!ok && jactive()) jrollback();
          bool hit = fio_points(kind) >= nth;
          fio_resetfaults();
          if (jpresent("file.db")) {
            std::string why;
            ASSERT_EQ(jrecover("file.db", &why), JR_ROLLEDBACK) << why;
          }
          ++tried;
          if (done) {
            EXPECT_EQ(differ(snapshot(), after), "");
          } else {
            EXPECT_EQ(differ(snapshot(), before), "");
          }
          if (!hit) break;  // the fault was never reached: every point tried
        }
      }
    }
  }
  EXPECT_GT(tried, 30);
}

TEST_F(Journal, HeldWritesOneSyncEachBlockOnce) {
  ASSERT_EQ(jbegin("file.db"), 0);
  int fd = fio_open("file.db", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  std::string blk = pattern(100, 9);
  for (int64_t off = 0; off + 100 <= 5000; off += 100) ASSERT_EQ(fio_pwrite(fd, blk.data(), 100, off), 100);
  ASSERT_EQ(fio_pwrite(fd, "XYZ", 3, 6000), 3);  // past the end: a hole, then XYZ
  // The image, through another descriptor, before anything reached the file.
  int fd2 = fio_open("file.db", O_RDONLY, 0);
  ASSERT_GE(fd2, 0);
  EXPECT_EQ(fio_size(fd2), 6003);
  std::string got(6100, '?');
  EXPECT_EQ(fio_pread(fd2, got.data(), 6100, 0), 6003);
  EXPECT_EQ(got.substr(4900, 100), blk);
  EXPECT_EQ(got.substr(5000, 1000), std::string(1000, '\0'));
  EXPECT_EQ(got.substr(6000, 3), "XYZ");
  EXPECT_TRUE(slurp("file.db") == before["file.db"]);
  // A cut and a regrowth read as zeros between.
  ASSERT_EQ(fio_truncate(fd, 1000), 0);
  ASSERT_EQ(fio_pwrite(fd, "Q", 1, 2999), 1);
  EXPECT_EQ(fio_pread(fd2, got.data(), 3000, 0), 3000);
  EXPECT_EQ(got.substr(1000, 1999), std::string(1999, '\0'));
  EXPECT_EQ(got[999], blk[99]);
  ASSERT_EQ(fio_pwrite(fd, blk.data(), 100, 0), 100);  // held already
  fio_close(fd2);
  fio_close(fd);
  // Nested units end with the outermost.
  ASSERT_EQ(jbegin("file.db"), 0);
  ASSERT_EQ(jend(), 0);
  EXPECT_TRUE(jactive());
  ASSERT_EQ(jend(), 0);
  EXPECT_FALSE(jpresent("file.db"));
  jstats st = jcounters();
  EXPECT_EQ(st.js_blocks, 10);  // every old block once
  EXPECT_EQ(st.js_syncs, 1);
  EXPECT_EQ(differ({{"file.db", slurp("file.db")}}, {{"file.db", got.substr(0, 3000)}}), "");
}

// Random writes, cuts, reads and syncs against a model of the files, with
// a pool of 3 held blocks (slots taken back from clean blocks all the
// time), 40, and the default: every read sees the model, and the unit ends
// as the model, or as before when it is rolled back or its writer dies.
// Mostly zeros, as a file made at its full size and partly filled: per
// block of 512, all zeros, zeros but for one byte at 4, 8 or 511 (a zero
// first word, a block of zeros for no test of it), or patterned.
std::string zeroish(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    size_t b = i / JBLOCK + static_cast<size_t>(seed), at = i % JBLOCK;
    switch (b % 6) {
      case 1: if (at == 4) s[i] = 'a'; break;
      case 2: if (at == 8) s[i] = 'b'; break;
      case 3: if (at == JBLOCK - 1) s[i] = 'c'; break;
      case 5: s[i] = static_cast<char>(1 + (i + static_cast<size_t>(seed)) % 250); break;
      default: break;
    }
  }
  return s;
}

// Random writes, reads, cuts and syncs against strings, on patterned files
// and on files of mostly zeros (runs of zero blocks in the journal),
// written with patterns and with zeros.
TEST_F(Journal, HeldBlocksAgainstAModel) {
  const char* names[] = {"file.db", "bt001.idx"};
  for (bool zeros : {false, true})
  for (const char* held : {"3", "40", static_cast<const char*>(nullptr)}) {
    for (int end = 0; end < 6; ++end) {  // 0 jend, 1 jrollback, 2 the writer dies; +3 reads kept
      SCOPED_TRACE(std::string(zeros ? "zeros, " : "") + (held ? held : "default") + " held, end " + std::to_string(end));
      const bool keep = end >= 3;
      setenv(JHELDENV, held);
      if (zeros) {
        before["file.db"] = zeroish(5000, 0);
        before["bt001.idx"] = zeroish(3 * JBLOCK + 7, 3) + std::string(1000, '\0');
      }
      for (auto& [name, text] : before) spit(name, text);
      files model = before;
      auto run = [&]() -> bool {
        std::mt19937 rng(1234 + static_cast<unsigned>(end));
        if (jbegin("file.db") != 0) return false;
        if (keep) jkeepreads();
        int fds[2];
        for (int i = 0; i < 2; ++i)
          if ((fds[i] = fio_open(names[i], O_RDWR, 0)) < 0) return false;
        for (int step = 0; step < 600; ++step) {
          int which = static_cast<int>(rng() % 2);
          std::string& m = model[names[which]];
          int fd = fds[which];
          unsigned what = rng() % 20;
          if (what < 9) {  // a write, often within one block
            int64_t off = rng() % 9000, len = 1 + (rng() % 3 ? rng() % 200 : rng() % 1500);
            std::string data = zeros && step % 2 ? zeroish(static_cast<size_t>(len), step) : pattern(static_cast<size_t>(len), step);
            if (fio_pwrite(fd, data.data(), len, off) != len) return false;
            if (m.size() < static_cast<size_t>(off + len)) m.resize(static_cast<size_t>(off + len), '\0');
            m.replace(static_cast<size_t>(off), static_cast<size_t>(len), data);
          } else if (what < 18) {  // a read
            int64_t off = rng() % 9500, len = 1 + rng() % 1600;
            std::string got(static_cast<size_t>(len), '?');
            int64_t want = std::max<int64_t>(0, std::min<int64_t>(len, static_cast<int64_t>(m.size()) - off));
            if (fio_pread(fd, got.data(), len, off) != want) return false;
            if (got.compare(0, static_cast<size_t>(want), m, static_cast<size_t>(std::min<int64_t>(off, static_cast<int64_t>(m.size()))), static_cast<size_t>(want)) != 0) {
              ADD_FAILURE() << "step " << step << ": " << names[which] << " reads otherwise at " << off;
              return false;
            }
            if (fio_size(fd) != static_cast<int64_t>(m.size())) return false;
          } else if (what == 18) {  // a cut
            int64_t size = rng() % 6000;
            if (fio_truncate(fd, size) != 0) return false;
            m.resize(static_cast<size_t>(size), '\0');
          } else if (fio_sync(fd) != 0) {
            return false;
          }
        }
        for (int fd : fds) fio_close(fd);
        return true;
      };
      if (end % 3 == 2) {
        testchild::outcome o = testchild::runchild([&] {
          if (!run() || syncdb() != 0) _exit(3);
          _exit(0);
        });
        ASSERT_EQ(o.status, 0) << o.errout;
        std::string why;
        ASSERT_EQ(jrecover("file.db", &why), JR_ROLLEDBACK) << why;
      } else {
        ASSERT_TRUE(run());
        if (end % 3 == 0) {
          ASSERT_EQ(jend(), 0);
        } else {
          ASSERT_EQ(jrollback(), 0);
        }
      }
      EXPECT_FALSE(jpresent("file.db"));
      EXPECT_EQ(differ(snapshot(), end % 3 == 0 ? model : before), "");
    }
  }
}

// The old blocks of a unit go to the journal as they gather, unsynced
// until their group: the journal is there before the end, one sync serves
// the unit, a writer that dies before the group leaves the files as they
// were, and a fault at any write or sync point ends complete or undone.
TEST_F(Journal, RecordsGoAheadOfTheirGroup) {
  const std::string big = pattern(800 * JBLOCK, 5);
  auto touchall = [&]() -> bool {  // one byte in each of 800 blocks
    int fd = fio_open("file.db", O_RDWR, 0);
    if (fd < 0) return false;
    for (int64_t b = 0; b < 800; ++b)
      if (fio_pwrite(fd, "#", 1, b * JBLOCK + 7) != 1) return false;
    fio_close(fd);
    return true;
  };
  std::string after = big;
  for (size_t b = 0; b < 800; ++b) after[b * JBLOCK + 7] = '#';
  spit("file.db", big);
  ASSERT_EQ(jbegin("file.db"), 0);
  ASSERT_TRUE(touchall());
  EXPECT_TRUE(jpresent("file.db"));
  EXPECT_TRUE(slurp("file.db") == big);
  ASSERT_EQ(jend(), 0);
  EXPECT_EQ(jcounters().js_syncs, 1);
  EXPECT_EQ(jcounters().js_blocks, 800);
  EXPECT_TRUE(slurp("file.db") == after);

  spit("file.db", big);
  testchild::outcome o = testchild::runchild([&] {
    if (jbegin("file.db") != 0 || !touchall()) _exit(3);
    _exit(0);  // the records written, never synced, no group
  });
  ASSERT_EQ(o.status, 0) << o.errout;
  ASSERT_TRUE(jpresent("file.db"));
  EXPECT_EQ(jrecover("file.db"), JR_ROLLEDBACK);
  EXPECT_TRUE(slurp("file.db") == big);

  for (fio_kind kind : {FIO_WRITE, FIO_SYNC}) {
    for (int64_t nth = 1;; ++nth) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " at " + std::to_string(nth));
      spit("file.db", big);
      fio_failwith(kind, nth, false, FIO_SHORT);
      bool ok = jbegin("file.db") == 0 && touchall();
      int endrc = ok ? jend() : -1;
      if (!ok && jactive()) jrollback();
      bool hit = fio_points(kind) >= nth;
      fio_resetfaults();
      if (jpresent("file.db")) {
        ASSERT_EQ(jrecover("file.db"), JR_ROLLEDBACK);
      }
      std::string now = slurp("file.db");
      EXPECT_TRUE(now == (endrc >= 0 ? after : big));
      if (!hit) break;
    }
  }
}

// What the journal holds is read from memory: a block written in the unit,
// a block that a group wrote and kept clean, and (for a unit that asked
// for it) a block a short read brought in cost no read of the file; a
// write into an untouched block reads it once for its record and image.
TEST_F(Journal, HeldBlocksAreReadFromMemory) {
  setenv(JHELDENV, "4");
  ASSERT_EQ(jbegin("file.db"), 0);
  jkeepreads();
  int fd = fio_open("file.db", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  char buf[2048];
  int64_t reads = fio_points(FIO_READ);
  ASSERT_EQ(fio_pwrite(fd, "ab", 2, 1030), 2);
  EXPECT_EQ(fio_points(FIO_READ), reads + 1);
  ASSERT_EQ(fio_pread(fd, buf, 512, 1024), 512);
  EXPECT_EQ(std::string(buf + 6, 2), "ab");
  EXPECT_EQ(fio_points(FIO_READ), reads + 1);
  for (int64_t b = 3; b < 7; ++b) ASSERT_EQ(fio_pwrite(fd, "c", 1, b * JBLOCK), 1);  // a group
  EXPECT_EQ(jcounters().js_syncs, 1);
  EXPECT_TRUE(slurp("file.db").substr(1030, 2) == "ab");
  reads = fio_points(FIO_READ);
  ASSERT_EQ(fio_pread(fd, buf, 512, 5 * JBLOCK), 512);  // clean, kept
  EXPECT_EQ(buf[0], 'c');
  EXPECT_EQ(fio_points(FIO_READ), reads);
  ASSERT_EQ(fio_pread(fd, buf, 600, 0), 600);  // not held: from the file (one read), then kept
  EXPECT_EQ(fio_points(FIO_READ), reads + 1);
  ASSERT_EQ(fio_pread(fd, buf, 100, 500), 100);
  ASSERT_EQ(fio_pwrite(fd, "d", 1, 3), 1);  // kept clean: recorded from memory
  EXPECT_EQ(fio_points(FIO_READ), reads + 1);
  ASSERT_EQ(fio_pread(fd, buf, 2000, 0), 2000);  // a long read is not kept
  EXPECT_EQ(fio_points(FIO_READ), reads + 2);
  EXPECT_EQ(buf[3], 'd');
  EXPECT_EQ(std::string(buf + 1030, 2), "ab");
  fio_close(fd);
  ASSERT_EQ(jend(), 0);
  std::string want = before["file.db"];
  want.replace(1030, 2, "ab");
  want[3] = 'd';
  for (int64_t b = 3; b < 7; ++b) want[static_cast<size_t>(b * JBLOCK)] = 'c';
  EXPECT_TRUE(slurp("file.db") == want);
  // Rolled back: the block written after it was kept clean comes back too.
  // With room in the pool, a short read brings its whole window along.
  setenv(JHELDENV, nullptr);
  spit("file.db", before["file.db"]);
  ASSERT_EQ(jbegin("file.db"), 0);
  jkeepreads();
  fd = fio_open("file.db", O_RDWR, 0);
  reads = fio_points(FIO_READ);
  ASSERT_EQ(fio_pread(fd, buf, 10, 0), 10);
  ASSERT_EQ(fio_pread(fd, buf, 10, 7 * JBLOCK), 10);
  EXPECT_EQ(fio_points(FIO_READ), reads + 1);
  ASSERT_EQ(fio_pwrite(fd, "e", 1, 3), 1);
  ASSERT_EQ(fio_sync(fd), 0);  // a group: the block reaches the file
  fio_close(fd);
  EXPECT_EQ(slurp("file.db")[3], 'e');
  ASSERT_EQ(jrollback(), 0);
  EXPECT_TRUE(slurp("file.db") == before["file.db"]);
}

// The header's checksum (CRC-32, reflected 0xEDB88320), for journals
// whose version a test changes.
uint32_t crcref(const unsigned char* p, size_t n, uint32_t seed = 0) {
  uint32_t c = ~seed;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// Old blocks of zeros (a file made at its full size) go to the journal as
// runs of a few bytes, the last block's shorter tail too; rollback gives
// them their zeros back.  A journal of the first version, which has no
// such records, is rolled back as before; one of them in it ends it.
TEST_F(Journal, ZeroBlocksInAFewBytes) {
  std::string img(4400, '\0');
  img.replace(2048, 2048, pattern(2048, 7));
  spit("file.db", img);
  const std::vector<op> ops = {{"file.db", 'w', 100, 4250}};  // blocks 0 ... 8
  const std::string after = expect({{"file.db", img}}, ops)["file.db"];
  auto leave = [&] {
    spit("file.db", img);
    testchild::outcome o = testchild::runchild([&] {
      if (jbegin("file.db") != 0 || apply(ops) != 0 || syncdb() != 0) _exit(3);
      _exit(0);
    });
    ASSERT_EQ(o.status, 0) << o.errout;
    ASSERT_TRUE(jpresent("file.db"));
    ASSERT_TRUE(slurp("file.db") == after);
  };
  leave();
  const std::string journal = slurp("file.db-journal");
  // F, then Z (blocks 0-3), B for blocks 4-7, Z (block 8, 304 bytes).
  const size_t frec = JRECHEAD + 7 + 4, zrec = JRECHEAD + 4 + 4, brec = JRECHEAD + JBLOCK + 4;
  ASSERT_EQ(journal.size(), JHDRSIZE + frec + zrec + 4 * brec + zrec);
  EXPECT_EQ(journal[JHDRSIZE + frec], 'Z');
  EXPECT_EQ(journal[JHDRSIZE + frec + JRECHEAD], 4);
  // Every record's checksum is the CRC-32 of its bytes seeded by the nonce.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(journal[at + static_cast<size_t>(k)]);
    return v;
  };
  const auto* j = reinterpret_cast<const unsigned char*>(journal.data());
  EXPECT_EQ(u32(20), crcref(j, 20));
  for (size_t at = JHDRSIZE, len; at < journal.size(); at += JRECHEAD + len + 4) {
    len = static_cast<size_t>(j[at + 12] | j[at + 13] << 8);
    EXPECT_EQ(u32(at + JRECHEAD + len), crcref(j + at, JRECHEAD + len, u32(12))) << "record at " << at;
  }
  struct { const char* what; int version; bool restored; } cases[] = {
      {"this version", 2, true}, {"first version", 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    leave();
    std::string j = journal;
    unsigned char h[JHDRSIZE];
    std::memcpy(h, j.data(), JHDRSIZE);
    h[8] = static_cast<unsigned char>(c.version);
    uint32_t crc = crcref(h, 20);
    for (int k = 0; k < 4; ++k) h[20 + k] = static_cast<unsigned char>(crc >> (8 * k));
    j.replace(0, JHDRSIZE, reinterpret_cast<const char*>(h), JHDRSIZE);
    spit("file.db-journal", j);
    EXPECT_EQ(jrecover("file.db"), JR_ROLLEDBACK);
    EXPECT_TRUE(slurp("file.db") == (c.restored ? img : after));
  }
  // Rolled back by the writer itself.
  spit("file.db", img);
  ASSERT_EQ(jbegin("file.db"), 0);
  ASSERT_EQ(apply(ops), 0);
  ASSERT_EQ(syncdb(), 0);
  ASSERT_EQ(jrollback(), 0);
  EXPECT_TRUE(slurp("file.db") == img);
}

// A writer that dies with its nth write torn (half of it down, nothing
// after), in a unit of many groups over files of mostly zeros: the next
// open finds the files as they were, or as the unit left them when it had
// completed.
TEST_F(Journal, ZeroRunsSurviveADeathAtEveryWrite) {
  before["file.db"] = zeroish(5000, 0);
  before["bt001.idx"] = zeroish(3 * JBLOCK + 7, 3) + std::string(1000, '\0');
  const std::vector<op> ops = {{"file.db", 'w', 700, 2000}, {"bt001.idx", 'w', 100, 3000},
                               {"file.db", 't', 1500, 0},   {"file.db", 'w', 4000, 900},
                               {"bt001.idx", 'w', 2600, 20}, {"file.db", 'w', 3, 5}};
  const auto after = expect(before, ops);
  setenv(JHELDENV, "3");
  for (int64_t nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    for (auto& [name, text] : before) spit(name, text);
    testchild::outcome o = testchild::runchild([&] {
      fio_failwith(FIO_WRITE, nth, true, FIO_SHORT);
      bool done = jbegin("file.db") == 0 && apply(ops) == 0 && jend() == 0;
      _exit(fio_points(FIO_WRITE) < nth ? 5 : done ? 0 : 1);  // no rollback: the writer is gone
    });
    ASSERT_TRUE(o.status == 0 || o.status == 1 || o.status == 5) << o.errout;
    if (jpresent("file.db")) {
      std::string why;
      ASSERT_EQ(jrecover("file.db", &why), JR_ROLLEDBACK) << why;
    }
    EXPECT_EQ(differ(snapshot(), o.status == 1 ? before : after), "");
    if (o.status == 5) break;  // every write point tried
  }
}

// Hand-made journals with runs of zeros: a run gives its blocks zeros up
// to the old end, but for a block an earlier record restored; a run that
// cannot be one ends the journal (nothing behind it is restored).
TEST_F(Journal, ZeroRunsAtRollback) {
  const uint32_t nonce = 99;
  auto le = [](int64_t v, int n) {
    std::string b(static_cast<size_t>(n), '\0');
    for (int k = 0; k < n; ++k) b[static_cast<size_t>(k)] = static_cast<char>(v >> (8 * k));
    return b;
  };
  auto header = [&](int version) {
    std::string h = "KALDOJNL" + le(version, 4) + le(nonce, 4) + le(0, 4);
    return h + le(crcref(reinterpret_cast<const unsigned char*>(h.data()), 20), 4);
  };
  auto rec = [&](char kind, int64_t value, const std::string& pay) {
    std::string r = std::string(1, kind) + '\0' + le(0, 2) + le(value, 8) + le(static_cast<int64_t>(pay.size()), 2) + pay;
    return r + le(crcref(reinterpret_cast<const unsigned char*>(r.data()), r.size(), nonce), 4);
  };
  const std::string& old = before["file.db"];  // 5000 bytes: blocks 0 ... 9
  const std::string frec = rec('F', 5000, "file.db");
  auto zeroed = [&](std::string s, int64_t from, int64_t to) {
    for (int64_t i = from * JBLOCK; i < std::min<int64_t>(to * JBLOCK, 5000); ++i) s[static_cast<size_t>(i)] = '\0';
    return s;
  };
  std::string vblock = old;
  vblock.replace(0, 512, std::string(512, 'v'));
  std::string wblock = zeroed(old, 2, 4);
  wblock.replace(1024, 512, std::string(512, 'w'));
  struct { const char* what; std::string journal; std::string want; } cases[] = {
      {"a run and a block", header(2) + frec + rec('Z', 2, le(2, 4)) + rec('B', 0, std::string(512, 'v')),
       zeroed(vblock, 2, 4)},
      {"a run to the old end", header(2) + frec + rec('Z', 8, le(2, 4)), zeroed(old, 8, 10)},
      {"a block restored first", header(2) + frec + rec('B', 2, std::string(512, 'w')) + rec('Z', 2, le(2, 4)),
       wblock},
      {"a run of no blocks", header(2) + frec + rec('Z', 2, le(0, 4)) + rec('B', 0, std::string(512, 'v')), old},
      {"a run past the old end", header(2) + frec + rec('Z', 9, le(2, 4)) + rec('B', 0, std::string(512, 'v')), old},
      {"a run of eight payload bytes", header(2) + frec + rec('Z', 2, le(2, 8)) + rec('B', 0, std::string(512, 'v')),
       old},
      {"a run in a first-version journal", header(1) + frec + rec('Z', 2, le(2, 4)) + rec('B', 0, std::string(512, 'v')),
       old},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spit("file.db", old + "grown");  // cut back to its old size at rollback
    spit("file.db-journal", c.journal);
    EXPECT_EQ(jrecover("file.db"), JR_ROLLEDBACK);
    EXPECT_FALSE(jpresent("file.db"));
    EXPECT_EQ(differ({{"file.db", slurp("file.db")}}, {{"file.db", c.want}}), "");
  }
}

// Windows of a short read go on for a file whose window blocks are asked
// for later (records reached all over the database file) and stop, once
// enough were brought, for one whose are not (index nodes in no order).
TEST_F(Journal, WindowsFollowTheirUse) {
  const int64_t blocks = 8 * 1024;
  spit("file.db", pattern(static_cast<size_t>(blocks * JBLOCK), 5));
  spit("bt001.idx", pattern(static_cast<size_t>(blocks * JBLOCK), 6));
  ASSERT_EQ(jbegin("file.db"), 0);
  jkeepreads();
  int db = fio_open("file.db", O_RDONLY, 0), ix = fio_open("bt001.idx", O_RDONLY, 0);
  ASSERT_GE(db, 0);
  ASSERT_GE(ix, 0);
  char buf[16];
  for (int64_t b = 0; b < blocks - 16; ++b) {
    ASSERT_EQ(fio_pread(db, buf, 16, b * JBLOCK), 16);                // every block
    if (b % 8 == 0) {
      ASSERT_EQ(fio_pread(ix, buf, 16, b * JBLOCK), 16);  // one of each window
    }
  }
  struct { const char* what; int fd; int64_t reads; } cases[] = {{"database file", db, 1}, {"index", ix, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t reads = fio_points(FIO_READ);
    for (int64_t b = blocks - 8; b < blocks - 6; ++b) ASSERT_EQ(fio_pread(c.fd, buf, 16, b * JBLOCK), 16);
    EXPECT_EQ(fio_points(FIO_READ), reads + c.reads);
    ASSERT_EQ(std::string(buf, 16), pattern(static_cast<size_t>(blocks * JBLOCK), c.fd == db ? 5 : 6).substr(static_cast<size_t>((blocks - 7) * JBLOCK), 16));
  }
  fio_close(db);
  fio_close(ix);
  ASSERT_EQ(jend(), 0);
}

// A block far into a file (its number beyond what the block map's pages
// cover) is held like any other; one beyond any file a file system keeps
// is refused, and the unit rolls back whole.
TEST_F(Journal, FarBlocks) {
  const int64_t far = (int64_t(1) << 36) + 700;  // 64 GB: a hole before it
  ASSERT_EQ(jbegin("file.db"), 0);
  int fd = fio_open("file.db", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fio_pwrite(fd, "far", 3, far), 3);
  ASSERT_EQ(fio_pwrite(fd, "near", 4, 10), 4);
  char buf[4] = {};
  ASSERT_EQ(fio_pread(fd, buf, 3, far), 3);
  EXPECT_EQ(std::string(buf, 3), "far");
  EXPECT_EQ(fio_size(fd), far + 3);
  errno = 0;
  EXPECT_EQ(fio_pwrite(fd, "x", 1, int64_t(1) << 60), -1);
  EXPECT_EQ(errno, EFBIG);
  fio_close(fd);
  ASSERT_EQ(jrollback(), 0);
  EXPECT_TRUE(slurp("file.db") == before["file.db"]);
  ASSERT_EQ(jbegin("file.db"), 0);
  fd = fio_open("file.db", O_RDWR, 0);
  ASSERT_EQ(fio_pwrite(fd, "far", 3, far), 3);
  fio_close(fd);
  ASSERT_EQ(jend(), 0);
  fd = fio_open("file.db", O_RDONLY, 0);
  EXPECT_EQ(fio_size(fd), far + 3);
  ASSERT_EQ(fio_pread(fd, buf, 3, far), 3);
  EXPECT_EQ(std::string(buf, 3), "far");
  fio_close(fd);
  ::truncate("file.db", 0);  // the hole's blocks given back at once
}

TEST_F(Journal, FaultKindsOfTheInterface) {
  int fd = fio_open("other.txt", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  struct { fio_error err; int errnum; size_t kept; } cases[] = {
      {FIO_EIO, EIO, 0}, {FIO_ENOSPC, ENOSPC, 0}, {FIO_SHORT, ENOSPC, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    ASSERT_EQ(fio_pwrite(fd, std::string(700, 'a').data(), 700, 0), 700);
    fio_failwith(FIO_WRITE, 1, false, c.err);
    errno = 0;
    EXPECT_EQ(fio_pwrite(fd, std::string(100, 'b').data(), 100, 0), -1);
    EXPECT_EQ(errno, c.errnum);
    std::string s = slurp("other.txt");
    EXPECT_EQ(s.substr(0, c.kept), std::string(c.kept, 'b'));
    EXPECT_EQ(s[c.kept], 'a');
    EXPECT_EQ(fio_pwrite(fd, "c", 1, 0), 1);  // once: the next one passes
  }
  fio_failwith(FIO_ALLOC, 2, true, FIO_EIO);
  EXPECT_FALSE(fio_allocfails());
  EXPECT_TRUE(fio_allocfails());
  EXPECT_TRUE(fio_allocfails());
  fio_close(fd);
}
}  // namespace
