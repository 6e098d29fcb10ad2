// Damaged database directories: one small database made by kaldo create,
// TBLOAD and SQL deletes (two keyed record types joined by a link, two
// indexes, a password file, records and index nodes on the free chains),
// then a table of damages, each made from the pristine bytes in a fresh
// copy.  On every damaged copy SQL runs its selects alone and then with a
// delete, TBLOAD inserts a few rows and kaldo check looks at it; each must
// end by itself without a signal, say something when it fails, and leave
// the files as they were unless it succeeded in a change.  kaldo check must
// report every damage marked as detectable.
//
// KALDO_DAMAGE_FULL=1 flips every bit of every header instead of a stride
// of them, and reports what changes over damage left (as
// KALDO_DAMAGE_SPREAD=1 does); KALDO_DAMAGE_JOBS sets how many cases run at
// once (default 2);
// KALDO_DAMAGE_SHOW=1 prints what each program said about each case;
// KALDO_DAMAGE_ONLY=TEXT runs only the cases whose names hold TEXT.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "tests/damage/damage_fixture.h"

namespace {
using namespace damage;

const char* const SCHEMA = R"(record dept 20
    dno INTEGER key
    dname STRING 12
record emp 100
    eno LONG key
    ename STRING 10
    dno INTEGER link dept
    pay AMOUNT
record note 10
    txt STRING 8
    n INTEGER
index emp ename
index emp dno, eno unique
)";

constexpr int16_t DEPT = 1, EMP = 2, NOTE = 3;
constexpr int NEMP = 90;         // employees loaded; 45 stay
constexpr int HDRSTRIDE = 113;   // every 113th header bit flipped by default
constexpr int DEFJOBS = 2;       // cases run at once by default

// The programs' runs on each damaged copy.
enum runkind { RK_SELECT, RK_DELETE, RK_LOAD, RK_CHECK, RK_N };
const char* const RKNAME[RK_N] = {"SQL selects", "SQL delete", "TBLOAD insert", "kaldo check"};

const char* const SELECTS =
    "select * from dept/\n"
    "select * from emp/\n"
    "select eno, ename from emp where ename = 'n7'/\n"
    "select eno, dno from emp where dno = 20 and eno = 9/\n"
    "select count(*) from note/\n";
const char* const DELETE = "delete emp where eno = 8 or eno = 86/\n";
const char* const NEWROWS = "201|new1|10|1.00\n202|new2|20|2.00\n203|n7|30|3.00\n";

bool envset(const char* name) {
  const char* e = std::getenv(name);
  return e != nullptr && *e == '1';
}

void writescripts(const std::string& dir) {
  spit(dir + "/sel.sql", SELECTS);
  spit(dir + "/del.sql", std::string(SELECTS) + DELETE);
  spit(dir + "/new.dat", NEWROWS);
  spit(dir + "/new.fl", "eno|ename|dno|pay|\n");
}

run runkindin(const e2e::casedir& c, runkind k) {
  switch (k) {
    case RK_SELECT: return runprog(c, {"SQL", "sel.sql"});
    case RK_DELETE: return runprog(c, {"SQL", "del.sql"});
    case RK_LOAD: return runprog(c, {"TBLOAD", "-n", "file.db", "emp", "new.dat", "new.fl", "damage"});
    default: return runprog(c, {"kaldo", "check"});
  }
}

// The pristine database and what lies where in it.
struct pristine {
  image img;      // file.db, field.idx, bt001.idx, bt002.idx, upasswd
  image cut;      // the same cut short in a delete: a journal beside it
  layout L;
  ixlayout ix[3];  // [1], [2]
  fidxlayout fi;
  int32_t deademp = 0, deaddept = 0, deadnote = 0;  // a deleted record of each
  int32_t liveemp = 0;                              // a live employee with a chain neighbour
  std::vector<int32_t> chain;                       // dept 1's member chain, in order
};

struct dcase {
  std::string name;
  std::function<void(const pristine&, image&)> make;
  bool detect = true;    // kaldo check must report it
  bool journal = false;  // a journal lies beside the database
};

// What one run on one damaged copy came to.
struct verdict {
  run r;
  std::string changed;   // how the files differ from the damaged copy, "" if not
  bool journalleft = false;  // a journal lies beside the database afterwards
  bool aspristine = false;   // the files are those of the pristine database
  std::string after;         // kaldo check's report on what a successful change left
  int afterstatus = -1;
};

std::string& db(image& m) { return m["file.db"].data; }
const std::string& db(const pristine& p) { return p.img.at("file.db").data; }

int32_t rd32(const std::string& b, int64_t off) { return getl32(b.data() + off); }

// The hash slot of record r of rt, -1 when it has none.
int64_t slotof(const pristine& p, int16_t rt, int32_t r) {
  const std::string& b = db(p);
  for (int64_t s = 0; s < p.L.hslots; ++s) {
    int64_t o = p.L.slotoff(s);
    if (static_cast<unsigned char>(b[o]) == rt && rd32(b, o + 2) == r) return s;
  }
  return -1;
}
int64_t slotwith(const pristine& p, int32_t recno) {
  const std::string& b = db(p);
  for (int64_t s = 0; s < p.L.hslots; ++s)
    if (rd32(b, p.L.slotoff(s) + 2) == recno) return s;
  return -1;
}

// ---------------------------------------------------------------------------
// Making the pristine database.

class Damage : public ::testing::Test {
 public:
  static inline pristine* P = nullptr;
  static inline std::string setupfail;

  static void SetUpTestSuite() {
    P = new pristine;
    setupfail = makepristine(*P);
  }
  static void TearDownTestSuite() {
    delete P;
    P = nullptr;
  }
  void SetUp() override { ASSERT_EQ(setupfail, ""); }

