// Chain surgery: a member taken out of its owner's chain at every position,
// directly (u_unlk) and by deleting it (recdelete through unlinkall).
#include "store/changes.h"

#include <gtest/gtest.h>

#include "store/storetest.h"

using namespace storetest;

namespace {
// The schema holds a single link, moid to own, so unlinkall on a mem record comes down to one
// u_unlk call.
const char* kSchema =
    "record own 10\n"
    "    oid INTEGER key\n"
    "record mem 10\n"
    "    mid INTEGER key\n"
    "    moid INTEGER link own\n";

struct area { int32_t a, b, c; };  // the three longs of a link area

// The base is constructed first, so the dictionary lookups in the constructor body find the
// schema's types and fields. Each helper that reads or writes an area leaves its record current,
// so a test must position both types again before the call it checks.
struct chaindb : scratchdb {
  int16_t own, mem, link, ownoff, memoff;
  int32_t owner = 0;
  std::vector<int32_t> members;
  chaindb() : scratchdb(kSchema) {
    own = static_cast<int16_t>(rtnum("own"));
    mem = static_cast<int16_t>(rtnum("mem"));
    link = fldtab[fldnum(mem, "moid")].f_link;
    ownoff = lnktab[link].l_ownoff;
    memoff = lnktab[link].l_memoff;
  }
  area get(int16_t rt, int32_t r, int16_t off) {
    rloc(rt, r);
    unsigned char b[12];
    gett(rt, off, b, 6);
    return {getl32(b), getl32(b + 4), getl32(b + 8)};
  }
  void set(int16_t rt, int32_t r, int16_t off, area v) {
    rloc(rt, r);
    put(rt, off, (i32(v.a) + i32(v.b) + i32(v.c)).data(), 6);
  }
  // An owner with n members chained in record order.
  void build(int n) {
    owner = addrec(own, {{fldnum(own, "oid"), i16(1)}});
    for (int i = 0; i < n; ++i)
      members.push_back(addrec(mem, {{fldnum(mem, "mid"), i16(static_cast<int16_t>(10 + i))},
                                     {fldnum(mem, "moid"), i16(1)}}));
    // Links are written only once all the records exist, since a next word needs the number of a
    // later record. With three members the middle one gets {members[2], members[0], owner}, and
    // the two ends get 0 on their outer side.
    for (int i = 0; i < n; ++i)
      set(mem, members[i], memoff,
          {i + 1 < n ? members[i + 1] : 0, i > 0 ? members[i - 1] : 0, owner});
    set(own, owner, ownoff, {n ? members.front() : 0, n ? members.back() : 0, n});
  }
  // The chain as the owner and the members' links tell it, checked both ways.
  std::vector<int32_t> walk() {
    std::vector<int32_t> fwd;
    area o = get(own, owner, ownoff);
    int32_t prev = 0;
    // The size bound ends the walk on a chain that loops: it stops one entry past the number of
    // members built, and the extra entry fails the caller's comparison.
    for (int32_t m = o.a; m != 0 && fwd.size() <= members.size(); m = get(mem, m, memoff).a) {
      EXPECT_EQ(get(mem, m, memoff).b, prev) << "previous of " << m;
      fwd.push_back(m);
      prev = m;
    }
    // Here prev is the last member visited, or 0 for an empty chain, which is what the owner's
    // last word must hold.
    EXPECT_EQ(o.b, prev) << "last member";
    EXPECT_EQ(o.c, static_cast<int32_t>(fwd.size())) << "count";
    return fwd;
  }
};

TEST(Unlink, TakesAMemberOutAtEveryPosition) {
  struct {
    const char* what;
    int n, take;
    bool bydelete;
  } cases[] = {
      {"only member, deleted", 1, 0, true},
      {"last of three, deleted", 3, 2, true},
      {"first of three", 3, 0, false},
      {"middle of three", 3, 1, false},
      {"last of three", 3, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    chaindb db;
    db.build(c.n);
    int32_t m = db.members[c.take];
    area before = db.get(db.mem, m, db.memoff);
    // u_unlk works on the current member and must put both current records back, so both are set
    // to known values for the checks after it.
    rloc(db.own, db.owner);
    rloc(db.mem, m);
    if (c.bydelete) {
      EXPECT_EQ(recdelete(db.mem), DEL_DONE);
    } else {
      u_unlk(db.own, static_cast<int16_t>(fldnum(db.mem, "moid")));
      EXPECT_EQ(loc(db.mem, nullptr), m);
      EXPECT_EQ(loc(db.own, nullptr), db.owner);
    }
    std::vector<int32_t> want = db.members;
    want.erase(want.begin() + c.take);
    EXPECT_EQ(db.walk(), want);
    area after = db.get(db.mem, m, db.memoff);  // the member's own words stay
    EXPECT_EQ(after.c, before.c);
    if (!c.bydelete) {
      EXPECT_EQ(after.a, before.a);
    }
  }
}

TEST(Unlink, AMemberWithoutOwnerChangesNothing) {
  chaindb db;
  db.build(1);
  // Added without a moid, so the test expects an owner word of 0 or less, where u_unlk returns
  // before its first write.
  int32_t loose = addrec(db.mem, {{fldnum(db.mem, "mid"), i16(99)}});
  std::string before = slurp(db.path("file.db"));
  rloc(db.own, db.owner);
  rloc(db.mem, loose);
  unlinkall(db.mem);
  EXPECT_EQ(slurp(db.path("file.db")), before);
  EXPECT_EQ(loc(db.own, nullptr), db.owner);
  EXPECT_EQ(loc(db.mem, nullptr), loose);
}

TEST(Unlink, AFieldOfNoLinkWithTheOwnerIsFatal) {
  chaindb db;
  db.build(1);
  rloc(db.mem, db.members[0]);
  // No link pairs mem as owner with moid, so the search in u_unlk finds nothing and error ends the
  // process; EXPECT_EXIT runs the call in a child process.
  EXPECT_EXIT(u_unlk(db.mem, static_cast<int16_t>(fldnum(db.mem, "moid"))),
              ::testing::ExitedWithCode(99), "internal system error");
}
}  // namespace
