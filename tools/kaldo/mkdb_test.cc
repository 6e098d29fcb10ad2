// kaldo create: the layout of a small schema byte by byte, every schema
// error, replacing a database, and the program's command line.
#include "tools/kaldo/mkdb.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

#include "include/le.h"
#include "support/fileio.h"
#include "tests/support/files.h"
#include "tests/support/progs.h"

namespace {
namespace fs = std::filesystem;

using e2e::slurp;

// A fresh directory of a test, and the options and message of kaldo
// create run in it.
struct tmpdir : e2e::tempdir {
  // Options persist across calls on the same object, so a test that sets force keeps it for each
  // later make.
  mkdbopt opt;
  std::string msg;
  // The base class is constructed first, so dir already names the new directory when it is copied
  // into opt. Without this, mkdbtext would take the empty string to mean the current directory.
  tmpdir() : tempdir("kaldo-mkdb-") { opt.dir = dir; }
  std::set<std::string> files() const { return e2e::names(dir); }
  // Each call hands msg to mkdbtext again, so check it before the next make. The name serves as
  // the schema's file name in messages and no such file is opened.
  int make(const std::string& text, const char* name = "s") { return mkdbtext(text, name, opt, msg); }
};

// Offsets count bytes and are not checked against the string's size, so tests assert the size
// first or rely on a known layout. Values are signed: the index directory test expects numbers
// such as -7.
int w16(const std::string& b, size_t off) { return getw16(b.data() + off); }
long l32(const std::string& b, size_t off) { return getl32(b.data() + off); }

// The expected numbers in the layout tests follow from the order here. Fields are numbered across
// records: cust has 1 to 3, ord has 4 to 8, so ok is 6 and the second cno is 7. The index lines
// give bt001 and bt002 in order. Any edit here moves offsets in both tests.
const char* kSchema =
    "# customers and their orders\n"
    "record cust 15\n"
    "    cno LONG key\n"
    "    nm STRING 3\n"
    "    bal DAMOUNT\n"
    "record ord 4\n"
    "    ono INTEGER\n"
    "    part STRING 3\n"
    "    combined ok ono part key   # the pad byte behind part is inside\n"
    "    cno LONG link cust\n"
    "    d DATE\n"
    "index ord d desc, cno unique\n"
    "index cust nm\n";

// The offsets below are cumulative: 20 + 356 bytes reach 376, two 66-byte headers reach 508, ten
// words reach 528, two 12-byte link entries reach 552 and nine 12-byte field entries reach 660.
// The tables for links and fields have an entry 0 in front, which is why their first real entry
// lies 12 bytes in.
TEST(Mkdb, LaysOutTheDictionaryByteByByte) {
  tmpdir t;
  ASSERT_EQ(t.make(kSchema), MK_OK) << t.msg;
  EXPECT_EQ(t.files(), (std::set<std::string>{"file.db", "field.idx", "bt001.idx", "bt002.idx", "errlog"}));
  EXPECT_EQ(fs::file_size(t.path("errlog")), 0u);
  std::string b = slurp(t.path("file.db"));
  // Positions in the header are in 16-bit words: the hash table starts at word 768, byte 1536, and
  // its 41 slots of three words take 246 bytes, so the file ends at 1782.
  ASSERT_EQ(b.size(), 1782u);
  EXPECT_EQ(w16(b, 0), 0);
  EXPECT_EQ(w16(b, 2), 2);
  EXPECT_EQ(w16(b, 4), 8);
  EXPECT_EQ(w16(b, 6), 1);
  EXPECT_EQ(l32(b, 8), 768);   // behind 1090 bytes of dictionary: block 3
  // The word just behind the hash table, 891, which is byte 1782 and therefore the end of the
  // file.
  EXPECT_EQ(l32(b, 12), 768 + 3 * 41);
  // Only the two keyed types count here: 2 * 19 + 1 is 39, and the next prime is 41.
  EXPECT_EQ(l32(b, 16), 41);   // smallest prime >= 2 * (15 + 4) + 1
  EXPECT_EQ(b.substr(20, 356), std::string(356, '\0'));
  // Record-type headers: nextrec 1, perext ceil(capacity / 10), no extents.
  struct { int rt; long perext; } hdrs[] = {{1, 2}, {2, 1}};
  for (const auto& h : hdrs) {
    size_t at = 376 + 66 * (h.rt - 1);
    EXPECT_EQ(l32(b, at), 1);
    EXPECT_EQ(l32(b, at + 4), 0);
    // Capacity 15 gives 2 and capacity 4 gives 1, so the division rounds up.
    EXPECT_EQ(l32(b, at + 8), h.perext);
    EXPECT_EQ(l32(b, at + 12), 0);
    EXPECT_EQ(b.substr(at + 16, 50), std::string(50, '\0'));
  }
  // keyfld, reclen, lnkfirst
  std::vector<int> words = {0, 1, 6, 0, 16, 14, 0, 0, 1, 2};
  // Three arrays lie back to back: keyfld is 0, 1, 6 and reclen is 0, 16, 14, both with an unused
  // entry 0; lnkfirst is 0, 0, 1, 2, one entry longer. For cust, the fields fill words 3 to 10 and
  // the owner area takes five words from 11, which makes the length 16.
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(w16(b, 508 + 2 * i), words[i]) << i;
  // lnktab entry 1: owner, owner field, member field, -, owner area, member area
  std::vector<int> link = {1, 1, 7, 0, 11, 9};
  // The areas follow the fields: cust's owner area is at word 11 and ord's member area at word 9,
  // each five words long.
  for (size_t i = 0; i < link.size(); ++i) EXPECT_EQ(w16(b, 528 + 12 + 2 * i), link[i]) << i;
  // fldtab: record type, offset, declared length, type, link, -
  int flds[8][6] = {{1, 3, 9, 2, 0, 0},  {1, 5, 3, 5, 0, 0},   {1, 7, 15, 6, 0, 0}, {2, 3, 6, 1, 0, 0},
                    {2, 4, 3, 5, 0, 0},  {2, 3, 5, 100, 0, 0}, {2, 6, 9, 2, 1, 0},  {2, 8, 8, 3, 0, 0}};
  // Field 6, the combined ok, has no storage of its own: it shares offset 3 with ono, its first
  // part. Its length 5 is the two bytes of ono plus the three of part.
  for (int f = 1; f <= 8; ++f)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w16(b, 552 + 12 * f + 2 * i), flds[f - 1][i]) << f << "." << i;
  // Name section at D = 660.
  EXPECT_EQ(w16(b, 660), 29);
  // The pair of counts gives the bytes of the names with their terminating zeros: 29 for the eight
  // fields and 9 for "cust" and "ord". Together they are the 38 bytes compared at 1052.
  EXPECT_EQ(w16(b, 662), 9);
  // Padded names have a fixed width, 44 for fields and 16 for record types, and start with number
  // 1, so field 6 is found at 44 * 5.
  EXPECT_EQ(b.substr(664, 44), "cno" + std::string(41, ' '));
  EXPECT_EQ(b.substr(664 + 44 * 5, 44), "ok" + std::string(42, ' '));
  EXPECT_EQ(b.substr(1016, 32), "cust" + std::string(12, ' ') + "ord" + std::string(13, ' '));
  EXPECT_EQ(w16(b, 1048), 29);
  EXPECT_EQ(w16(b, 1050), 9);
  EXPECT_EQ(b.substr(1052, 38), std::string("cno\0nm\0bal\0ono\0part\0ok\0cno\0d\0cust\0ord\0", 38));
  // The hash table and the rest: zero.
  EXPECT_EQ(b.substr(1090), std::string(1782 - 1090, '\0'));
}

