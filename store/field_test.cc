// Field access: gfield with read locks and empty rows, the read-ahead
// window of bsetloc / bgfield, faccess through links and keys.
#include "store/field.h"

#include <gtest/gtest.h>

#include "store/storetest.h"

using namespace storetest;

namespace {
// The tests build a scratch database from this schema and compare what the field readers return
// with the stored bytes. The member type offers two ways to an owner: oid is declared as a link,
// while ref is a plain LONG that can only match by key value. The DATE has a null value of its
// own, and the three-byte STRING covers a width that does not fill whole words.
const char* kSchema =
    "record owner 20\n"
    "    id LONG key\n"
    "    name STRING 6\n"
    "record member 20\n"
    "    mid LONG key\n"
    "    oid LONG link owner\n"
    "    ref LONG\n"
    "    d DATE\n"
    "    amt DAMOUNT\n"
    "    t STRING 3\n";

// The base class creates the database first, so the constructor body can look up the numbers by
// name; tests then use them instead of fixed positions.
struct fielddb : scratchdb {
  int16_t own, mem;
  int16_t fid, fname, fmid, foid, fref, fd, famt, ft;
  fielddb() : scratchdb(kSchema) {
    own = static_cast<int16_t>(rtnum("owner"));
    mem = static_cast<int16_t>(rtnum("member"));
    fid = static_cast<int16_t>(fldnum(own, "id"));
    fname = static_cast<int16_t>(fldnum(own, "name"));
    fmid = static_cast<int16_t>(fldnum(mem, "mid"));
    foid = static_cast<int16_t>(fldnum(mem, "oid"));
    fref = static_cast<int16_t>(fldnum(mem, "ref"));
    fd = static_cast<int16_t>(fldnum(mem, "d"));
    famt = static_cast<int16_t>(fldnum(mem, "amt"));
    ft = static_cast<int16_t>(fldnum(mem, "t"));
  }
  // Stores values only: oid holds an owner's key but does not join the member to that owner, which
  // takes linkto.
  int32_t member(int32_t mid, int32_t oid, int32_t ref, int16_t d, double amt, const char* t) {
    return addrec(mem, {{fmid, i32(mid)}, {foid, i32(oid)}, {fref, i32(ref)}, {fd, i16(d)},
                        {famt, f64(amt)}, {ft, str(t, 3)}});
  }
  // Set the owner words of the member area of the current member.
  void linkto(int32_t owner) {
    int16_t l = fldtab[foid].f_link;
    // The owner is the long at words 4 and 5 of the member area, the two words faccess reads. The
    // next and previous links stay as they were, which is enough for faccess but does not make a
    // walkable chain.
    put(mem, static_cast<int16_t>(lnktab[l].l_memoff + 4), i32(owner).data(), 2);
  }
};

// The 0x7f fill makes any byte that the read leaves untouched show up in the comparison. The
// status of gfield is dropped here, so tests of locks call it directly.
std::string val(int16_t f, bool buffered) {
  std::string out(fieldsize(f), '\x7f');
  if (buffered) bgfield(f, out.data());
  else gfield(f, out.data());
  return out;
}

TEST(Field, GfieldReadsTheStoredForm) {
  fielddb db;
  int32_t r = db.member(5, 1, 2, 300, 12.5, "ab");
  rloc(db.mem, r);
  EXPECT_EQ(val(db.fmid, false), i32(5));
  EXPECT_EQ(val(db.fd, false), i16(300));
  EXPECT_EQ(val(db.famt, false), f64(12.5));
  EXPECT_EQ(val(db.ft, false), "ab ");  // odd width: the pad byte is not copied
}

// A null DATE is -32768, the other types give zero bytes. The status depends on the lock alone: an
// empty row without a lock returns 0, and one with lock 2 returns -2.
TEST(Field, ReadLocksAndEmptyRowsGiveNulls) {
  fielddb db;
  int32_t r = db.member(5, 1, 2, 300, 12.5, "ab");
  struct {
    const char* what;
    int16_t* f;
    int16_t lock;
    int32_t cur;
    std::string want;
    int16_t rc;
  } cases[] = {
      {"locked DATE", &db.fd, 3, r, i16(-32768), -3},
      {"locked LONG", &db.fmid, 1, r, std::string(4, '\0'), -1},
      {"empty row DATE", &db.fd, 0, -1, i16(-32768), 0},
      {"empty row STRING", &db.ft, 0, -1, std::string(3, '\0'), 0},
      {"empty row, locked", &db.famt, 2, -1, std::string(8, '\0'), -2},
      {"unlocked", &db.fd, 0, r, i16(300), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rdlock[*c.f] = c.lock;
    rloc(db.mem, c.cur);
    std::string out(fieldsize(*c.f), '\x7f');
    EXPECT_EQ(gfield(*c.f, out.data()), c.rc);
    EXPECT_EQ(out, c.want);
    // rdlock is global, so a lock left set would leak into later cases; the last one reads the
    // same DATE field that the first one locks.
    rdlock[*c.f] = 0;
  }
}

TEST(Field, GfieldFailures) {
  fielddb db;
  // Record number 0 is not the empty row, which is -1: gfield gives no null value but goes on to
  // read, and that fails with status -4.
  rloc(db.mem, 0);
  EXPECT_EXIT(val(db.fd, false), ::testing::ExitedWithCode(99), "internal system error");
  // EXPECT_EXIT runs its statement in a child process, so the report is checked through the log
  // file the child wrote.
  std::string log = slurp(db.path("errlog"));
  EXPECT_NE(log.find("Status: -4\n"), std::string::npos) << log;
  for (int16_t f : {int16_t(-1), int16_t(nfld + 1)}) {
    char buf[16];
    EXPECT_EXIT(gfield(f, buf), ::testing::ExitedWithCode(99), "internal system error");
    EXPECT_NE(slurp(db.path("errlog")).rfind("Notes: illegal field number *gfield*\n"), std::string::npos);
    EXPECT_EXIT(bgfield(f, buf), ::testing::ExitedWithCode(99), "internal system error");
    EXPECT_NE(slurp(db.path("errlog")).rfind("Notes: illegal field number *bgfield*\n"), std::string::npos);
  }
}

TEST(Field, BgfieldAgreesWithGfield) {
  fielddb db;
  for (int i = 1; i <= 12; ++i) db.member(i, i % 3, i * 7, static_cast<int16_t>(i * 100), i / 4.0, "xyz");
  for (int32_t r = 1; r <= 12; ++r) {
    SCOPED_TRACE(r);
    // bsetloc also makes r the current record, so both readers look at the same row.
    bsetloc(db.mem, r);
    EXPECT_EQ(curec[db.mem], r);
    for (int16_t f : {db.fmid, db.foid, db.fref, db.fd, db.famt, db.ft}) EXPECT_EQ(val(f, true), val(f, false));
  }
  ubufdrop();
  EXPECT_EQ(bufend, -1);
}

// reclen 4, perext 1025: 1024 records fill the 8192-byte window exactly.
const char* kWide = "record w 10250\n  a INTEGER\n  b INTEGER\nrecord v 10\n  c INTEGER\n";

TEST(Field, WindowHitsWhenTheRecordEndsAtItsLastWord) {
  scratchdb db(kWide);
  int16_t w = static_cast<int16_t>(rtnum("w")), v = static_cast<int16_t>(rtnum("v"));
  ASSERT_EQ(reclen[w], 4);
  addrec(w, {{1, i16(1)}});
  allocext(w, 0);
  hdrread(w);
  // Record 1025 becomes the highest number in use without writing the rows between. hdrread comes
  // first because hdrwrite writes back the cached header and the dbstat block together.
  hdrcached(w).nextrec = 1026;
  hdrwrite(w);
  // Extent bases count blocks of 256 words, while the window bounds count words.
  int32_t base = 256 * hdrcached(w).extent[0];
  bsetloc(w, 1);
  EXPECT_EQ(bufstart, base);
  EXPECT_EQ(bufend, base + 4096);
  fio_failafter(FIO_READ, 1, true);  // a hit must not read
  // Record 1024 starts at 4 * 1023 = 4092 words from base and its last word is 4095, just below
  // the exclusive end of 4096.
  bsetloc(w, 1024);
  EXPECT_EQ(bufstart, base);
  fio_resetfaults();
  bsetloc(w, 1025);  // one word further: a new window
  EXPECT_EQ(bufstart, base + 4096);
  // Another record type on the same volume takes the buffer over.
  addrec(v, {{fldnum(v, "c"), i16(5)}});
  bsetloc(v, 1);
  EXPECT_EQ(bufstart, 256 * hdrcached(v).extent[0]);
  char c[2];
  bgfield(static_cast<int16_t>(fldnum(v, "c")), c);
  EXPECT_EQ(getw16(c), 5);
  // A negative record type closes the read-ahead handle.
  EXPECT_NE(dupfd[0], 0);
  bsetloc(-1, 0);
  // 0 is the mark for a handle that is not open; the window is emptied along with it.
  EXPECT_EQ(dupfd[0], 0);
  EXPECT_EQ(bufend, -1);
}

TEST(Field, BgfieldOutsideTheWindowIsFatal) {
  fielddb db;
  db.member(1, 0, 0, 0, 0, "a");
  bsetloc(db.mem, 1);
  rloc(db.own, 0);
  // The id field starts at word 3 of the record, so bgfield looks for it at bufend + 12, past the
  // end of the window.
  physaddr[db.own] = bufend + 10;
  char buf[8];
  EXPECT_EXIT(bgfield(db.fid, buf), ::testing::ExitedWithCode(99), "internal system error");
}

// Each case runs in its own child process, so clearing ubuf does not disturb the buffer of the
// other tests. The size is rounded down to whole 512-byte blocks: 10000 gives 19 * 512 = 9728.
TEST(Field, InstallingTheBuffer) {
  static unsigned char mine[10000];
  EXPECT_EXIT(
      {
        ubuf = nullptr;
        iniubuf(mine, 10000);
        iniubuf(nullptr, 0);  // kept
        std::exit(ubuf == mine && ubufsize == 9728 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        ubuf = nullptr;
        iniubuf(nullptr, 0);
        std::exit(ubuf != nullptr && ubufsize == 8192 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // 8191 is one byte below UBUFMIN. There is no std::exit here, since iniubuf itself has to end
  // the process.
  EXPECT_EXIT(
      {
        ubuf = nullptr;
        iniubuf(mine, 8191);
      },
      ::testing::ExitedWithCode(99), "internal system error");
}

TEST(Field, FaccessFollowsLinksAndKeys) {
  fielddb db;
  int32_t o1 = addrec(db.own, {{db.fid, i32(100)}, {db.fname, str("one", 6)}});
  int32_t o2 = addrec(db.own, {{db.fid, i32(200)}, {db.fname, str("two", 6)}});
  // The link leads to the owner with key 100 and ref names key 200, so the two paths give
  // different records and cannot be confused.
  int32_t linked = db.member(1, 100, 200, 0, 0, "a");
  db.linkto(o1);
  // Key 100 exists, yet following oid must give -1: a link field without an owner does not fall
  // back to a key lookup.
  int32_t unlinked = db.member(2, 100, 999, 0, 0, "b");
  struct {
    const char* what;
    int32_t m;
    int16_t f;
    int16_t rc;
    int32_t owner;
  } cases[] = {
      {"through the link", linked, db.foid, 0, o1},
      {"member not linked", unlinked, db.foid, -1, 0},
      {"by key value", linked, db.fref, 0, o2},
      {"key value missing", unlinked, db.fref, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rloc(db.mem, c.m);
    // Starts from an owner other than the expected one, so a record left current from before
    // cannot pass for a result.
    rloc(db.own, o2 == c.owner ? o1 : o2);
    EXPECT_EQ(faccess(db.own, c.f), c.rc);
    EXPECT_EQ(curec[db.own], c.owner);
    EXPECT_EQ(curec[db.mem], c.m);
  }
  EXPECT_EXIT(faccess(0, db.foid), ::testing::ExitedWithCode(99), "internal system error");
}
}  // namespace