  static std::string makepristine(pristine& p) {
    // A fresh case directory under /tmp: short, since KALDOTMP takes at
    // most 17 characters.
    e2e::casedir c("kd");
    if (c.top.empty()) return "cannot make a directory";
    const std::string& dir = c.top;
    auto must = [&](const run& r, const std::string& what) -> std::string {
      return r.status == 0 ? "" : what + " failed: " + r.out + r.err;
    };
    std::string e;
    if (!(e = must(c.create(SCHEMA), "kaldo create")).empty()) return e;
    std::string dept, emp;
    for (int i = 1; i <= 9; ++i) dept += std::to_string(i * 10) + "|dept" + std::to_string(i) + "\n";
    for (int i = 1; i <= NEMP; ++i)
      emp += std::to_string(i) + "|n" + std::to_string(i * 7 % 41) + "|" + std::to_string((i % 8 + 1) * 10) + "|" +
             std::to_string(i * 3) + ".25\n";
    const std::string loads[][3] = {
        {"dept", "dno|dname|\n", dept}, {"emp", "eno|ename|dno|pay|\n", emp}, {"note", "txt|n|\n", "aa|1\nbb|2\n"}};
    for (const auto& [rt, fields, rows] : loads)
      if (!(e = must(c.load(rt, fields, rows), "TBLOAD -n " + rt)).empty()) return e;
    spit(dir + "/prep.sql",
         "delete emp where eno >= 20 and eno <= 60/\n"
         "delete emp where eno = 3 or eno = 77/\n"
         "delete dept where dno = 90/\n"
         "delete note where n = 1/\n");
    if (!(e = must(runprog(c, {"SQL", "prep.sql"}), "SQL prep.sql")).empty()) return e;
    // kaldo passwd reads its password from standard input.
    spit(dir + "/in.txt", "secret\n");
    e2e::runopts o = c.opts();
    o.in = dir + "/in.txt";
    if (!(e = must(e2e::runprog({"kaldo", "passwd", "note.txt", "--read"}, o), "kaldo passwd")).empty()) return e;
    run ck = runprog(c, {"kaldo", "check"});
    if (ck.status != 0) return "the pristine database is not clean: " + ck.out + ck.err;
    p.img = readimage(dir + "/db");
    for (const char* f : {"file.db", "field.idx", "bt001.idx", "bt002.idx", "upasswd"})
      if (!p.img.count(f)) return std::string("no ") + f;
    p.L.read(db(p));
    for (int i = 1; i <= 2; ++i) p.ix[i].read(p.img.at(i == 1 ? "bt001.idx" : "bt002.idx").data);
    p.fi.read(p.img.at("field.idx").data);
    if (p.ix[1].internal == 0 || p.ix[1].freechain.empty() || p.ix[2].freechain.empty())
      return "the indexes have no inner node or no free node";
    const std::string& b = db(p);
    p.deademp = p.L.rt[EMP].freehead;
    p.deaddept = p.L.rt[DEPT].freehead;
    p.deadnote = p.L.rt[NOTE].freehead;
    if (p.deademp <= 0 || p.deaddept <= 0 || p.deadnote <= 0) return "a free chain is empty";
    // Dept 1's chain (the owner area of record 1 of dept).
    const layout::lnkinfo& lk = p.L.lnk[1];
    for (int32_t m = rd32(b, p.L.recoff(DEPT, 1) + 2 * (lk.ownoff - 1)); m != 0 && p.chain.size() < 100;
         m = rd32(b, p.L.recoff(EMP, m) + 2 * (lk.memoff - 1)))
      p.chain.push_back(m);
    if (p.chain.size() < 3) return "dept 1 has fewer than three members";
    p.liveemp = p.chain[1];

    // The delete cut short after the journal was synced and the first
    // blocks written: the kill point found by counting up.
    for (int n = 1; n < 200; ++n) {
      e2e::casedir cc("kd");
      writecopy(cc.db, p.img);
      writescripts(cc.top);
      run r = runprog(cc, {"SQL", "del.sql"}, {"KALDO_CRASHAT=write:" + std::to_string(n)});
      if (r.signal == 0) break;  // the delete ran to its end: no point left
      image got = readimage(cc.db);
      if (got.count("file.db-journal") && got.at("file.db").data != db(p)) {
        p.cut = got;
        break;
      }
    }
    if (p.cut.empty()) return "no kill point leaves a journal beside changed files";
    return "";
  }
};

// ---------------------------------------------------------------------------
// The table of damages.

// A field of the dictionary tables.
int64_t fldent(const pristine& p, int16_t f, int word) { return p.L.fldtab + 12 * f + 2 * word; }
int64_t lnkent(const pristine& p, int16_t l, int word) { return p.L.lnktab + 12 * l + 2 * word; }
int64_t keyfldat(const pristine& p, int16_t rt) { return p.L.tabs + 2 * rt; }
int64_t reclenat(const pristine& p, int16_t rt) { return p.L.tabs + 2 * (p.L.nrec + 1) + 2 * rt; }
int64_t lnkfirstat(const pristine& p, int16_t rt) { return p.L.tabs + 4 * (p.L.nrec + 1) + 2 * rt; }
int16_t fieldof(const pristine& p, int16_t rt, int k) {  // the k-th field of rt, from 0
  for (int16_t f = 1; f <= p.L.nfld; ++f)
    if (p.L.fld[static_cast<size_t>(f)].rt == rt && k-- == 0) return f;
  return 0;
}
int64_t memarea(const pristine& p, int32_t r) { return p.L.recoff(EMP, r) + 2 * (p.L.lnk[1].memoff - 1); }
int64_t ownarea(const pristine& p, int32_t r) { return p.L.recoff(DEPT, r) + 2 * (p.L.lnk[1].ownoff - 1); }
const char* ixname(int i) { return i == 1 ? "bt001.idx" : "bt002.idx"; }

using maker = std::function<void(const pristine&, image&)>;

// Write a word or long at a byte offset of a file.
maker w16(const char* file, std::function<int64_t(const pristine&)> at, int16_t v) {
  return [=](const pristine& p, image& m) { setw(m[file].data, at(p), v); };
}
maker w32(const char* file, std::function<int64_t(const pristine&)> at, int32_t v) {
  return [=](const pristine& p, image& m) { setl(m[file].data, at(p), v); };
}
maker w8(const char* file, std::function<int64_t(const pristine&)> at, char v) {
  return [=](const pristine& p, image& m) { m[file].data[static_cast<size_t>(at(p))] = v; };
}
maker cutto(const char* file, std::function<int64_t(const pristine&)> at) {
  return [=](const pristine& p, image& m) { m[file].data.resize(static_cast<size_t>(at(p))); };
}
std::function<int64_t(const pristine&)> off(int64_t o) {
  return [=](const pristine&) { return o; };
}