TEST(Mkdb, WritesTheIndexDirectoryAndEmptyIndexes) {
  tmpdir t;
  ASSERT_EQ(t.make(kSchema), MK_OK) << t.msg;
  std::string x = slurp(t.path("field.idx"));
  // In fldlst an entry is 1000 times the field's position in the index plus the index number,
  // negated at the end of a field's list: field 7 is second in index 1, hence -1001. A fldhash
  // slot holds the field and its place in fldlst: field 8 goes to slot 24 mod 7 = 3 with place 2.
  // Empty slots hold -1, 0.
  std::vector<int> want = {
      1, 5, 2, 3, 7, 8,               // hasbt defsz highbt lstsz hashsz maxfld
      2, 8, -7, 0x101, -2,            // btdefs: admap, fields (last negated)
      -1, 0, 3,                       // btmapp
      -2, -1001, -1,                  // fldlst: fields 2, 7, 8
      7, 1, -1, 0, -1, 0, 8, 2, -1, 0, -1, 0, 2, 0,  // fldhash from (3 f) mod 7
  };
  // 31 words, 62 bytes. Checking the size first keeps the word loop inside the string.
  ASSERT_EQ(x.size(), 2 * want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(w16(x, 2 * i), want[i]) << i;
  // For nm, a STRING, lentyp is the declared length 3; for d and cno it is the type number from
  // fldtab, 3 and 2. The key length 6 is two bytes of date plus four of long.
  struct {
    const char* file;
    char dupsok;
    std::vector<std::vector<int>> kyd;  // fld, lentyp, csens
    int kylen;
  } idx[] = {
      {"bt001.idx", 'N', {{8, 3, 'D'}, {7, 2, 'A'}}, 6},
      {"bt002.idx", 'Y', {{2, 3, 'A'}}, 3},
  };
  for (const auto& c : idx) {
    SCOPED_TRACE(c.file);
    std::string h = slurp(t.path(c.file));
    ASSERT_EQ(h.size(), 512u);
    EXPECT_EQ(l32(h, 0), 0);
    EXPECT_EQ(l32(h, 4), 0);
    EXPECT_EQ(l32(h, 8), 1);
    EXPECT_EQ(h[14], c.dupsok);
    // The header has room for eight key fields of six bytes, from byte 16 to 64, and unused ones
    // must be zero. This is the same eight that the schema reader allows per index.
    for (size_t k = 0; k < 8; ++k) {
      std::vector<int> d = k < c.kyd.size() ? c.kyd[k] : std::vector<int>{0, 0, 0};
      EXPECT_EQ(w16(h, 16 + 6 * k), d[0]);
      EXPECT_EQ(w16(h, 18 + 6 * k), d[1]);
      EXPECT_EQ(h[20 + 6 * k], static_cast<char>(d[2]));
    }
    EXPECT_EQ(w16(h, 64), c.kylen);
    EXPECT_EQ(h.substr(66), std::string(512 - 66, '\0'));
  }
}

TEST(Mkdb, WithoutIndexesTheDirectoryIsEmpty) {
  tmpdir t;
  ASSERT_EQ(t.make("record a 1\n"), MK_OK) << t.msg;
  // Just the six header words, with no tables behind them.
  EXPECT_EQ(slurp(t.path("field.idx")), std::string(12, '\0'));
  std::string b = slurp(t.path("file.db"));
  // With one record type the arrays start at 442. keyfld takes two words, and reclen's entry 1 is
  // one word further. The 3 is also the offset of a first field.
  EXPECT_EQ(w16(b, 376 + 66 + 2 * 2 + 2), 3);  // reclen of a type without fields
  EXPECT_EQ(l32(b, 16), 2);                     // no keys: the smallest prime
}

// Repeats a schema line n times with the numbers 0 to n - 1 put into it. fmt must take exactly one
// int, and a line longer than 63 characters would be cut.
std::string many(const char* fmt, int n) {
  std::string s;
  char line[64];
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, fmt, i);
    s += line;
  }
  return s;
}

