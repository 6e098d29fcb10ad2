// Opening the database: the loaded dictionary, the name tables, the
// open-time seams, and damaged files ending in their reports.
#include "store/dbopen.h"

#include <gtest/gtest.h>

#include "include/types.h"
#include "store/field.h"
#include "store/storetest.h"

using namespace storetest;

namespace {
// nrec 3, nfld 4, nlink 1.  Byte offsets: headers 376, keyfld 574,
// reclen 582, lnkfirst 590, lnktab 600 (entry 1 at 612), fldtab 624
// (field f at 624 + 12 * f).
const char* kSchema =
    "record a 10\n"
    "    id INTEGER key\n"
    "    n STRING 4\n"
    "record b 10\n"
    "    x LONG\n"
    "    aid INTEGER link a\n"
    "record e 3\n";
// A record-type header takes 66 bytes (376 + 3 * 66 = 574) and there is no header 0, but keyfld
// and reclen begin with an entry 0, so type rt is at the table's offset + 2 * rt. lnkfirst has
// nrec + 2 entries; the last, at 590 + 8, is the sentinel. The numbers hold for kSchema alone:
// another type, field or link in it moves them.
constexpr int HDR = 376, KEYFLD = 574, RECLEN = 582, LNKFIRST = 590, LNK1 = 612, FLD = 624;

// Fields are numbered across the record types in schema order: id 1, n 2, x 3, aid 4. Type b
// therefore has the range 3 to 4, and the link from b to a has member field 4.
TEST(Dbopen, LoadsTheDictionary) {
  scratchdb db(kSchema);
  EXPECT_EQ(nrec, 3);
  EXPECT_EQ(nfld, 4);
  EXPECT_EQ(nlink, 1);
  EXPECT_EQ(rtnames[1], "a");
  EXPECT_EQ(rtnames[3], "e");
  EXPECT_EQ(keyfld[1], 1);
  // Type b declares no key, which shows as key field 0 and key length 0.
  EXPECT_EQ(keyfld[2], 0);
  EXPECT_EQ(keylen(1), 2);
  EXPECT_EQ(keylen(2), 0);
  EXPECT_EQ(fldrange[1].first, 1);
  EXPECT_EQ(fldrange[1].last, 2);
  EXPECT_EQ(fldrange[2].first, 3);
  EXPECT_EQ(fldrange[2].last, 4);
  EXPECT_EQ(fldrange[3].first, 0);  // no fields
  EXPECT_EQ(fldrange[3].last, 0);
  EXPECT_EQ(lnktab[1].l_owner, 1);
  EXPECT_EQ(lnktab[1].l_memfld, 4);
  EXPECT_EQ(fldtab[4].f_link, 1);
  EXPECT_EQ(dbfd, volfd[0]);
  EXPECT_STREQ(dbopened(), "file.db");
  // The dictionary is loaded by now, so this call only adds the tables it asks for. kSchema gives
  // no texts of its own for fields and types, and their names stand in.
  dbopen("file.db", DB_FLDNAMES | DB_RTTEXT | DB_FLDSTR);
  EXPECT_EQ(fldnames[4], "aid");
  EXPECT_EQ(fldstrs[2], "n");
  EXPECT_EQ(fldstrs[0], "id");
  EXPECT_EQ(rttexts[2], "b");
}

TEST(Dbopen, TypeNamesAndWidths) {
  scratchdb db(kSchema);
  // The types of fixed width keep it whatever f_len says, while STRING, COMBINED and the unknown
  // type 42 take f_len, which the loop sets to 7. An unknown type still gets a width; it is told
  // apart by bad being -1.
  struct { int16_t typ; const char* name; int16_t width; int16_t bad; } cases[] = {
      {T_INTEGER, "INTEGER", 2, 0}, {T_LONG, "LONG", 4, 0},     {T_DATE, "DATE", 2, 0},
      {T_AMOUNT, "AMOUNT", 4, 0},   {T_STRING, "STRING", 7, 0}, {T_DAMOUNT, "AMOUNT", 8, 0},
      {T_TIME, "TIME", 2, 0},       {T_FLOAT, "FLOAT", 8, 0},   {T_COMBINED, "", 7, 0},
      {42, "", 7, -1},
  };
  // fieldsize works on the loaded fldtab, so the cases rewrite field 2 in place and the saved
  // entry is put back at the end.
  fldent saved = fldtab[2];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typ);
    EXPECT_STREQ(typname(c.typ), c.name);
    fldtab[2].f_typ = c.typ;
    fldtab[2].f_len = 7;
    // Starts at 5, which no case expects, so an expected 0 proves that fieldsize wrote it.
    int16_t bad = 5;
    EXPECT_EQ(fieldsize(2, &bad), c.width);
    EXPECT_EQ(bad, c.bad);
  }
  fldtab[2] = saved;
}