// crc32 as the journal keeps it, for journals made here.
uint32_t jcrc(uint32_t seed, const std::string& s) {
  uint32_t c = ~seed;
  for (unsigned char ch : s) {
    c ^= ch;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}
std::string jheader(uint32_t nonce) {
  std::string h = "KALDOJNL" + std::string(16, '\0');
  putl32(h.data() + 8, 1);
  putl32(h.data() + 12, static_cast<int32_t>(nonce));
  std::string c(4, '\0');
  putl32(c.data(), static_cast<int32_t>(jcrc(0, h.substr(0, 20))));
  return h.substr(0, 20) + c;
}
std::string jrecord(uint32_t nonce, char kind, int16_t file, int64_t value, const std::string& payload) {
  std::string r(14, '\0');
  r[0] = kind;
  putw16(r.data() + 2, file);
  putl32(r.data() + 4, static_cast<int32_t>(value & 0xFFFFFFFF));
  putl32(r.data() + 8, static_cast<int32_t>(value >> 32));
  putw16(r.data() + 12, static_cast<int16_t>(payload.size()));
  r += payload;
  std::string c(4, '\0');
  putl32(c.data(), static_cast<int32_t>(jcrc(nonce, r)));
  return r + c;
}

std::vector<dcase> structured() {
  std::vector<dcase> v;
  auto add = [&](std::string n, maker m, bool detect = true) { v.push_back({std::move(n), std::move(m), detect, false}); };
  auto hdr = [](int16_t rt, int o) { return [=](const pristine& p) { return p.L.rt[rt].hdr + o; }; };
  auto rec = [](int16_t rt, std::function<int32_t(const pristine&)> r, int o) {
    return [=](const pristine& p) { return p.L.recoff(rt, r(p)) + o; };
  };
  auto deademp = [](const pristine& p) { return p.deademp; };
  auto liveemp = [](const pristine& p) { return p.liveemp; };
  auto one = [](const pristine&) { return 1; };

  // Kinds of file: gone, empty, a directory in its place.
  for (const char* f : {"file.db", "field.idx", "bt001.idx", "bt002.idx", "upasswd"}) {
    std::string fn = f;
    bool benign = fn == "upasswd";  // without passwords nothing is protected
    add(fn + " missing", [=](const pristine&, image& m) { m.erase(fn); }, !benign);
    add(fn + " empty", [=](const pristine&, image& m) { m[fn].data.clear(); }, !benign);
    add(fn + " a directory", [=](const pristine&, image& m) { m[fn] = fent{true, ""}; });
  }

  // Counts of the dictionary out of range.
  for (int16_t v16 : {int16_t(0), int16_t(-1), int16_t(256), int16_t(32767), int16_t(4)})
    add("nrec " + std::to_string(v16), w16("file.db", off(2), v16));
  for (int16_t v16 : {int16_t(0), int16_t(-1), int16_t(32767), int16_t(7), int16_t(10)})
    add("nfld " + std::to_string(v16), w16("file.db", off(4), v16));
  for (int16_t v16 : {int16_t(-1), int16_t(0), int16_t(2), int16_t(32767)})
    add("nlink " + std::to_string(v16), w16("file.db", off(6), v16));
  for (int32_t v32 : {0, -1, 100, 0x7fffffff})
    add("HTLSTRT " + std::to_string(v32), w32("file.db", off(8), v32));
  add("HTLSTRT = HTLEND", [](const pristine& p, image& m) { setl(db(m), 8, static_cast<int32_t>(p.L.htlend / 2)); });
  for (int32_t v32 : {0, -1, 0x7fffffff})
    add("HTLEND " + std::to_string(v32), w32("file.db", off(12), v32));
  add("HTLEND beyond the file", [](const pristine& p, image& m) {
    setl(db(m), 12, static_cast<int32_t>(p.L.htlend / 2 + 3000));
  });
  for (int32_t v32 : {0, -1, 1, 0x7fffffff})
    add("hslots " + std::to_string(v32), w32("file.db", off(16), v32));
  add("hslots twice the table", [](const pristine& p, image& m) { setl(db(m), 16, 2 * p.L.hslots); });
  add("hslots one less", [](const pristine& p, image& m) { setl(db(m), 16, p.L.hslots - 1); });
  for (int32_t v32 : {-1, 0x7fffffff, 1})
    add("volume 0 base " + std::to_string(v32), w32("file.db", off(56 + 32), v32));

  // Record-type headers.
  for (int16_t rt : {DEPT, EMP}) {
    std::string t = rt == DEPT ? "dept " : "emp ";
    for (int32_t v32 : {0, -1, 0x7fffffff, 1001, 2000})
      add(t + "nextrec " + std::to_string(v32), w32("file.db", hdr(rt, 0), v32));
    add(t + "nextrec one more", [=](const pristine& p, image& m) { setl(db(m), p.L.rt[rt].hdr, p.L.rt[rt].nextrec + 1); });
    for (int32_t v32 : {-1, 0x7fffffff, 0})
      add(t + "nlive " + std::to_string(v32), w32("file.db", hdr(rt, 4), v32));
    for (int32_t v32 : {0, -1, 1, 0x7fffffff})
      add(t + "perext " + std::to_string(v32), w32("file.db", hdr(rt, 8), v32));
    for (int32_t v32 : {-1, 0x7fffffff, 1})  // record 1 is live
      add(t + "freehead " + std::to_string(v32), w32("file.db", hdr(rt, 12), v32));
    add(t + "freehead nextrec", [=](const pristine& p, image& m) { setl(db(m), p.L.rt[rt].hdr + 12, p.L.rt[rt].nextrec); });
    for (int32_t v32 : {0, -1, 0x7fffffff, 1, 4})
      add(t + "extent 0 at " + std::to_string(v32), w32("file.db", hdr(rt, 16), v32));
    add(t + "extent 0 on the hash table", [=](const pristine& p, image& m) {
      setl(db(m), p.L.rt[rt].hdr + 16, static_cast<int32_t>(p.L.htlstrt / 512 - p.L.volbase0));
    });
    // Volume 7's base is 0, as volume 0's: the same blocks.
    for (char v8 : {char(8), char(-1), char(7)})
      add(t + "extent 0 on volume " + std::to_string(int(v8)), w8("file.db", hdr(rt, 56), v8), v8 != 7);
  }

  // Dictionary tables.
  for (int16_t v16 : {int16_t(0), int16_t(-1), int16_t(99), int16_t(1)})  // field 1 is dept's
    add("emp keyfld " + std::to_string(v16), [=](const pristine& p, image& m) { setw(db(m), keyfldat(p, EMP), v16); });
  add("emp keyfld its link field", [](const pristine& p, image& m) { setw(db(m), keyfldat(p, EMP), fieldof(p, EMP, 2)); });
  add("note keyfld its first field", [](const pristine& p, image& m) { setw(db(m), keyfldat(p, NOTE), fieldof(p, NOTE, 0)); });
  for (int16_t v16 : {int16_t(0), int16_t(-1), int16_t(1), int16_t(32767), int16_t(5)})
    add("emp reclen " + std::to_string(v16), [=](const pristine& p, image& m) { setw(db(m), reclenat(p, EMP), v16); });
  // lnkfirst 1 for dept names the empty range up to emp's 1: no change.
  for (int16_t v16 : {int16_t(-1), int16_t(99), int16_t(1)})
    add("lnkfirst of dept " + std::to_string(v16), [=](const pristine& p, image& m) { setw(db(m), lnkfirstat(p, DEPT), v16); },
        v16 != 1);
  add("lnkfirst of emp 0", [](const pristine& p, image& m) { setw(db(m), lnkfirstat(p, EMP), 0); });
  add("lnkfirst of emp 99", [](const pristine& p, image& m) { setw(db(m), lnkfirstat(p, EMP), 99); });
  struct lw {
    const char* what;
    int word;
    int16_t v;
  };
  for (lw x : {lw{"owner", 0, 0}, lw{"owner", 0, 99}, lw{"owner", 0, -1}, lw{"owner", 0, 2}, lw{"owner field", 1, 99},
               lw{"owner field", 1, -5}, lw{"member field", 2, 0}, lw{"member field", 2, 99}, lw{"member field", 2, 1},
               lw{"owner area", 4, 0}, lw{"owner area", 4, -3}, lw{"owner area", 4, 32000}, lw{"owner area", 4, 9},
               lw{"member area", 5, 0}, lw{"member area", 5, 32000}, lw{"member area", 5, -7}, lw{"member area", 5, 12}})
    add(std::string("link 1 ") + x.what + " " + std::to_string(x.v),
        [=](const pristine& p, image& m) { setw(db(m), lnkent(p, 1, x.word), x.v); });
  struct fw {
    const char* what;
    int k, word;
    int16_t v;
  };
  // emp's fields: 0 eno (key), 1 ename (indexed), 2 dno (link), 3 pay.
  // The display length of a number only lays out its column.
  for (fw x : {fw{"eno record type", 0, 0, 0}, fw{"eno record type", 0, 0, 99}, fw{"ename record type", 1, 0, 1},
               fw{"ename offset", 1, 1, 0}, fw{"ename offset", 1, 1, -1}, fw{"ename offset", 1, 1, 32000},
               fw{"ename offset", 1, 1, 14}, fw{"ename length", 1, 2, -1}, fw{"ename length", 1, 2, 0},
               fw{"ename length", 1, 2, 32000}, fw{"ename length", 1, 2, 300}, fw{"ename type", 1, 3, 0},
               fw{"ename type", 1, 3, 99}, fw{"ename type", 1, 3, 100}, fw{"eno type", 0, 3, 8},
               fw{"eno length", 0, 2, 30000}, fw{"eno offset", 0, 1, 40}, fw{"dno link", 2, 4, 99},
               fw{"dno link", 2, 4, -1}, fw{"dno link", 2, 4, 0}, fw{"pay type", 3, 3, 5}, fw{"pay length", 3, 2, 600}})
    add(std::string("emp ") + x.what + " " + std::to_string(x.v),
        [=](const pristine& p, image& m) { setw(db(m), fldent(p, fieldof(p, EMP, x.k), x.word), x.v); },
        !(x.word == 2 && (x.k == 0 || x.k == 3)));
  for (int16_t v16 : {int16_t(-1), int16_t(32767), int16_t(0)})
    add("field name pool size " + std::to_string(v16), [=](const pristine& p, image& m) { setw(db(m), p.L.pools, v16); },
        false);
  for (int16_t v16 : {int16_t(-1), int16_t(32767), int16_t(0), int16_t(3)})
    add("record-type name pool size " + std::to_string(v16),
        [=](const pristine& p, image& m) { setw(db(m), p.L.pools + 2, v16); });
  add("record-type names without their ends", [](const pristine& p, image& m) {
    std::string& b = db(m);
    int16_t fsz = getw16(b.data() + p.L.pools);
    for (int64_t o = p.L.pools + 4 + fsz; o < p.L.poolend; ++o) b[static_cast<size_t>(o)] = 'x';
  });
  add("field names all bytes 0xff", [](const pristine& p, image& m) {
    std::string& b = db(m);
    for (int64_t o = p.L.names + 4; o < p.L.names + 4 + 44 * p.L.nfld; ++o) b[static_cast<size_t>(o)] = '\xff';
  }, false);

  // Records and the free chains.
  for (int16_t v16 : {int16_t(99), int16_t(0), int16_t(-1), int16_t(-2)})
    add("live emp word 1 " + std::to_string(v16), w16("file.db", rec(EMP, liveemp, 0), v16));
  add("live dept status negative", w16("file.db", rec(DEPT, one, 2), -1), false);
  for (int32_t v32 : {-1, 0x7fffffff, 1, 1000})
    add("deleted emp's free link " + std::to_string(v32), w32("file.db", rec(EMP, deademp, 2), v32));
  add("deleted emp's free link to itself", [](const pristine& p, image& m) { setl(db(m), p.L.recoff(EMP, p.deademp) + 2, p.deademp); });
  add("free chain cycle of two", [](const pristine& p, image& m) {
    int32_t second = rd32(db(p), p.L.recoff(EMP, p.deademp) + 2);
    setl(db(m), p.L.recoff(EMP, second) + 2, p.deademp);
  });
  add("deleted dept's free link to itself", [](const pristine& p, image& m) { setl(db(m), p.L.recoff(DEPT, p.deaddept) + 2, p.deaddept); });
  add("live emp key changed", [](const pristine& p, image& m) { setl(db(m), p.L.recoff(EMP, p.liveemp) + 4, 5000); });
  add("two emps with one key", [](const pristine& p, image& m) {
    setl(db(m), p.L.recoff(EMP, p.chain[2]) + 4, rd32(db(p), p.L.recoff(EMP, p.chain[1]) + 4));
  });

  // Member chains: cycles, pointers out of range or at dead records.
  auto memw = [&](std::string n, int o, std::function<int32_t(const pristine&)> val, bool detect = true) {
    add("member chain: " + n, [=](const pristine& p, image& m) { setl(db(m), memarea(p, p.chain[1]) + o, val(p)); }, detect);
  };
  memw("next to itself", 0, [](const pristine& p) { return p.chain[1]; });
  memw("next back to the first", 0, [](const pristine& p) { return p.chain[0]; });
  memw("next beyond nextrec", 0, [](const pristine& p) { return p.L.rt[EMP].nextrec + 5; });
  memw("next 0x7fffffff", 0, [](const pristine&) { return 0x7fffffff; });
  memw("next -1", 0, [](const pristine&) { return -1; });
  memw("next at a deleted record", 0, [](const pristine& p) { return p.deademp; });
  memw("previous wrong", 4, [](const pristine& p) { return p.chain[2]; });
  memw("previous 0x7fffffff", 4, [](const pristine&) { return 0x7fffffff; });
  memw("owner 99", 8, [](const pristine&) { return 99; });
  memw("owner 0x7fffffff", 8, [](const pristine&) { return 0x7fffffff; });
  memw("owner -1", 8, [](const pristine&) { return -1; });
  memw("owner a deleted dept", 8, [](const pristine& p) { return p.deaddept; });
  auto ownw = [&](std::string n, int o, std::function<int32_t(const pristine&)> val) {
    add("owner area: " + n, [=](const pristine& p, image& m) { setl(db(m), ownarea(p, 1) + o, val(p)); });
  };
  ownw("first 0x7fffffff", 0, [](const pristine&) { return 0x7fffffff; });
  ownw("first -1", 0, [](const pristine&) { return -1; });
  ownw("first a deleted record", 0, [](const pristine& p) { return p.deademp; });
  ownw("first the last", 0, [](const pristine& p) { return p.chain.back(); });
  ownw("last 0x7fffffff", 4, [](const pristine&) { return 0x7fffffff; });
  ownw("count -1", 8, [](const pristine&) { return -1; });
  ownw("count 0x7fffffff", 8, [](const pristine&) { return 0x7fffffff; });

  // Hash slots beyond the table or at dead records.
  auto slotw = [&](std::string n, std::function<void(const pristine&, std::string&, int64_t)> f) {
    add("hash slot of emp " + n, [=](const pristine& p, image& m) { f(p, db(m), p.L.slotoff(slotof(p, EMP, p.liveemp))); });
  };
  slotw("names a record beyond nextrec", [](const pristine& p, std::string& b, int64_t o) { setl(b, o + 2, p.L.rt[EMP].nextrec + 3); });
  slotw("names record 0x7fffffff", [](const pristine&, std::string& b, int64_t o) { setl(b, o + 2, 0x7fffffff); });
  slotw("names record -5", [](const pristine&, std::string& b, int64_t o) { setl(b, o + 2, -5); });
  slotw("names a deleted record", [](const pristine& p, std::string& b, int64_t o) { setl(b, o + 2, p.deademp); });
  slotw("record type 0", [](const pristine&, std::string& b, int64_t o) { b[static_cast<size_t>(o)] = 0; });
  slotw("record type note (no key)", [](const pristine&, std::string& b, int64_t o) { b[static_cast<size_t>(o)] = NOTE; });
  slotw("record type 99", [](const pristine&, std::string& b, int64_t o) { b[static_cast<size_t>(o)] = 99; });
  slotw("wrong check byte", [](const pristine&, std::string& b, int64_t o) { b[static_cast<size_t>(o + 1)] ^= 0x5a; });
  add("freed hash slot names a deleted record", [](const pristine& p, image& m) {
    int64_t s = slotwith(p, -1);
    std::string& b = db(m);
    b[static_cast<size_t>(p.L.slotoff(s))] = EMP;
    b[static_cast<size_t>(p.L.slotoff(s) + 1)] = 0;
    setl(b, p.L.slotoff(s) + 2, p.deademp);
  });
  add("hash table without an empty slot (all freed)", [](const pristine& p, image& m) {
    std::string& b = db(m);
    for (int64_t s = 0; s < p.L.hslots; ++s)
      if (rd32(b, p.L.slotoff(s) + 2) == 0) setl(b, p.L.slotoff(s) + 2, -1);
  }, false);
  add("hash table without an empty slot (all naming record 1 of dept)", [](const pristine& p, image& m) {
    std::string& b = db(m);
    for (int64_t s = 0; s < p.L.hslots; ++s)
      if (rd32(b, p.L.slotoff(s) + 2) == 0) {
        setw(b, p.L.slotoff(s), DEPT);
        setl(b, p.L.slotoff(s) + 2, 1);
      }
  });
  add("hash table all zero", [](const pristine& p, image& m) {
    std::string& b = db(m);
    std::fill(b.begin() + p.L.htlstrt, b.begin() + p.L.htlend, '\0');
  });

  // Index headers, and disagreeing with field.idx.
  for (int i = 1; i <= 2; ++i) {
    std::string f = ixname(i), t = "index " + std::to_string(i) + " ";
    const char* fc = ixname(i);
    for (int32_t v32 : {0, -1, 0x7fffffff, 1000})
      add(t + "root " + std::to_string(v32), w32(fc, off(0), v32));
    add(t + "root at nextbn", [=](const pristine& p, image& m) { setl(m[f].data, 0, p.ix[i].nextbn); });
    add(t + "root at a leaf", [=](const pristine& p, image& m) { setl(m[f].data, 0, p.ix[i].leaf); });
    add(t + "root at a free node", [=](const pristine& p, image& m) { setl(m[f].data, 0, p.ix[i].freechain[0]); });
    add(t + "free chain cycles", [=](const pristine& p, image& m) {
      int32_t n = p.ix[i].freechain.back();
      setl(m[f].data, int64_t(n) * 512, p.ix[i].freechain[0]);
    });
    add(t + "free chain holds the root", [=](const pristine& p, image& m) { setl(m[f].data, 4, p.ix[i].rootbn); });
    add(t + "free chain at a leaf", [=](const pristine& p, image& m) { setl(m[f].data, 4, p.ix[i].leaf); });
    for (int32_t v32 : {0x7fffffff, 1000})
      add(t + "free head " + std::to_string(v32), w32(fc, off(4), v32));
    for (int32_t v32 : {0, 1, -1, 0x7fffffff})
      add(t + "nextbn " + std::to_string(v32), w32(fc, off(8), v32), v32 != 0x7fffffff);
    for (char c : {'Y', 'N', 'X', '\0'})
      add(t + "dupsok " + (c ? std::string(1, c) : std::string("0")), w8(fc, off(14), c),
          (i == 1) != (c == 'Y'));
    add(t + "key field 0", w16(fc, off(16), 0));
    add(t + "key field of dept", w16(fc, off(16), 1));
    add(t + "key field 99", w16(fc, off(16), 99));
    add(t + "key length type wrong", w16(fc, off(18), 3));
    add(t + "key order D", w8(fc, off(20), 'D'));
    add(t + "key order X", w8(fc, off(20), 'X'));
    for (int16_t v16 : {int16_t(0), int16_t(240), int16_t(-1), int16_t(1)})
      add(t + "kylen " + std::to_string(v16), w16(fc, off(64), v16));
    // Nodes.
    auto nodew = [&](std::string n, std::function<void(const pristine&, std::string&)> fn, bool detect = true) {
      add(t + n, [=](const pristine& p, image& m) { fn(p, m[f].data); }, detect);
    };
    auto at = [](const pristine&, int32_t n) { return int64_t(n) * 512; };
    for (int16_t u : {int16_t(0), int16_t(5), int16_t(513), int16_t(-1), int16_t(7)})
      nodew("root used " + std::to_string(u), [=](const pristine& p, std::string& b) { setw(b, at(p, p.ix[i].rootbn), u); });
    nodew("leaf used 0", [=](const pristine& p, std::string& b) { setw(b, at(p, p.ix[i].leaf), 0); });
    nodew("inner left child to itself",
          [=](const pristine& p, std::string& b) { setl(b, at(p, p.ix[i].internal) + 2, p.ix[i].internal); });
    nodew("inner entry child to the root", [=](const pristine& p, std::string& b) {
      const ixnode& nd = p.ix[i].nodes.at(p.ix[i].internal);
      setl(b, at(p, nd.n) + nd.entry[0], p.ix[i].rootbn);
    });
    nodew("inner left child beyond the file",
          [=](const pristine& p, std::string& b) { setl(b, at(p, p.ix[i].internal) + 2, p.ix[i].nextbn + 5); });
    nodew("inner left child 0x7fffffff",
          [=](const pristine& p, std::string& b) { setl(b, at(p, p.ix[i].internal) + 2, 0x7fffffff); });
    nodew("inner left child -1", [=](const pristine& p, std::string& b) { setl(b, at(p, p.ix[i].internal) + 2, -1); });
    nodew("inner left child a free node",
          [=](const pristine& p, std::string& b) { setl(b, at(p, p.ix[i].internal) + 2, p.ix[i].freechain[0]); });
    nodew("inner children all 0", [=](const pristine& p, std::string& b) {
      const ixnode& nd = p.ix[i].nodes.at(p.ix[i].internal);
      setl(b, at(p, nd.n) + 2, 0);
      for (int e : nd.entry) setl(b, at(p, nd.n) + e, 0);
    });
    nodew("leaf with a child (the root)", [=](const pristine& p, std::string& b) {
      const ixnode& nd = p.ix[i].nodes.at(p.ix[i].leaf);
      setl(b, at(p, nd.n) + 2, p.ix[i].rootbn);
      setl(b, at(p, nd.n) + nd.entry[0], p.ix[i].rootbn);
    });
    nodew("leaf entry klen 255", [=](const pristine& p, std::string& b) {
      const ixnode& nd = p.ix[i].nodes.at(p.ix[i].leaf);
      b[static_cast<size_t>(at(p, nd.n) + nd.entry[0] + 8)] = '\xff';
    });
    nodew("leaf entry klen 0", [=](const pristine& p, std::string& b) {
      const ixnode& nd = p.ix[i].nodes.at(p.ix[i].leaf);
      b[static_cast<size_t>(at(p, nd.n) + nd.entry[0] + 8)] = 0;
    });
    nodew("leaf entry run1 beyond the key", [=](const pristine& p, std::string& b) {
      const ixnode& nd = p.ix[i].nodes.at(p.ix[i].leaf);
      b[static_cast<size_t>(at(p, nd.n) + nd.entry[0] + 9)] = 100;
    });
    nodew("leaf entry run of 255 bytes", [=](const pristine& p, std::string& b) {
      const ixnode& nd = p.ix[i].nodes.at(p.ix[i].leaf);
      int64_t e = at(p, nd.n) + nd.entry[0];
      b[static_cast<size_t>(e + 9)] = 0;
      b[static_cast<size_t>(e + 10)] = '\xff';
      b[static_cast<size_t>(e + 12)] = 1;
    });
    for (int32_t v32 : {0, -1, 0x7fffffff, 1000})
      nodew("leaf entry record " + std::to_string(v32), [=](const pristine& p, std::string& b) {
        const ixnode& nd = p.ix[i].nodes.at(p.ix[i].leaf);
        setl(b, at(p, nd.n) + nd.entry[0] + 4, v32);
      });
    nodew("leaf entry record a deleted record", [=](const pristine& p, std::string& b) {
      const ixnode& nd = p.ix[i].nodes.at(p.ix[i].leaf);
      setl(b, at(p, nd.n) + nd.entry[0] + 4, p.deademp);
    });
    nodew("leaf entries out of order", [=](const pristine& p, std::string& b) {
      // Two whole entries of the same size swapped.
      const ixnode& nd = p.ix[i].nodes.at(p.ix[i].leaf);
      auto size = [&](size_t k) { return (k + 1 < nd.entry.size() ? nd.entry[k + 1] : nd.used) - nd.entry[k]; };
      size_t z = 1;
      while (z + 1 < nd.entry.size() && size(z) != size(0)) ++z;
      int64_t a = at(p, nd.n) + nd.entry[0], c = at(p, nd.n) + nd.entry[z];
      for (int k = 0; k < size(0) && k < size(z); ++k) std::swap(b[static_cast<size_t>(a + k)], b[static_cast<size_t>(c + k)]);
    });
  }
  add("index files swapped", [](const pristine& p, image& m) {
    m["bt001.idx"] = p.img.at("bt002.idx");
    m["bt002.idx"] = p.img.at("bt001.idx");
  });
  add("index 2 a copy of index 1", [](const pristine& p, image& m) { m["bt002.idx"] = p.img.at("bt001.idx"); });

  // field.idx.
  auto fiw = [&](std::string n, std::function<void(const pristine&, std::string&)> fn, bool detect = true) {
    add("field.idx " + n, [=](const pristine& p, image& m) { fn(p, m["field.idx"].data); }, detect);
  };
  fiw("hasbt 0", [](const pristine&, std::string& b) { setw(b, 0, 0); });
  struct hw {
    const char* what;
    int at;
    int16_t v;
  };
  for (hw x : {hw{"defsz", 2, -1}, hw{"defsz", 2, 32767}, hw{"defsz", 2, 0}, hw{"defsz", 2, 1}, hw{"highbt", 4, 0},
               hw{"highbt", 4, -1}, hw{"highbt", 4, 32767}, hw{"highbt", 4, 1}, hw{"highbt", 4, 3}, hw{"lstsz", 6, -1},
               hw{"lstsz", 6, 32767}, hw{"lstsz", 6, 0}, hw{"hashsz", 8, 0}, hw{"hashsz", 8, -1},
               hw{"hashsz", 8, 32767}, hw{"hashsz", 8, 1}, hw{"maxfld", 10, -1}, hw{"maxfld", 10, 32767},
               hw{"maxfld", 10, 0}})
    fiw(std::string(x.what) + " " + std::to_string(x.v), [=](const pristine&, std::string& b) { setw(b, x.at, x.v); },
        !(x.at == 10 && x.v == 32767));  // a larger maxfld finds the same fields
  for (int16_t v16 : {int16_t(-1), int16_t(-5), int16_t(32767), int16_t(6)})
    fiw("index 1 at definition " + std::to_string(v16),
        [=](const pristine& p, std::string& b) { setw(b, p.fi.mapp + 2, v16); }, v16 != -1);
  fiw("index 2 at definition 0 (index 1's)", [](const pristine& p, std::string& b) { setw(b, p.fi.mapp + 4, 0); });
  for (int16_t v16 : {int16_t(0), int16_t(99), int16_t(-99), int16_t(1)})
    fiw("first key field " + std::to_string(v16), [=](const pristine& p, std::string& b) { setw(b, p.fi.defs + 2, v16); });
  fiw("index 2 second key field 99", [](const pristine& p, std::string& b) {
    int16_t d = getw16(b.data() + p.fi.mapp + 4);
    setw(b, p.fi.defs + 2 * (d + 2), -99);
  });
  fiw("definitions without an end", [](const pristine& p, std::string& b) {
    for (int64_t o = p.fi.defs; o < p.fi.mapp; o += 2)
      if (getw16(b.data() + o) < 0) setw(b, o, static_cast<int16_t>(-getw16(b.data() + o)));
  });
  fiw("duplicate bit of index 2 set", [](const pristine& p, std::string& b) {
    int16_t d = getw16(b.data() + p.fi.mapp + 4);
    setw(b, p.fi.defs + 2 * d, static_cast<int16_t>(getw16(b.data() + p.fi.defs + 2 * d) | 0x100));
  });
  fiw("field lists name index 99", [](const pristine& p, std::string& b) {
    for (int64_t o = p.fi.lst; o < p.fi.hash; o += 2) setw(b, o, 99);
  });
  fiw("field lists without an end", [](const pristine& p, std::string& b) {
    for (int64_t o = p.fi.lst; o < p.fi.hash; o += 2)
      if (getw16(b.data() + o) < 0) setw(b, o, static_cast<int16_t>(-getw16(b.data() + o)));
  });
  fiw("field hash full of one field", [](const pristine& p, std::string& b) {
    for (int64_t o = p.fi.hash; o < p.fi.end; o += 4) setw(b, o, 99);
  });
  fiw("field hash offsets out of range", [](const pristine& p, std::string& b) {
    for (int64_t o = p.fi.hash; o < p.fi.end; o += 4)
      if (getw16(b.data() + o) != -1) setw(b, o + 2, 32000);
  });

  // upasswd.
  auto pw = [&](std::string n, std::string bytes, bool detect = true) {
    add("upasswd " + n, [=](const pristine&, image& m) { m["upasswd"].data = bytes; }, detect);
  };
  pw("half a record", std::string(25, '7'));
  pw("field number 99999", "99999" + std::string(45, ' ') + "\n");
  pw("field number -3", "   -3+bJ[`nsgks~n|" + std::string(32, ' ') + "\n");
  pw("field number 0", "    0+bJ[`nsgks~n|" + std::string(32, ' ') + "\n");
  pw("field number text", "abcde+bJ[`nsgks~n|" + std::string(32, ' ') + "\n");
  pw("bytes 0xff", std::string(51, '\xff'));
  pw("bytes 0", std::string(102, '\0'));
  return v;
}

// Truncations at every boundary of the structures of each file.
std::vector<dcase> truncations(const pristine& p) {
  std::vector<dcase> v;
  std::set<int64_t> at{1, 2, 8, 24, 56, 375, 376};
  const layout& L = p.L;
  for (int16_t rt = 1; rt <= L.nrec; ++rt) {
    at.insert(L.rt[rt].hdr + 66);
    if (L.rt[rt].nextrec > 1) {
      at.insert(L.recoff(rt, 1));
      at.insert(L.recoff(rt, 1) + 3);
      at.insert(L.recoff(rt, L.rt[rt].nextrec - 1));
      at.insert(L.recoff(rt, L.rt[rt].nextrec - 1) + 2 * L.rt[rt].reclen);
    }
  }
  for (int64_t o : {L.tabs, L.lnktab, L.fldtab, L.names, L.names + 4, L.pools, L.pools + 4, L.poolend, L.htlstrt,
                    L.htlstrt + 3, L.htlstrt + 300, (L.htlstrt + L.htlend) / 2, L.htlend - 6, L.htlend - 1})
    at.insert(o);
  const int64_t dbsize = static_cast<int64_t>(db(p).size());
  for (int64_t o : at)
    if (o > 0 && o < dbsize)
      v.push_back({"file.db cut at " + std::to_string(o), cutto("file.db", off(o)), o < L.htlend, false});
  for (int i = 1; i <= 2; ++i) {
    std::set<int64_t> ia{1, 12, 65, 66, 512, 513};
    for (const auto& [n, nd] : p.ix[i].nodes) {
      ia.insert(int64_t(n) * 512);
      ia.insert(int64_t(n) * 512 + 6);
      ia.insert(int64_t(n) * 512 + nd.used - 1);
    }
    for (int32_t n : p.ix[i].freechain) ia.insert(int64_t(n) * 512 + 2);
    const int64_t size = static_cast<int64_t>(p.img.at(ixname(i)).data.size());
    for (int64_t o : ia)
      if (o > 0 && o < size)
        v.push_back({std::string(ixname(i)) + " cut at " + std::to_string(o), cutto(ixname(i), off(o)), true, false});
  }
  const fidxlayout& F = p.fi;
  for (int64_t o : {int64_t(1), int64_t(11), F.defs, F.defs + 3, F.mapp, F.lst, F.hash, F.hash + 2, F.end - 1})
    if (o > 0 && o < F.end)
      v.push_back({"field.idx cut at " + std::to_string(o), cutto("field.idx", off(o)), true, false});
  return v;
}

// Random bytes: fixed seeds, over whole files and over their heads.
std::vector<dcase> randoms(const pristine& p) {
  std::vector<dcase> v;
  const char* const files[] = {"file.db", "bt001.idx", "bt002.idx", "field.idx", "upasswd"};
  for (unsigned seed = 1; seed <= 24; ++seed) {
    const char* f = files[seed % 5];
    bool whole = seed % 3 == 0;
    std::string n = std::string(f) + (whole ? " all random" : " random bytes") + ", seed " + std::to_string(seed);
    v.push_back({n,
                 [=](const pristine&, image& m) {
                   std::mt19937 rng(seed);
                   std::string& b = m[f].data;
                   if (whole) {
                     for (char& c : b) c = static_cast<char>(rng());
                     return;
                   }
                   size_t span = std::min<size_t>(b.size(), rng() % 2 ? 1200 : b.size());
                   for (int k = 0; k < 1 + static_cast<int>(rng() % 12); ++k) b[rng() % span] = static_cast<char>(rng());
                 },
                 false, false});
  }
  (void)p;
  return v;
}

// Every bit of the headers flipped in turn: the dictionary's fixed header
// and tables, the record-type headers, the index headers, field.idx's
// header and arrays.  A stride of them unless KALDO_DAMAGE_FULL is set.
std::vector<dcase> bitflips(const pristine& p, bool full) {
  struct region {
    const char* file;
    int64_t from, to;
  };
  const region regions[] = {{"file.db", 0, p.L.names}, {"bt001.idx", 0, 66}, {"bt002.idx", 0, 66},
                            {"field.idx", 0, p.fi.end}};
  std::vector<dcase> v;
  int64_t k = 0;
  for (const region& g : regions)
    for (int64_t bit = 8 * g.from; bit < 8 * g.to; ++bit, ++k) {
      if (!full && k % HDRSTRIDE != 0) continue;
      const char* f = g.file;
      v.push_back({std::string(f) + " bit " + std::to_string(bit % 8) + " of byte " + std::to_string(bit / 8) + " flipped",
                   [=](const pristine&, image& m) { m[f].data[static_cast<size_t>(bit / 8)] ^= static_cast<char>(1 << (bit % 8)); },
                   false, false});
    }
  return v;
}

// Journals beside the database: the one a cut-short delete left, and
// damaged ones.
std::vector<dcase> journals() {
  std::vector<dcase> v;
  auto add = [&](std::string n, maker m, bool detect = true) { v.push_back({std::move(n), std::move(m), detect, true}); };
  const std::string J = "file.db-journal";
  add("the journal of a cut-short delete", [](const pristine& p, image& m) { m = p.cut; });
  add("journal header cut short", [=](const pristine& p, image& m) {
    m = p.cut;
    m[J].data.resize(10);
  });
  add("journal empty", [=](const pristine& p, image& m) {
    m = p.cut;
    m[J].data.clear();
  });
  add("journal cut inside its first record", [=](const pristine& p, image& m) {
    m = p.cut;
    m[J].data.resize(24 + 20);
  });
  add("journal record checksum wrong", [=](const pristine& p, image& m) {
    m = p.cut;
    std::string& j = m[J].data;
    j[j.size() > 60 ? 60 : j.size() - 1] ^= 0x10;
  });
  add("journal header checksum wrong", [=](const pristine& p, image& m) {
    m = p.cut;
    m[J].data[20] ^= 1;
  });
  add("journal all random", [=](const pristine& p, image& m) {
    m = p.cut;
    std::mt19937 rng(99);
    for (char& c : m[J].data) c = static_cast<char>(rng());
  });
  add("journal a directory", [=](const pristine& p, image& m) {
    m = p.cut;
    m[J] = fent{true, ""};
  });
  // Journals whose checksums hold but whose records do not fit the files.
  add("journal naming a file outside the directory", [=](const pristine& p, image& m) {
    m = p.img;
    uint32_t nonce = 12345;
    m[J].data = jheader(nonce) + jrecord(nonce, 'F', 0, 512, "../victim") +
                jrecord(nonce, 'B', 0, 0, std::string(512, 'v'));
  });
  add("journal naming a file of another kind", [=](const pristine& p, image& m) {
    m = p.img;
    uint32_t nonce = 777;
    m[J].data = jheader(nonce) + jrecord(nonce, 'F', 0, 51, "upasswd") + jrecord(nonce, 'B', 0, 0, std::string(51, 'u'));
  });
  add("journal block beyond the file's old size", [=](const pristine& p, image& m) {
    m = p.img;
    uint32_t nonce = 4242;
    m[J].data = jheader(nonce) + jrecord(nonce, 'F', 0, 512, "file.db") + jrecord(nonce, 'B', 0, 7, std::string(512, 'b'));
  });
  add("journal with the database a directory", [=](const pristine& p, image& m) {
    m = p.cut;
    m["file.db"] = fent{true, ""};
  });
  return v;
}

// Cases that fail until a fix in another part of the tree is applied: run
// by PendingFixes alone, and only with KALDO_DAMAGE_PENDING=1.
struct pendingfix {
  const char* name;
  const char* patch;
};
const std::vector<pendingfix> PENDING = {};

bool pending(const std::string& name) {
  return std::any_of(PENDING.begin(), PENDING.end(), [&](const pendingfix& f) { return name == f.name; });
}

// ---------------------------------------------------------------------------
// Running the cases.

// Every case in a fresh copy per program.  The selects run alone only where
// the script with the delete changed the files (elsewhere they wrote
// nothing either).  With `spread` (KALDO_DAMAGE_SPREAD=1, or a full run)
// kaldo check also looks at what each change that went through left.
std::vector<verdict> runall(const pristine& p, std::vector<dcase>& cases, bool pendingrun = false,
                            bool spread = false) {
  // KALDO_DAMAGE_ONLY=TEXT keeps the cases whose names hold TEXT.
  if (const char* only = std::getenv("KALDO_DAMAGE_ONLY"))
    std::erase_if(cases, [&](const dcase& c) { return c.name.find(only) == std::string::npos; });
  if (!pendingrun) std::erase_if(cases, [](const dcase& c) { return pending(c.name); });
  spread = spread || envset("KALDO_DAMAGE_SPREAD") || envset("KALDO_DAMAGE_FULL");
  std::vector<verdict> out(cases.size() * RK_N);
  std::atomic<size_t> next{0};
  int jobs = DEFJOBS;
  if (const char* e = std::getenv("KALDO_DAMAGE_JOBS")) jobs = std::max(1, std::atoi(e));
  auto work = [&]() {
    for (size_t i; (i = next++) < cases.size();) {
      const dcase& c = cases[i];
      image dmg = p.img;
      c.make(p, dmg);
      for (runkind k : {RK_DELETE, RK_LOAD, RK_CHECK, RK_SELECT}) {
        verdict& vd = out[i * RK_N + k];
        if (k == RK_SELECT && !c.journal && out[i * RK_N + RK_DELETE].changed.empty()) {
          vd = out[i * RK_N + RK_DELETE];
          vd.after.clear();
          continue;
        }
        e2e::casedir cd("kd");
        writecopy(cd.db, dmg);
        writescripts(cd.top);
        vd.r = runkindin(cd, k);
        image got = readimage(cd.db);
        vd.changed = differ(got, dmg);
        vd.journalleft = got.count("file.db-journal") != 0;
        vd.aspristine = differ(got, p.img).empty();
        // What a change that went through left behind.
        if (spread && (k == RK_DELETE || k == RK_LOAD) && !vd.changed.empty() && !c.journal) {
          run a = runkindin(cd, RK_CHECK);
          vd.after = a.out + a.err;
          vd.afterstatus = a.status;
        }
      }
    }
  };
  std::vector<std::thread> th;
  for (int t = 0; t < jobs; ++t) th.emplace_back(work);
  for (std::thread& t : th) t.join();
  return out;
}

bool sanitized(const run& r) { return e2e::sanitized(r.err); }

int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// The verdicts of every case against the rules; a summary of what each
// program did.
void judge(const pristine& p, const std::vector<dcase>& cases, const std::vector<verdict>& vs, const char* family) {
  int counts[RK_N][3] = {};  // refused, passed unchanged, changed
  std::vector<std::string> wrote;
  const bool show = std::getenv("KALDO_DAMAGE_SHOW") != nullptr;
  for (size_t i = 0; i < cases.size(); ++i) {
    const dcase& c = cases[i];
    for (int k = 0; k < RK_N; ++k) {
      const verdict& vd = vs[i * RK_N + k];
      const run& r = vd.r;
      SCOPED_TRACE(c.name + ": " + RKNAME[k]);
      if (show)
        std::printf("== %s: %s: status %d%s%s\n%s\n%s\n", c.name.c_str(), RKNAME[k], r.status,
                    vd.changed.empty() ? "" : ", changed: ", vd.changed.c_str(), r.out.substr(0, 600).c_str(),
                    r.err.substr(0, 600).c_str());
      if (show && !vd.after.empty()) std::printf("-- kaldo check afterwards:\n%s", vd.after.c_str());
      EXPECT_FALSE(r.hung) << "still running after " << RUNLIMITSEC << " s";
      EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal << "\n" << r.err;
      EXPECT_FALSE(sanitized(r)) << r.err;
      if (r.status != 0) {
        EXPECT_NE(r.out + r.err, "") << "failed without a word";
      }
      // TBLOAD's status 1 is a run that refused some rows and applied
      // the others.
      const bool failed = k == RK_LOAD ? r.status > 1 || r.status < 0 : r.status != 0;
      counts[k][failed ? 0 : vd.changed.empty() ? 1 : 2]++;
      if (k == RK_CHECK) {
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
        EXPECT_NE(r.out + r.err, "");
        if (c.detect) {
          EXPECT_EQ(r.status, 1) << "not reported:\n" << r.out;
        }
        EXPECT_EQ(vd.changed, "") << "kaldo check wrote";
        continue;
      }
      if (c.journal) {
        // A journal is rolled back (or discarded) before anything reads:
        // what stays is a program's refusal, with its journal in place.
        if (r.status == 0) {
          EXPECT_FALSE(vd.journalleft) << "succeeded with the journal in place";
        }
        continue;
      }
      if (k == RK_SELECT) {
        EXPECT_EQ(vd.changed, "") << "the selects wrote";
        continue;
      }
      if (failed) {
        EXPECT_EQ(vd.changed, "") << "failed after writing:\n" << r.out << r.err;
      }
      // A change over damage that kaldo check sees: the report on what it
      // left tells whether the damage spread.
      const int before = lines(vs[i * RK_N + RK_CHECK].r.out), after = lines(vd.after);
      if (!failed && !vd.changed.empty() && vs[i * RK_N + RK_CHECK].r.status != 0 && (after > before || show))
        wrote.push_back(std::string(RKNAME[k]) + " changed \"" + c.name + "\": kaldo check " +
                        std::to_string(before) + " line(s) before, " + std::to_string(after) + " after");
    }
  }
  std::printf("%s: %zu cases\n", family, cases.size());
  for (int k = 0; k < RK_N; ++k)
    std::printf("  %-14s refused %4d, passed %4d, changed the files %4d\n", RKNAME[k], counts[k][0], counts[k][1],
                counts[k][2]);
  if (!wrote.empty()) std::printf("  changes over damage after which kaldo check reports more:\n");
  for (const std::string& w : wrote) std::printf("    %s\n", w.c_str());
  (void)p;
}

// The programs on the pristine copy: everything passes, the delete and the
// load change the files, and kaldo check passes after them.
TEST_F(Damage, ThePristineDatabaseWorks) {
  std::vector<dcase> none{{"no damage", [](const pristine&, image&) {}, false, false}};
  std::vector<verdict> vs = runall(*P, none, false, true);
  if (vs.empty()) GTEST_SKIP() << "KALDO_DAMAGE_ONLY leaves the undamaged case out";
  for (int k = 0; k < RK_N; ++k) {
    SCOPED_TRACE(RKNAME[k]);
    EXPECT_EQ(vs[k].r.status, 0) << vs[k].r.out << vs[k].r.err;
    EXPECT_EQ(vs[k].changed.empty(), k == RK_SELECT || k == RK_CHECK) << vs[k].changed;
    if (k == RK_DELETE || k == RK_LOAD) {
      EXPECT_EQ(vs[k].afterstatus, 0) << vs[k].after;
    }
  }
}

TEST_F(Damage, StructuresOutOfRange) {
  std::vector<dcase> cs = structured();
  judge(*P, cs, runall(*P, cs), "out-of-range counts, pointers and kinds of file");
}

TEST_F(Damage, Truncations) {
  std::vector<dcase> cs = truncations(*P);
  judge(*P, cs, runall(*P, cs), "truncations");
}

TEST_F(Damage, RandomBytes) {
  std::vector<dcase> cs = randoms(*P);
  judge(*P, cs, runall(*P, cs), "random bytes");
}

TEST_F(Damage, HeaderBitFlips) {
  std::vector<dcase> cs = bitflips(*P, envset("KALDO_DAMAGE_FULL"));
  judge(*P, cs, runall(*P, cs), "header bit flips");
}

TEST_F(Damage, Journals) {
  std::vector<dcase> cs = journals();
  std::vector<verdict> vs = runall(*P, cs);
  judge(*P, cs, vs, "journals");
  if (cs.empty() || cs[0].name != journals()[0].name) return;  // KALDO_DAMAGE_ONLY left it out
  // The journal of the cut-short delete: rolled back by SQL before its
  // selects (the files as they were before the delete), and left alone by
  // kaldo check.
  EXPECT_NE(vs[RK_CHECK].r.out.find("journal"), std::string::npos) << vs[RK_CHECK].r.out;
  EXPECT_EQ(vs[RK_SELECT].r.status, 0) << vs[RK_SELECT].r.err;
  EXPECT_TRUE(vs[RK_SELECT].aspristine) << "the cut-short delete was not rolled back";
}

// The cases of PENDING, once the fixes they name are applied.
TEST_F(Damage, PendingFixes) {
  std::string notes;
  if (PENDING.empty()) GTEST_SKIP() << "no case waits for a fix";
  for (const pendingfix& f : PENDING) notes += std::string("\n  ") + f.name + ": " + f.patch;
  if (!envset("KALDO_DAMAGE_PENDING")) GTEST_SKIP() << "cases waiting for fixes (KALDO_DAMAGE_PENDING=1 runs them):" << notes;
  std::vector<dcase> cs;
  for (std::vector<dcase> fam : {structured(), truncations(*P), randoms(*P), bitflips(*P, true), journals()})
    for (dcase& c : fam)
      if (pending(c.name)) cs.push_back(c);
  judge(*P, cs, runall(*P, cs, true), "pending fixes");
}

}  // namespace