TEST(Mkdb, SchemaErrorsNameTheLineAndLeaveNothing) {
  const std::string hdr = "record a 10\n";
  // The line number shows when a check runs. A record that is too long is reported at its record
  // line, not at the field that overflows it. In the self-link case the fields end at word 3837,
  // and the owner and member areas add five words each, so link areas count towards the limit.
  struct { std::string text; int line; const char* msg; } cases[] = {
      {"record 1x 5\n", 1, "'1x' is not a valid record name"},
      {"record select 5\n", 1, "'select' is a reserved word"},
      {"record link 5\n", 1, "'link' is a reserved word"},
      {"record helpdesk 5\n", 1, "a name may not begin with 'help': helpdesk"},
      {"record a 0\n", 1, "capacity below 1"},
      {"record a ten\n", 1, "capacity must be a number: ten"},
      {"record a\n", 1, "record needs a name and a capacity"},
      {"record a 1\nrecord a 2\n", 2, "record a declared twice"},
      {"x INTEGER\n", 1, "a field outside a record"},
      {hdr + "x BYTE\n", 2, "unknown type 'BYTE'"},
      {hdr + "x\n", 2, "field x needs a type"},
      {hdr + "x STRING\n", 2, "STRING needs a length"},
      {hdr + "x STRING 0\n", 2, "STRING length below 1"},
      {hdr + "x STRING 256\n", 2, "STRING longer than 255 characters"},
      {hdr + "x INTEGER big\n", 2, "unexpected 'big'"},
      {hdr + "x INTEGER link\n", 2, "'link' needs an owner record"},
      {hdr + std::string(45, 'f') + " INTEGER\n", 2,
       "field name longer than 44 characters: fffffffffffffffffffffffffffffffffffffffffffff"},
      {hdr + "x INTEGER\nx LONG\n", 3, "field x declared twice in a"},
      {hdr + "x INTEGER\ny INTEGER key\n", 3, "the key must be the first field of a"},
      {hdr + "x INTEGER key\ny INTEGER key\n", 3, "record a has a key already"},
      {hdr + "x INTEGER\ncombined c x\n", 3, "combined field c needs two parts or more"},
      {hdr + "x INTEGER\ny INTEGER\nz INTEGER\ncombined c x z\n", 5, "the parts of c are not consecutive fields"},
      {hdr + "x INTEGER\ncombined c x q\n", 3, "no field q in a"},
      {hdr + "x INTEGER\ny INTEGER\nz INTEGER\ncombined c y z key\n", 5, "the key must be the first field of a"},
      {hdr + "x INTEGER link b\n", 2, "no record b"},
      {hdr + "x INTEGER\nrecord b 1\ny INTEGER link a\n", 4, "record a has no key"},
      {hdr + "x INTEGER key\nrecord b 1\ny LONG link a\n", 4, "the key of a differs from y"},
      {hdr + "x STRING 4 key\nrecord b 1\ny STRING 5 link a\n", 4, "the key of a differs from y"},
      {hdr + "x INTEGER\ny INTEGER\ncombined c x y key\nrecord b 1\nz INTEGER link a\n", 6,
       "the key of a differs from z"},
      {hdr + "x INTEGER\ny INTEGER\ncombined c x y\nindex a c\n", 5,
       "cannot index combined field c: index its parts"},
      {hdr + many("f%d INTEGER\n", 9) + "index a f0, f1, f2, f3, f4, f5, f6, f7, f8\n", 11,
       "an index has at most 8 fields"},
      {hdr + "x STRING 200\ny STRING 40\nindex a x, y\n", 4, "index key longer than 239 bytes"},
      {hdr + "x STRING 230\nz FLOAT\nindex a x, z\n", 4, "index key longer than 239 bytes"},
      {hdr + "x INTEGER\nindex a x, x\n", 3, "field x twice in an index"},
      {hdr + "x INTEGER\nindex b x\n", 3, "no record b"},
      {hdr + "x INTEGER\nindex a y\n", 3, "no field y in a"},
      {hdr + "x INTEGER\nindex a x,\n", 3, "index field expected"},
      {hdr + "x INTEGER\nindex a x unique y\n", 3, "unexpected 'y'"},
      {hdr + "x STRING 255\ny STRING 6\ncombined k x y key\n", 4, "hash key longer than 260 bytes"},
      {hdr + many("f%d STRING 255\n", 31), 1, "record a longer than 3841 words"},
      {hdr + "x INTEGER key\n" + many("f%d STRING 255\n", 29) + "y STRING 240\nz INTEGER link a\n", 1,
       "record a longer than 3841 words"},
      {many("record r%d 1\n", 256), 256, "more than 255 record types"},
      {"# nothing\n", 1, "no record types"},
      {hdr + "x LONG key\nrecord b 2147483647\ny LONG key\nrecord c 2147483647\n z LONG key\n", 5,
       "capacities too large for the hash table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh directory for each case, so the check for leftovers sees this case alone.
    tmpdir t;
    EXPECT_EQ(t.make(c.text, "s.schema"), MK_SCHEMA);
    EXPECT_EQ(t.msg, "s.schema:" + std::to_string(c.line) + ": " + c.msg);
    // Not even errlog may exist, so a bad schema must be refused before the first file is created.
    EXPECT_TRUE(t.files().empty());
  }
}

TEST(Mkdb, LimitsThemselvesAreAccepted) {
  // The other side of the error cases: 7 * 29 + 36 is exactly 239 index bytes, and 254 + 6 is
  // exactly 260 key bytes. Change a limit here and in the error table together.
  struct { const char* what; std::string text; } cases[] = {
      {"255 record types", many("record r%d 1\n", 255)},
      {"8 index fields of 239 bytes",
       "record a 1\n" + many("f%d STRING 29\n", 7) + "g STRING 36\nindex a f0, f1, f2, f3, f4, f5, f6, g\n"},
      {"a 260-byte key", "record a 1\nx STRING 254\ny STRING 6\ncombined k x y key\n"},
      {"a 3841-word record", "record a 1\n" + many("f%d STRING 255\n", 29) + "g STRING 254\n"},
      {"STRING 255", "record a 1\nx STRING 255\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tmpdir t;
    EXPECT_EQ(t.make(c.text), MK_OK) << t.msg;
  }
}

TEST(Mkdb, ReplacesOnlyTheDatabasesOwnFiles) {
  tmpdir t;
  ASSERT_EQ(t.make(kSchema), MK_OK) << t.msg;
  // Decoys for the replacement: bt005.idx, upasswd and file.db-journal count as the database's own
  // and must go, while notes.txt and bt12.idx, which lacks the three-digit number, must stay.
  for (const char* n : {"notes.txt", "bt005.idx", "bt12.idx", "upasswd", "file.db-journal"})
    std::ofstream(t.path(n)) << "x";
  std::ofstream(t.path("errlog")) << "old log";
  std::string before = slurp(t.path("file.db"));
  EXPECT_EQ(t.make("record z 1\n"), MK_EXISTS);
  EXPECT_EQ(t.msg, t.path("file.db") + ": a database exists here (use --force to replace it)");
  EXPECT_EQ(slurp(t.path("file.db")), before);
  t.opt.force = true;
  ASSERT_EQ(t.make("record z 1\n"), MK_OK) << t.msg;
  // The new schema has no index, so bt001.idx and bt002.idx of the old database must be gone too.
  EXPECT_EQ(t.files(), (std::set<std::string>{"file.db", "field.idx", "notes.txt", "bt12.idx", "errlog"}));
  EXPECT_EQ(slurp(t.path("errlog")), "old log");
  EXPECT_NE(slurp(t.path("file.db")), before);
  // A schema error with --force leaves the old database alone.
  before = slurp(t.path("file.db"));
  // force is still set here, so the schema has to be checked before anything old is removed.
  EXPECT_EQ(t.make("record 9 1\n"), MK_SCHEMA);
  EXPECT_EQ(slurp(t.path("file.db")), before);
}

TEST(Mkdb, AFailedWriteLeavesNothingBehind) {
  for (fio_kind kind : {FIO_WRITE, FIO_SYNC, FIO_TRUNCATE}) {
    // Each of the four must hit an operation, since a fault that never fires would let make return
    // MK_OK. The schema's two indexes matter here: with file.db and field.idx they make four
    // files.
    for (int nth = 1; nth <= 4; ++nth) {
      SCOPED_TRACE(std::to_string(kind) + "/" + std::to_string(nth));
      tmpdir t;
      fio_failafter(kind, nth, false);
      EXPECT_EQ(t.make(kSchema), MK_IO);
      // Disarm the fault before the next round, or before any other file work in this process.
      fio_resetfaults();
      EXPECT_TRUE(t.files().empty());
    }
  }
  // Replacing: the old database stays whole when the new one cannot be written.
  tmpdir t;
  ASSERT_EQ(t.make(kSchema), MK_OK);
  auto before = t.files();
  std::string db = slurp(t.path("file.db"));
  t.opt.force = true;
  // Failing the second write rather than the first means part of the new database is already
  // written when the error comes.
  fio_failafter(FIO_WRITE, 2, false);
  EXPECT_EQ(t.make("record z 1\n"), MK_IO);
  fio_resetfaults();
  EXPECT_EQ(t.files(), before);
  EXPECT_EQ(slurp(t.path("file.db")), db);
}

// The kaldo program itself, run in t's directory in this process's
// environment without the variables named in drop and with `extra` over it.
struct run {
  int status;
  std::string err;
};
// args is split at blanks, with no quoting, so an argument cannot contain a space. Variables in
// drop are removed before extra is applied, so a setting in extra wins.
run kaldo(const tmpdir& t, const std::string& args, std::initializer_list<const char*> drop,
          const e2e::envlist& extra = {}) {
  std::vector<std::string> argv{"kaldo"};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  e2e::runopts o;
  o.env = e2e::hostenv(drop);
  for (const std::string& s : extra) e2e::setting(o.env, s);
  o.cwd = t.dir;
  o.out = "/dev/null";
  o.err = t.path("stderr.out");
  e2e::run r = e2e::runprog(argv, o);
  // The text is already in r.err; removing the file keeps it from piling up among the database
  // files.
  std::remove(t.path("stderr.out").c_str());
  return {r.status, r.err};
}

TEST(Kaldo, CommandLine) {
  tmpdir t;
  std::ofstream(t.path("good")) << "record a 2\n  x INTEGER key\n";
  std::ofstream(t.path("bad")) << "record a 2\n  x WORD\n";
  // The usage line lists every subcommand built; it starts with create's.
  const std::string usage = "usage: kaldo create SCHEMA [--force]";
  // The cases share one directory and run in order: the first "create good" makes the database
  // that the next one must refuse and that --force then replaces. Status 2 is a malformed command
  // line, 1 a failure while running.
  struct { const char* args; int status; std::string err; } cases[] = {
      {"", 2, usage},
      {"frob", 2, usage},
      {"create", 2, usage},
      {"create good bad", 2, usage},
      {"create --frob good", 2, usage},
      {"create bad", 1, "kaldo: bad:2: unknown type 'WORD'\n"},
      {"create missing", 1, "kaldo: missing: No such file or directory\n"},
      {"create good", 0, ""},
      {"create good", 1, "kaldo: file.db: a database exists here (use --force to replace it)\n"},
      {"create --force good", 0, ""},
      {"create good --force", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // A DBPATH or DBNAME in the tester's environment would send the database elsewhere. Without
    // them the message names plain file.db.
    run r = kaldo(t, c.args, {"DBPATH", "DBNAME"});
    EXPECT_EQ(r.status, c.status);
    if (c.err == usage) {
      EXPECT_EQ(r.err.rfind(usage, 0), 0u) << r.err;
      // The first line end must be the last character, so there is just one.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_TRUE(fs::exists(t.path("file.db")));
  EXPECT_TRUE(fs::exists(t.path("errlog")));
}

TEST(Kaldo, DatabaseDirectoryAndName) {
  tmpdir t;
  std::ofstream(t.path("good")) << "record a 2\n  x INTEGER key\n";
  fs::create_directory(t.path("db"));
  // The schema is still read from the working directory; DBPATH moves only the database files.
  run r = kaldo(t, "create good", {}, {"DBPATH=" + t.path("db"), "DBNAME=shop.db"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(t.path("db/shop.db")));
  EXPECT_TRUE(fs::exists(t.path("db/field.idx")));
  EXPECT_TRUE(fs::exists(t.path("db/errlog")));
  for (const char* bad : {"DBNAME=a/b.db", "DBNAME=much_too_long.db"}) {
    SCOPED_TRACE(bad);
    // --force rules out a refusal because of an existing database, so the name itself must be the
    // cause.
    r = kaldo(t, "create --force good", {}, {"DBPATH=" + t.path("db"), bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("kaldo: invalid database name: ", 0), 0u) << r.err;
  }
}
}  // namespace