TEST(Dbopen, LaterCallsLoadOnlyNewTables) {
  scratchdb db(kSchema);
  // With the read fault armed, a dbopen that went back to the file would fail and end the process;
  // returning from both calls is the whole check.
  fio_failafter(FIO_READ, 1, true);
  dbopen("file.db", DB_RTNAMES);  // loaded at the first call: no read
  dbopen("file.db", 0);
  fio_resetfaults();
  SUCCEED();
}

TEST(Dbopen, InvalidRecordTypeNumbers) {
  scratchdb db(kSchema);
  chkrt(1, "seqacc");
  chkrt(3, "seqacc");
  // Valid numbers run from 1 to nrec, here 3, so 0 and 4 lie just outside on either side. The exit
  // happens in a child process, but errlog is a file in the scratch directory, so the parent can
  // read what the child reported.
  for (int16_t rt : {int16_t(0), int16_t(4), int16_t(-2)}) {
    EXPECT_EXIT(chkrt(rt, "seqacc"), ::testing::ExitedWithCode(99), "internal system error");
    std::string log = slurp(db.path("errlog"));
    EXPECT_NE(log.rfind("Notes: seqacc (invalid record type number)\n"), std::string::npos);
    EXPECT_NE(log.rfind("Calling function: uerror\n"), std::string::npos);
  }
}

