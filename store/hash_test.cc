// Key access by hashing: probing with wrap-round, freed and empty slots,
// check bytes, key lookup from search arguments, freeing a slot.
#include "store/hash.h"

#include <gtest/gtest.h>

#include "store/storetest.h"

using namespace storetest;

namespace {
// The tests place slots by hand or through addrec, then check which record a key lookup makes
// current. Three of the types have a key and a capacity of 1, which keeps the table at 7 slots,
// small enough to steer a probe to a chosen slot. Type ck has a key combined from two fields, for
// building a key out of search arguments, and nk has none.
const char* kSchema =
    "record k 1\n"
    "    id INTEGER key\n"
    "    v INTEGER\n"
    "record ck 1\n"
    "    a INTEGER\n"
    "    b STRING 3\n"
    "    combined ab a b key\n"
    "record sk 1\n"
    "    name STRING 4 key\n"
    "record nk 1\n"
    "    x INTEGER\n";

// hashkey returns a word address; dividing the distance from HTLSTRT by the 3 words of a slot
// gives the slot index.
int32_t homeslot(int16_t rt, const std::string& key) { return (hashkey(rt, key.data()) - HTLSTRT) / 3; }

struct hashdb : scratchdb {
  int16_t k, ck, sk, nk;
  hashdb() : scratchdb(kSchema) {
    k = static_cast<int16_t>(rtnum("k"));
    ck = static_cast<int16_t>(rtnum("ck"));
    sk = static_cast<int16_t>(rtnum("sk"));
    nk = static_cast<int16_t>(rtnum("nk"));
  }
  // A key value of k whose home slot is s.
  std::string keyat(int32_t s) {
    // Tries values until one hashes to s, so tests do not depend on particular hash results.
    for (int v = 1; v < 10000; ++v)
      if (homeslot(k, i16(static_cast<int16_t>(v))) == s) return i16(static_cast<int16_t>(v));
    // This failure does not stop the test; the caller carries on with key 0.
    ADD_FAILURE() << "no key with home slot " << s;
    return i16(0);
  }
};

TEST(Hash, TableIsTheSmallestPrimeAboveTwiceTheCapacities) {
  hashdb db;
  EXPECT_EQ(hslots, 7);  // 2 * 3 + 1
  EXPECT_EQ(HTLEND - HTLSTRT, 21);
  EXPECT_EQ(HTLSTRT % 256, 0);
}

TEST(Hash, ProbeFromTheLastSlotWrapsToTheFirst) {
  hashdb db;
  // The home slot is 6, the last one, so the first read gets just (21 - 18) / 3 = 1 slot. That
  // slot belongs to another record; the next address is HTLEND, where hprobe goes back to HTLSTRT
  // and reads all 7 slots.
  std::string key = db.keyat(hslots - 1);
  int32_t other = addrec(db.k, {{1, i16(9999)}}, false);
  int32_t mine = addrec(db.k, {{1, key}}, false);
  setslot(hslots - 1, db.k, chkbyte(db.k, i16(9999).data()), other);
  setslot(0, db.k, chkbyte(db.k, key.data()), mine);
  EXPECT_EQ(access(db.k, key.data()), 0);
  EXPECT_EQ(curec[db.k], mine);
}

TEST(Hash, FreedSlotsGoOnEmptySlotsEndTheProbe) {
  hashdb db;
  std::string key = db.keyat(2);
  int32_t r = addrec(db.k, {{1, key}}, false);
  unsigned char chk = chkbyte(db.k, key.data());
  // Record number -1 marks a freed slot, so the probe goes on to slot 3.
  setslot(2, db.k, 0, -1);
  setslot(3, db.k, chk, r);
  EXPECT_EQ(access(db.k, key.data()), 0);
  EXPECT_EQ(curec[db.k], r);
  // With record number 0 in the home slot the probe ends there, although slot 3 still names the
  // record. This is why freeing a slot must write -1 and not 0.
  setslot(2, 0, 0, 0);
  EXPECT_EQ(access(db.k, key.data()), -2);
  EXPECT_EQ(curec[db.k], 0);
}

TEST(Hash, CheckBytesAndRecordWordsDecideWhatIsRead) {
  hashdb db;
  std::string key = db.keyat(4);
  unsigned char chk = chkbyte(db.k, key.data());
  int32_t r = addrec(db.k, {{1, key}}, false);
  int32_t other = addrec(db.k, {{1, i16(31000)}}, false);
  // A slot is only a hint: the check byte decides whether the record is read, then its type word
  // and key decide the match. Check byte 0 lets the other record be read, but its key 31000
  // differs, so the result is -2.
  struct {
    const char* what;
    unsigned char chk;
    int32_t rec;
    bool deleted, negstatus;
    int16_t want;
  } cases[] = {
      {"matching check byte", chk, r, false, false, 0},
      {"check byte 0 matches any key", 0, r, false, false, 0},
      {"check byte 0, other key", 0, other, false, false, -2},
      {"wrong check byte is not read", static_cast<unsigned char>(chk ^ 0x55), r, false, false, -2},
      {"deleted record is skipped", chk, r, true, false, -2},
      {"negative status word", chk, r, false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // put writes to the current record, so r is made current first. Both words are rewritten for
    // each case, which clears the marks of the one before.
    rloc(db.k, r);
    unsigned char w[4];
    // A deleted record carries its type number negated, so access no longer sees it as type k.
    putw16(w, c.deleted ? static_cast<int16_t>(-db.k) : db.k);
    putw16(w + 2, c.negstatus ? -1 : 0);
    put(db.k, 1, w, 2);
    setslot(4, db.k, c.chk, c.rec);
    EXPECT_EQ(access(db.k, key.data()), c.want);
    EXPECT_EQ(curec[db.k], c.want >= 0 ? c.rec : 0);
  }
}

// No slot has record number 0 to end the probe, so the count of 21 / 3 = 7 rounds has to.
TEST(Hash, AFullTableWithoutEmptySlotsStillEnds) {
  hashdb db;
  for (int32_t s = 0; s < hslots; ++s) setslot(s, db.k, 0, -1);
  EXPECT_EQ(access(db.k, i16(5).data()), -2);
}

TEST(Hash, RecordTypesWithoutKeys) {
  hashdb db;
  EXPECT_EQ(keylen(db.nk), 0);
  // access returns before it looks at the key, so the bytes passed do not matter.
  EXPECT_EQ(access(db.nk, "xx"), -1);
  sarg args[2];
  int16_t x = 1;
  args[0].field = static_cast<int16_t>(fldnum(db.nk, "x"));
  args[0].op = SA_EQ;
  args[0].value = &x;
  EXPECT_EQ(ukeyacc(db.nk, args), -2);
}

// Each part of the combined key needs an equality with a plain value and no upper bound. An
// unusable argument is passed over rather than ending the search, so a later one for the same
// field still counts.
TEST(Hash, UkeyaccBuildsTheKeyFromEqualities) {
  hashdb db;
  int16_t fa = static_cast<int16_t>(fldnum(db.ck, "a")), fb = static_cast<int16_t>(fldnum(db.ck, "b"));
  EXPECT_EQ(keylen(db.ck), 5);  // INTEGER, STRING 3: the pad byte is not part of it
  int32_t r = addrec(db.ck, {{fa, i16(12)}, {fb, str("xyz", 3)}});
  std::string a = i16(12), b = "xyz", bad = "xy?", other = "abc";
  std::string hi = "zzz";
  struct {
    const char* what;
    std::vector<sarg> args;
    int16_t want;
    bool noreads;
  } cases[] = {
      {"whole key", {{fa, 0, 0, SA_EQ, a.data()}, {fb, 0, 0, SA_EQ, b.data()}}, 0, false},
      {"other value", {{fa, 0, 0, SA_EQ, a.data()}, {fb, 0, 0, SA_EQ, other.data()}}, -1, false},
      {"only one part", {{fa, 0, 0, SA_EQ, a.data()}}, -2, true},
      {"a pattern", {{fa, 0, 0, SA_EQ, a.data()}, {fb, 0, 0, SA_EQ, bad.data()}}, -2, true},
      {"not an equality", {{fa, 0, 0, SA_GE, a.data()}, {fb, 0, 0, SA_EQ, b.data()}}, -2, true},
      {"a range", {{fa, 0, 0, SA_EQ, a.data()}, {fb, 0, 0, SA_EQ, b.data(), hi.data()}}, -2, true},
      {"first usable argument wins",
       {{fb, 0, 0, SA_GT, other.data()}, {fa, 0, 0, SA_EQ, a.data()}, {fb, 0, 0, SA_EQ, b.data()}}, 0, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The walk over the arguments stops at field 0, so each list needs this closing element.
    c.args.push_back(sarg{});
    rloc(db.ck, 0);
    // The -2 cases must be decided from the arguments alone; the first read would fail.
    if (c.noreads) fio_failafter(FIO_READ, 1, true);
    EXPECT_EQ(ukeyacc(db.ck, c.args.data()), c.want);
    fio_resetfaults();
    if (c.want == 0) {
      EXPECT_EQ(curec[db.ck], r);
    }
  }
}

TEST(Hash, StringKeysWithWildcardsAreNotKeys) {
  hashdb db;
  int16_t fn = static_cast<int16_t>(fldnum(db.sk, "name"));
  int32_t r = addrec(db.sk, {{fn, str("ab", 4)}});
  // The stored value is padded with blanks to 4 bytes, and the key comparison covers them, so the
  // exact argument needs them too.
  std::string exact = "ab  ", star = "a*  ", cls = "[a]b";
  sarg args[2] = {{fn, 0, 0, SA_EQ, exact.data()}, {}};
  EXPECT_EQ(ukeyacc(db.sk, args), 0);
  EXPECT_EQ(curec[db.sk], r);
  args[0].value = star.data();
  EXPECT_EQ(ukeyacc(db.sk, args), -2);
  args[0].value = cls.data();
  EXPECT_EQ(ukeyacc(db.sk, args), -2);
}

TEST(Hash, HdeleteFreesOnlyTheRecordsOwnSlot) {
  hashdb db;
  std::string key = db.keyat(5);
  int32_t r1 = addrec(db.k, {{1, key}});
  int32_t r2 = addrec(db.k, {{1, i16(77)}});
  ASSERT_EQ(access(db.k, key.data()), 0);
  // hdelete takes the key from the current record, not from its second argument, so r1 must be
  // current when it is called.
  rloc(db.k, r1);
  hdelete(db.k, r1);
  unsigned char s[6];
  dread(dbfd, HTLSTRT + 3 * 5, s, 3);
  EXPECT_EQ(s[0], db.k);
  // Check byte 0 would match any key, but the -1 makes a probe pass over the slot before the check
  // byte is looked at.
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(getl32(s + 2), -1);
  EXPECT_EQ(access(db.k, key.data()), -2);
  EXPECT_EQ(access(db.k, i16(77).data()), 0);
  EXPECT_EQ(curec[db.k], r2);
  // A record without a slot: nothing changes.
  std::string before = slurp(db.path("file.db"));
  // The lookup above left r2 current; without this, hdelete would search with the key of r2.
  rloc(db.k, r1);
  hdelete(db.k, r1);
  EXPECT_EQ(slurp(db.path("file.db")), before);
}

TEST(Hash, SlotAddressesOutsideTheTableAreFatal) {
  hashdb db;
  hcheck(HTLSTRT);
  // HTLEND itself is accepted, because hprobe checks the advanced address before it wraps to
  // HTLSTRT. One slot further is fatal.
  hcheck(HTLEND);
  EXPECT_EXIT(hcheck(HTLEND + 3), ::testing::ExitedWithCode(99), "internal system error");
  char note[96];
  std::snprintf(note, sizeof note, "Notes: (hcheck) HTLEND %ld HTLSTRT %ld lloc %ld\n", long(HTLEND),
                long(HTLSTRT), long(HTLEND + 3));
  std::string log = slurp(db.path("errlog"));
  EXPECT_NE(log.find(note), std::string::npos) << log;
  EXPECT_NE(log.find("Status: 1\n"), std::string::npos);
}
}  // namespace