TEST(Dbopen, OpenFailures) {
  // The false leaves the new database unopened, so that the dbopen under test is the first open
  // and really looks for the file.
  scratchdb db(kSchema, false);
  struct { const char* dbname; const char* note; } cases[] = {
      {"missing.db", "Notes: Unable to open data base file : missing.db\n"},
      {"fourteen_chars", "Notes: Invalid data base name : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dbname);
    // The child process inherits the environment, and there DBNAME takes the place of the file.db
    // passed to dbopen. The second name has 14 characters and is refused as a name, not as a file
    // that cannot be opened.
    setenv("DBNAME", c.dbname, 1);
    EXPECT_EXIT(dbopen("file.db", 0), ::testing::ExitedWithCode(99),
                "A data dictionary error has occurred.  Please check the error log.");
    EXPECT_NE(slurp(db.path("errlog")).rfind(c.note), std::string::npos) << slurp(db.path("errlog"));
  }
  // A DBNAME left behind would redirect the opens of later tests in this process.
  unsetenv("DBNAME");
}

// One way to damage the file. An off of 0 or more is the byte position that bytes overwrites.
// Negative values choose a special damage: -1 uses size, -2 puts bytes over a name pool's size,
// and -3 fills a name pool and uses neither.
struct damage {
  const char* what;
  int64_t off;        // -1: truncate the file to `size`
  std::string bytes;
  int64_t size;
  // The DB_ flags for dbopen. A name pool is read only on request, so damage to one needs the flag
  // that loads it.
  int tables;
  const char* note;   // expected in the error record
};

TEST(Dbopen, DamagedFilesEndInAReport) {
  // The database stays unopened in the parent: once a dictionary is loaded, dbopen does not read
  // it again, and the damage would go unnoticed.
  scratchdb db(kSchema, false);
  const std::string good = slurp(db.path("file.db"));
  const char* unable = "Unable to open data base file : file.db";
  int64_t hb = HDR;  // header of record type a
  // Offsets add up table, entry and member. The link number of field 4 is at 624 + 12 * 4 + 8 =
  // 680, and the 3 written there exceeds nlink, which is 1. The key field of type a is at 574 + 2
  // = 576; the 3 written there is a valid field number, but field 3 belongs to b. In a header, the
  // extent bases start at byte 16 and their volumes at byte 56, one byte each.
  const damage cases[] = {
      {"shorter than the header", -1, "", 100, 0, unable},
      {"tables past the end", -1, "", 600, 0, unable},
      {"negative record types", 2, i16(-1), 0, 0, "(counts)"},
      {"too many record types", 2, i16(300), 0, 0, "(counts)"},
      {"negative fields", 4, i16(-3), 0, 0, "(counts)"},
      {"fields beyond the file", 4, i16(30000), 0, 0, unable},
      {"negative links", 6, i16(-5), 0, 0, "(counts)"},
      {"hash end off the slots", 12, i32(getl32(good.data() + 12) + 3), 0, 0, "(hash table bounds)"},
      {"hash table past the file", 8, i32(1 << 24) + i32((1 << 24) + 3 * 11), 0, 0, "(hash table bounds)"},
      {"no slots for keys", 16, i32(0), 0, 0, "(hash table)"},
      {"record length 1", RECLEN + 2, i16(1), 0, 0, "(record length)"},
      {"record length 5000", RECLEN + 2, i16(5000), 0, 0, "(record length)"},
      {"key field out of range", KEYFLD + 2, i16(9), 0, 0, "(key field)"},
      {"key field of another type", KEYFLD + 2, i16(3), 0, 0, "(key field)"},
      {"field offset past the record", FLD + 12 * 2 + 2, i16(100), 0, 0, "(field outside its record)"},
      {"field offset 0", FLD + 12 * 2 + 2, i16(0), 0, 0, "(field outside its record)"},
      {"string longer than the record", FLD + 12 * 2 + 4, i16(300), 0, 0, "(field outside its record)"},
      {"field of record type 7", FLD + 12 * 1, i16(7), 0, 0, "(record type of a field)"},
      {"field link out of range", FLD + 12 * 4 + 8, i16(3), 0, 0, "(link number of a field)"},
      {"link owner out of range", LNK1, i16(9), 0, 0, "(owner of a link)"},
      {"link member field 0", LNK1 + 4, i16(0), 0, 0, "(member field of a link)"},
      {"member area past the record", LNK1 + 10, i16(200), 0, 0, "(link area outside its record)"},
      {"owner area past the record", LNK1 + 8, i16(7), 0, 0, "(link area outside its record)"},
      {"lnkfirst out of range", LNKFIRST + 4, i16(5), 0, 0, "(link table start)"},
      {"lnkfirst sentinel", LNKFIRST + 8, i16(0), 0, 0, "(link table sentinel)"},
      {"links of another member", LNKFIRST + 2, i16(1), 0, 0, ""},
      {"perext 0", hb + 8, i32(0), 0, 0, "(records per extent)"},
      {"next record past ten extents", hb + 0, i32(12), 0, 0, "(next record)"},
      {"live records above next", hb + 4, i32(5), 0, 0, "(live records)"},
      {"free head past next", hb + 12, i32(3), 0, 0, "(free chain head)"},
      {"extent past the file", hb + 16, i32(100000), 0, 0, "(extent outside the file)"},
      {"extent inside the dictionary", hb + 16, i32(1), 0, 0, "(extent outside the file)"},
      {"extent over the hash table", hb + 16, i32(getl32(good.data() + 8) / 256), 0, 0,
       "(extent over the hash table)"},
      {"extent volume 9", hb + 56, std::string(1, '\x09'), 0, 0, "(extent volume)"},
      {"negative extent", hb + 20, i32(-4), 0, 0, "(extent base)"},
      {"name pool past the file", -2, i16(30000), 0, DB_RTNAMES, "(name pool sizes)"},
      {"name pool without terminators", -3, "", 0, DB_RTNAMES, "(name pool)"},
  };
  // The name pools: E = D + 4 + 44 * nfld + 16 * nrec, D just behind fldtab.
  int64_t e = FLD + 12 * 5 + 4 + 44 * 4 + 16 * 3;
  // For kSchema, D is 624 + 60 = 684 and e is 684 + 4 + 176 + 48 = 912. Each round starts from the
  // good image, so that a report can come only from that round's damage.
  for (const damage& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner block ends the stream's life, which flushes and closes the file before it is
      // truncated or patched below.
      std::ofstream out(db.path("file.db"), std::ios::binary | std::ios::trunc);
      out << good;
    }
    if (c.off == -1) {
      ASSERT_EQ(truncate(db.path("file.db").c_str(), c.size), 0);
    } else if (c.off == -2) {
      // Two 16-bit pool sizes stand at e and e + 2; this overwrites the second.
      patch(db.path("file.db"), e + 2, c.bytes);
    } else if (c.off == -3) {
      // The record-type names lose their terminators.
      int16_t s1 = getw16(good.data() + e);
      int16_t s4 = getw16(good.data() + e + 2);
      // The pools follow the two sizes, so the second starts at e + 4 + s1. Exactly s4 bytes are
      // replaced and the sizes stay true, which leaves the missing terminators as the only thing
      // to report.
      patch(db.path("file.db"), e + 4 + s1, std::string(s4, 'z'));
    } else {
      patch(db.path("file.db"), c.off, c.bytes);
    }
    EXPECT_EXIT(dbopen("file.db", c.tables), ::testing::ExitedWithCode(99),
                "A data dictionary error has occurred.  Please check the error log.");
    std::string log = slurp(db.path("errlog"));
    // errlog grows from case to case. Searching from the last record mark on keeps an earlier
    // case's note from satisfying this one.
    size_t at = log.rfind("***");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.find(c.note, at), std::string::npos) << log.substr(at);
  }
  // The undamaged file opens.
  std::ofstream(db.path("file.db"), std::ios::binary | std::ios::trunc) << good;
  // This is the first open in the parent itself, since the failing ones ran in child processes. It
  // shows that the image was accepted before it was damaged.
  dbopen("file.db", DB_RTNAMES);
  EXPECT_EQ(nrec, 3);
}

int passwdcalls = 0;
// Returns a nonzero count, so the successful opens below also show that dbopen does not take the
// password step's result for a failure.
int countpasswd() { return ++passwdcalls; }
struct idxcase { int rc; int16_t why; };
idxcase idxanswer;
// Gives whatever answer the test has put in idxanswer, so that one function serves for success and
// for each failure.
int fakeindex(int16_t* why) {
  *why = idxanswer.why;
  return idxanswer.rc;
}

TEST(Dbopen, PasswordAndIndexSteps) {
  scratchdb db(kSchema, false);
  dbopen_passwd = countpasswd;
  dbopen_index = fakeindex;
  struct { idxcase answer; const char* note; } cases[] = {
      {{-2, DBIDX_READ}, "Notes: Insufficient memory for data dictionary\n"},
      {{-4, DBIDX_READ}, "Notes: Unable to read field.idx: the (B-tree) indexed fields index.\n"},
      {{-2, DBIDX_COUNT}, "Notes: Insufficient memory for data dictionary\n"},
      {{-1, DBIDX_COUNT}, "Notes: The (B-tree) indexed fields index, field.idx, is invalid.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Code -2 gives the memory note whichever step failed; with another code, why selects the
    // note.
    idxanswer = c.answer;
    EXPECT_EXIT(dbopen("file.db", 0), ::testing::ExitedWithCode(99), "data dictionary error");
    EXPECT_NE(slurp(db.path("errlog")).rfind(c.note), std::string::npos);
  }
  idxanswer = {0, 0};
  dbopen("file.db", 0);
  // The count is 1 although dbopen ran four times before: those calls were in child processes,
  // whose counters are lost with them. The next call finds the database open and repeats neither
  // step.
  EXPECT_EQ(passwdcalls, 1);
  dbopen("file.db", 0);
  EXPECT_EQ(passwdcalls, 1);
  // The product's own dictionary database skips both steps.
  dbreset();
  mkdbopt opt;
  opt.dir = db.dir;
  opt.name = "kaldo.db";
  opt.force = true;
  std::string msg;
  ASSERT_EQ(mkdbtext(kSchema, "schema", opt, msg), MK_OK) << msg;
  // An index step run now would fail and end the test process, so the return of dbopen shows that
  // it was skipped.
  idxanswer = {-4, DBIDX_READ};
  dbopen("kaldo.db", 0);
  EXPECT_EQ(passwdcalls, 1);
  EXPECT_STREQ(dbopened(), "kaldo.db");
  // The hooks are globals; left set, they would also answer the opens of later tests.
  dbopen_passwd = nullptr;
  dbopen_index = nullptr;
}

TEST(Dbopen, ReopenAfterClosingTheHandle) {
  scratchdb db(kSchema);
  addrec(1, {{1, i16(4)}});
  dbclosefd();
  // A closed handle is marked by 0, not by -1.
  EXPECT_EQ(dbfd, 0);
  dbreopen();
  EXPECT_GT(dbfd, 0);
  // Finding the key takes both the reopened file and the key description, which stayed in memory
  // while the handle was closed.
  EXPECT_EQ(access(1, i16(4).data()), 0);
}
}  // namespace

namespace {
TEST(Dbopen, TheDemoSchemaOpens) {
  const char* src = std::getenv("KALDO_SRC");
  // The environment variable wins over the source path fixed at build time.
  if (!src) src = KALDO_TEST_SRC;
  scratchdb db(slurp(std::string(src) + "/demo/schema"));
  EXPECT_EQ(nrec, 4);
  int16_t item = static_cast<int16_t>(rtnum("item"));
  int16_t key = keyfld[item];
  EXPECT_EQ(fldtab[key].f_typ, T_COMBINED);
  EXPECT_EQ(keylen(item), 6);  // LONG, INTEGER
  int16_t orders = static_cast<int16_t>(rtnum("orders"));
  int32_t o = addrec(orders, {{fldnum(orders, "ord_no"), i32(7)}});
  int32_t it = addrec(item, {{fldnum(item, "ord_no"), i32(7)}, {fldnum(item, "line"), i16(2)}});
  // The image of a combined key is its parts' bytes in order: 4 of the LONG and 2 of the INTEGER,
  // which makes the key length of 6.
  std::string image = i32(7) + i16(2);
  EXPECT_EQ(access(item, image.data()), 0);
  EXPECT_EQ(curec[item], it);
  EXPECT_EQ(faccess(orders, static_cast<int16_t>(fldnum(item, "ord_no"))), -1);  // not linked yet
  rloc(item, it);
  int16_t l = fldtab[fldnum(item, "ord_no")].f_link;
  // Writes the owner's record number into the third LONG of the member area: 4 words past its
  // start, 2 words long. faccess follows it from the item to its order and makes that order
  // current. Only this word pair is set, not the owner's side of the chain.
  put(item, static_cast<int16_t>(lnktab[l].l_memoff + 4), i32(o).data(), 2);
  EXPECT_EQ(faccess(orders, static_cast<int16_t>(fldnum(item, "ord_no"))), 0);
  EXPECT_EQ(curec[orders], o);
}
}  // namespace

namespace {
// Random damage anywhere in a small database with records: opening it and
// reading every record, field and key ends normally or in a report
// (status 99), never in a crash or a sanitizer error.
TEST(Dbopen, RandomDamageNeverCrashes) {
  scratchdb db(kSchema);
  for (int i = 1; i <= 4; ++i) {
    addrec(1, {{1, i16(static_cast<int16_t>(i))}, {2, str("n", 4)}});
    addrec(2, {{3, i32(i)}, {4, i16(static_cast<int16_t>(i))}});
  }
  // The children must start with nothing loaded, or their dbopen would not read the damaged file.
  dbreset();
  const std::string good = slurp(db.path("file.db"));
  // A fixed seed makes each run produce the same damage, so a failing round can be repeated.
  uint32_t seed = 20261222;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
  // A process killed by a signal has not exited normally, so a crash fails here whatever its
  // number.
  auto ends = [](int st) { return WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 99); };
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string bad = good;
    int flips = 1 + next() % 4;
    for (int i = 0; i < flips; ++i) {
      // Mostly the dictionary section, sometimes anywhere.
      size_t span = (next() >> 4) % 3 ? 700 : bad.size();
      // Two choices in three stay within the first 700 bytes, which take in the headers and tables
      // up to 684. The shifts drop the generator's low bits, which repeat in short cycles.
      bad[(next() >> 8) % span] = static_cast<char>(next() >> 16);
    }
    std::ofstream(db.path("file.db"), std::ios::binary | std::ios::trunc) << bad;
    EXPECT_EXIT(
        {
          dbopen("file.db", DB_RTNAMES | DB_FLDNAMES | DB_FLDSTR | DB_RTTEXT);
          for (int16_t rt = 1; rt <= nrec; ++rt) {
            // nextrec is one past the highest record number used, so the loop stops before it.
            int32_t last = hdrcached(rt).nextrec;
            for (int32_t r = 1; r < last; ++r) {
              // reclen counts 16-bit words, hence the factor 2.
              std::vector<unsigned char> rec(2 * reclen[rt] + 2);
              rloc(rt, r);
              gett(rt, 1, rec.data(), reclen[rt]);
              // Whether the key is found does not matter with damaged data; the lookup only has to
              // come to an end.
              if (keylen(rt)) access(rt, rec.data() + 4);
              bsetloc(rt, r);
              for (int f = fldrange[rt].first; f != 0 && f <= fldrange[rt].last; ++f) {
                std::vector<unsigned char> v(fieldsize(static_cast<int16_t>(f)) + 2);
                bgfield(static_cast<int16_t>(f), v.data());
                // Each field is read twice, through bsetloc and bgfield and then through rloc and
                // gfield, so both ways of reading meet the damage.
                rloc(rt, r);
                gfield(static_cast<int16_t>(f), v.data());
              }
            }
          }
          std::exit(0);
        },
        ends, "");
  }
}
}  // namespace
