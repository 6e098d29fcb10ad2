// kaldo export: the value forms in-process, then the tool end to end on a
// database made by the creator and loaded by TBLOAD (every type, nulls, a
// combined key, links with a self-link, indexes asc/desc/unique, a
// protected field): the sqlite3 script loaded by sqlite3 and compared row
// by row and in its schema, the CSV files read back by Python's csv
// module, field passwords with --unlock, and the refusals.
#include "tests/tbload/tbload_fixture.h"
#include "loop/access.h"
#include "tests/support/pty.h"
#include "tools/kaldo/export.h"

#include <fcntl.h>

#include <cmath>
#include <limits>

namespace {
using namespace tbtest;
namespace fs = std::filesystem;

// ---- Value forms ------------------------------------------------------------

TEST(exportval, AmountsInHundredths) {
  // INT32_MIN and INT32_MAX are the bounds of a 32-bit amount; v is int64_t, so even INT32_MIN can
  // be negated without overflow. -5 is the case where the sign cannot come from the whole part: -5
  // / 100 is 0 in C++, yet the text must be "-0.05".
  const struct { int64_t v; const char* want; } cases[] = {
      {0, "0.00"}, {5, "0.05"}, {-5, "-0.05"}, {123456, "1234.56"}, {-100, "-1.00"},
      {INT32_MIN, "-21474836.48"}, {INT32_MAX, "21474836.47"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    std::string out;
    exhundredths(out, c.v);
    EXPECT_EQ(out, c.want);
  }
}

TEST(exportval, DatesAsIsoDatesAndTheNullDate) {
  // Day numbers count from 1989-11-16. -32461 reaches back over 88 years (32142 days with 22 leap
  // days) and 319 more days to 1901-01-01. The century must come out right at both ends of the
  // range, so 32188 is 2078 and not 1978.
  const struct { int16_t dn; const char* want; } cases[] = {
      {0, "1989-11-16"},      // day 0
      {-32461, "1901-01-01"}, // 01/01/01
      {32187, "2077-12-31"},
      {32188, "2078-01-01"},  // the year written 00
      {1, "1989-11-17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dn);
    std::string out;
    EXPECT_TRUE(exisodate(out, c.dn));
    EXPECT_EQ(out, c.want);
  }
  std::string out;
  // The null date returns false and appends nothing, which leaves it to the caller to write its
  // own format's null: NULL, \N or an empty CSV field.
  EXPECT_FALSE(exisodate(out, NULLDATE));
  EXPECT_EQ(out, "");
}

TEST(exportval, TimesKeepEveryStoredValue) {
  // A time is hours * 100 + minutes, so 830 is 08:30. Values outside the clock are written digit
  // for digit instead of refused or normalised: 2460 stays 24:60, and 32767 splits into 327 and
  // 67. A negative value puts one sign in front of the whole text.
  const struct { int16_t v; const char* want; } cases[] = {
      {0, "00:00"}, {830, "08:30"}, {2400, "24:00"}, {2460, "24:60"}, {-5, "-00:05"}, {32767, "327:67"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    std::string out;
    extime(out, c.v);
    EXPECT_EQ(out, c.want);
  }
}

TEST(exportval, DoublesRoundTripExactly) {
  // The text is parsed back and compared with ==, not within a tolerance, so one lost bit fails.
  // The list includes 0.1, which has no exact binary form, and the smallest denormal, where few
  // significant bits are left.
  for (double d : {0.0, 1.5, -2.25e-300, 0.1, 1e300, 123456789.125, std::numeric_limits<double>::denorm_min()}) {
    SCOPED_TRACE(d);
    std::string out;
    exdouble(out, d);
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), d);
  }
  std::string out;
  EXPECT_TRUE(exdamount(out, 12.5));
  EXPECT_EQ(out, "12.50");
  // NaN has no amount form. The false return is what a writer must test before it uses the text.
  EXPECT_FALSE(exdamount(out, std::nan("")));
}

TEST(exportval, StringsTrimmedAndConverted) {
  // Trailing blanks go and leading ones stay. With CS_UTF8 the byte is passed through as it is,
  // even a lone \xe9 that is not valid UTF-8 by itself; with convert false the charset has no
  // effect.
  const struct {
    std::string in;
    excharset cs;
    bool convert;
    std::string want;
  } cases[] = {
      {"ab  ", CS_CP437, true, "ab"},
      {"    ", CS_CP437, true, ""},
      {std::string("a\0b  ", 5), CS_CP437, true, "a"},  // a zero byte ends the value
      {" a b ", CS_CP437, true, " a b"},
      {"\x80\xe9\xff", CS_CP437, true, "\xc3\x87\xce\x98\xc2\xa0"},
      {"\xe9", CS_LATIN1, true, "\xc3\xa9"},
      {"\xe9", CS_UTF8, true, "\xe9"},
      {"\xe9 ", CS_CP437, false, "\xe9"},
      {"\xc4", CS_CP437, true, "\xe2\x94\x80"},  // three bytes in UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    // The size is passed separately because one input holds a zero byte in its middle. A C string
    // would end there before exstring saw the rest, and the case would prove nothing.
    exstring(out, reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size(), c.cs, c.convert);
    EXPECT_EQ(out, c.want);
  }
  std::string id;
  exident(id, "a\"b", CS_CP437, true);
  // Identifiers are put in double quotes and an inner double quote is doubled, the standard SQL
  // form, so a field name cannot end its own quoting.
  EXPECT_EQ(id, "\"a\"\"b\"");
}

// ---- End to end ---------------------------------------------------------------

const char* const SCHEMA = R"(
record dept 10
    dno INTEGER key
    dname STRING 12
    opened DATE
record emp 40
    eno LONG key
    ename STRING 10
    dno INTEGER link dept
    boss LONG link emp
    pay AMOUNT
    bonus DAMOUNT
    begins TIME
    rate FLOAT
    hired DATE
    salary LONG
record task 20
    tproj STRING 4
    tnum INTEGER
    combined tkey tproj tnum key
    eno LONG link emp
    note STRING 8
record chars 2
    hi STRING 128
record step 10
    sproj STRING 4
    snum INTEGER
    combined sref sproj snum link task
    what STRING 6
index emp ename
index emp dno, pay desc
index task note desc, tnum unique
)";

// Gives the 128 bytes 128 to 255 in order, exactly the declared length of chars.hi. The counter is
// an int because a char could not reach the bound of 256.
std::string highbytes() {
  std::string s;
  for (int c = 128; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

// The database is created and loaded once for the suite, and each test works on its own copy in a
// fresh directory. A test may therefore patch, delete or password-protect its files without
// affecting the next one.
class exportdb : public ::testing::Test {
 public:
  static inline scratch* db = nullptr;
  std::string work;

  static void SetUpTestSuite() {
    db = new scratch(SCHEMA);
    // Dept 20 carries two bytes above 127 for the charset tests and an empty date that must come
    // out as null. Dept 30 carries a quote, a tab and a backslash, each of which some output
    // format has to escape or leave alone.
    ASSERT_EQ(db->load("-n", "dept", {"dno", "dname", "opened"},
                       "10|Sales|01/02/95\n20|Lab\xe9 \x84|\n30|O'ps\tx\\y|12/31/77\n")
                  .status,
              0);
    // Emp 1 is its own boss, and emp 4 has boss 3. Emp 3 has 0 in both link fields, which the
    // exports must show as null and not as 0. The bonus -1e10 becomes -1000000000000 hundredths,
    // well beyond 32 bits.
    ASSERT_EQ(db->load("-n", "emp", {"eno", "ename", "dno", "boss", "pay", "bonus", "begins", "rate", "hired", "salary"},
                       "1|ann|10|1|1234.56|12.5|08:30|1.5|03/04/90|9\n"
                       "2|bob|10|1|-0.05|-1e10|24:60|-2.25e-300||7\n"
                       "3|c,\"y|0|0|0|0|00:00|0||0\n"
                       "4|di|20|3|1|1|12:00|3|01/01/01|1\n")
                  .status,
              0);
    ASSERT_EQ(db->load("-n", "task", {"tproj", "tnum", "eno", "note"}, "ab|1|1|x\nab|2|2|y\ncd|1|0|\n").status, 0);
    ASSERT_EQ(db->load("-n", "chars", {"hi"}, highbytes() + "\n").status, 0);
    // The middle row leaves both parts of the combined link empty, so sproj and snum must both
    // become null. The other two rows name existing tasks.
    ASSERT_EQ(db->load("-n", "step", {"sproj", "snum", "what"}, "cd|1|a\n||b\nab|2|c\n").status, 0);
    dbreset();
  }
  static void TearDownTestSuite() {
    delete db;
    db = nullptr;
  }
  void SetUp() override {
    work = e2e::newtempdir("kaldo-export-");
    ASSERT_NE(work, "");
    // The schema's three index lines give bt001 to bt003; a new index in SCHEMA needs its file
    // added here. No upasswd is copied, so fields are unprotected until a test calls passwords().
    ASSERT_EQ(e2e::copyfiles(db->dir, work, {"file.db", "field.idx", "bt001.idx", "bt002.idx", "bt003.idx"}), "");
  }
  void TearDown() override { e2e::removetree(work); }
  std::string file(const std::string& f) const { return work + "/" + f; }

  // kaldo export with args (words split at blanks) in the work directory,
  // standard input from `in`.
  tbrun kexport(const std::string& args, const std::string& in = "") {
    // The input file is written even when it is empty, so a run that reads standard input meets
    // end of file instead of whatever the test program inherited.
    spit(file("in.txt"), in);
    std::vector<std::string> argv{"kaldo", "export"};
    std::istringstream words(args);
    for (std::string w; words >> w;) argv.push_back(w);
    e2e::runopts o = e2e::dbdiropts(work);
    o.in = file("in.txt");
    o.out = file("out.txt");
    o.err = file("err.txt");
    return e2e::runprog(argv, o);
  }
  // A shell command's standard output (its error output kept in sh.err).
  std::string sh(const std::string& cmd) {
    e2e::runopts o;
    o.env = e2e::hostenv();
    o.cwd = work;
    o.out = file("sh.out");
    o.err = file("sh.err");
    tbrun r = e2e::runprog({"/bin/sh", "-c", cmd}, o);
    // A failing command is recorded but does not stop the test; the output is still returned and
    // compared. The shell reports the status of the last command, which is why callers chain steps
    // with &&.
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
    return r.out;
  }
  // upasswd for the database: one (field, read password, read group) each.
  void passwords(const std::vector<std::tuple<int16_t, const char*, const char*>>& pws) {
    // Each pwapply call reads text and writes its result back to it, so entries accumulate over
    // the loop. The file is written after the last one. A failed ASSERT leaves this helper, not
    // the calling test.
    std::string text, msg;
    for (const auto& [f, pw, grp] : pws) {
      pwedit e{f, false, pw, nullptr, grp, nullptr};
      ASSERT_EQ(pwapply(pwdefault, text, e, &text, &msg), 0) << msg;
    }
    spit(file("upasswd"), text);
  }
};

// Field numbers of the schema.
constexpr int16_t F_DNAME = 2, F_SALARY = 13;

TEST_F(exportdb, SqliteScriptLoadsWithEveryRowAndTheSchema) {
  // The password makes salary disappear from both the rows and the table definition, since the run
  // below has no --unlock.
  passwords({{F_SALARY, "secret", nullptr}});
  tbrun r = kexport("--out export.sql");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Quote mode tells NULL from '' and numbers from text, which plain output would blur.
  // foreign_key_check prints a line per violation, so the expected text ending with the step rows
  // also proves that every link resolves.
  std::string rows = sh(
      "sqlite3 -bail -cmd 'PRAGMA foreign_keys = ON' new.db <export.sql && sqlite3 -batch new.db '.mode quote' "
      "'select * from dept order by dno' 'select * from emp order by eno' "
      "'select * from task order by tproj, tnum' 'select * from step order by rowid' 'pragma foreign_key_check'");
  // Both amount types arrive as whole hundredths: 1234.56 is 123456 and 12.5 is 1250. The long
  // digits of emp 2's rate are sqlite3's own print of the double; the CSV test shows the same
  // value as -2.25e-300.
  EXPECT_EQ(rows,
            "10,'Sales','1995-01-02'\n"
            "20,'Lab\xe9 \x84',NULL\n"  // the bytes as stored (see the charset test)
            "30,'O''ps\tx\\y','1977-12-31'\n"
            "1,'ann',10,1,123456,1250,'08:30',1.5,'1990-03-04'\n"
            "2,'bob',10,1,-5,-1000000000000,'24:60',-2.2500000000000000145e-300,NULL\n"
            "3,'c,\"y',NULL,NULL,0,0,'00:00',0.0,NULL\n"
            "4,'di',20,3,100,100,'12:00',3.0,'1901-01-01'\n"
            "'ab',1,1,'x'\n'ab',2,2,'y'\n'cd',1,NULL,''\n"
            "'cd',1,'a'\nNULL,NULL,'b'\n'ab',2,'c'\n");
  // The number after each column is its position in the primary key, 0 for none. Indexes that
  // sqlite3 makes itself for keys have a null sql and are filtered out, which leaves those the
  // script created.
  std::string schema = sh(
      "sqlite3 -batch new.db "
      "\"select m.name || ': ' || group_concat(p.name || '=' || p.pk, ' ') from sqlite_master m, "
      "pragma_table_info(m.name) p where m.type = 'table' group by m.name order by m.name\" "
      "\"select m.name || ' -> ' || f.\\\"table\\\" || '(' || f.\\\"to\\\" || ') from ' || f.\\\"from\\\" "
      "from sqlite_master m, pragma_foreign_key_list(m.name) f where m.type = 'table' order by 1\" "
      "\"select sql from sqlite_master where type = 'index' and sql is not null order by name\"");
  // The combined fields tkey and sref are not columns; their parts are. That gives task a
  // two-column key and step a two-column foreign key, listed as two lines, one per column.
  EXPECT_EQ(schema,
            "chars: hi=0\n"
            "dept: dno=1 dname=0 opened=0\n"
            "emp: eno=1 ename=0 dno=0 boss=0 pay=0 bonus=0 begins=0 rate=0 hired=0\n"
            "step: sproj=0 snum=0 what=0\n"
            "task: tproj=1 tnum=2 eno=0 note=0\n"
            "emp -> dept(dno) from dno\n"
            "emp -> emp(eno) from boss\n"
            "step -> task(tnum) from snum\n"
            "step -> task(tproj) from sproj\n"
            "task -> emp(eno) from eno\n"
            "CREATE INDEX \"bt001_emp\" ON \"emp\" (\"ename\" ASC)\n"
            "CREATE INDEX \"bt002_emp\" ON \"emp\" (\"dno\" ASC, \"pay\" DESC)\n"
            "CREATE UNIQUE INDEX \"bt003_task\" ON \"task\" (\"note\" DESC, \"tnum\" ASC)\n");
}

TEST_F(exportdb, ExportingChangesNothing) {
  std::string before = slurp(file("file.db"));
  ASSERT_EQ(kexport("").status, 0);
  EXPECT_EQ(slurp(file("file.db")), before);
  EXPECT_FALSE(fs::exists(file("errlog")));
}

TEST_F(exportdb, CsvReadsBackWithPythonsCsvModule) {
  // The directory must exist beforehand: the export opens files in it but does not create it.
  fs::create_directory(file("csv"));
  tbrun r = kexport("--format csv --out csv");
  ASSERT_EQ(r.status, 0) << r.err;
  // newline="" hands Python the raw \r\n endings, so the line-end check sees what was written. For
  // chars, Python's own cp437 codec is the independent reference for all 128 high bytes.
  std::string py = R"(
import csv, sys
for t in ["dept", "emp", "task", "chars"]:
    with open("csv/" + t + ".csv", newline="", encoding="utf-8") as f:
        raw = f.read()
        assert raw.endswith("\r\n"), t
        f.seek(0)
        for row in csv.reader(f):
            if t == "chars":
                print(row[0] == bytes(range(128, 256)).decode("cp437") if row[0] != "hi" else "hi")
            else:
                print(t, repr(row))
)";
  spit(file("read.py"), py);
  EXPECT_EQ(sh("python3 read.py"),
            "dept ['dno', 'dname', 'opened']\n"
            "dept ['10', 'Sales', '1995-01-02']\n"
            "dept ['20', 'Lab\xce\x98 \xc3\xa4', '']\n"
            "dept ['30', \"O'ps\\tx\\\\y\", '1977-12-31']\n"
            "emp ['eno', 'ename', 'dno', 'boss', 'pay', 'bonus', 'begins', 'rate', 'hired', 'salary']\n"
            "emp ['1', 'ann', '10', '1', '1234.56', '12.50', '08:30', '1.5', '1990-03-04', '9']\n"
            "emp ['2', 'bob', '10', '1', '-0.05', '-10000000000.00', '24:60', '-2.25e-300', '', '7']\n"
            "emp ['3', 'c,\"y', '', '', '0.00', '0.00', '00:00', '0', '', '0']\n"
            "emp ['4', 'di', '20', '3', '1.00', '1.00', '12:00', '3', '1901-01-01', '1']\n"
            "task ['tproj', 'tnum', 'eno', 'note']\n"
            "task ['ab', '1', '1', 'x']\n"
            "task ['ab', '2', '2', 'y']\n"
            "task ['cd', '1', '', '']\n"
            "hi\nTrue\n");
  // An empty string and a null differ in the file: "" and nothing.
  EXPECT_NE(slurp(file("csv/task.csv")).find("cd,1,,\"\"\r\n"), std::string::npos);
}

TEST_F(exportdb, CharsetOptionConvertsTheSqliteScriptToo) {
  // Without --charset a sqlite3 script keeps the stored bytes; giving it turns conversion on. As
  // Latin-1, \xe9 becomes U+00E9 (c3 a9) and \x84 becomes the control U+0084 (c2 84).
  ASSERT_EQ(kexport("--charset latin1 dept").status, 0);
  EXPECT_NE(slurp(file("out.txt")).find("(20,'Lab\xc3\xa9 \xc2\x84',NULL)"), std::string::npos);
  // PostgreSQL output is converted even without the option, by the default cp437: the same two
  // bytes now become a capital theta and an a with diaeresis. Columns are split by tabs and null
  // is \N.
  ASSERT_EQ(kexport("--format postgres dept").status, 0);
  EXPECT_NE(slurp(file("out.txt")).find("20\tLab\xce\x98 \xc3\xa4\t\\N\n"), std::string::npos);
}

TEST_F(exportdb, NamedRecordTypesOnlyAndNoForeignKeyToOneLeftOut) {
  // emp is named twice and the run must still succeed. dept is not named although emp links to it,
  // so its quoted name may appear neither as a table nor in a REFERENCES clause.
  tbrun r = kexport("--format postgres task emp emp");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("\"dept\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("CREATE TABLE \"chars\""), std::string::npos);
  // Tables follow the order of the command line, not the schema, where emp comes before task.
  EXPECT_LT(r.out.find("CREATE TABLE \"task\""), r.out.find("CREATE TABLE \"emp\""));
  EXPECT_NE(r.out.find("ALTER TABLE \"task\" ADD FOREIGN KEY (\"eno\") REFERENCES \"emp\" (\"eno\");"),
            std::string::npos);
  EXPECT_NE(r.out.find("ALTER TABLE \"emp\" ADD FOREIGN KEY (\"boss\") REFERENCES \"emp\" (\"eno\");"),
            std::string::npos);
  // The rows come before the keys and indexes.
  EXPECT_LT(r.out.find("\\.\n"), r.out.find("ALTER TABLE"));
  // Members before their owners load into sqlite3 with its foreign keys
  // enforced: they are checked at the commit.
  ASSERT_EQ(kexport("--out part.sql task emp").status, 0);
  EXPECT_EQ(sh("sqlite3 -bail -cmd 'PRAGMA foreign_keys = ON' part.db <part.sql && "
               "sqlite3 part.db 'select count(*) from task' 'select count(*) from emp'"),
            "3\n4\n");
}

TEST_F(exportdb, ProtectedFieldsStayOutUnlessUnlocked) {
  // Both fields share the read group "pay", so one password is enough to open the two of them.
  passwords({{F_SALARY, "secret", "pay"}, {F_DNAME, "other", "pay"}});
  tbrun r = kexport("emp dept");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("salary"), std::string::npos);
  EXPECT_EQ(r.out.find("dname"), std::string::npos);
  EXPECT_NE(r.out.find("(1,'ann',10,1,123456,1250,'08:30',1.5,'1990-03-04')"), std::string::npos);

  // One right password opens its read group: dname comes with salary.
  r = kexport("--unlock --out u.sql emp dept", "secret\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string u = slurp(file("u.sql"));
  EXPECT_NE(u.find("(1,'ann',10,1,123456,1250,'08:30',1.5,'1990-03-04',9)"), std::string::npos);
  EXPECT_NE(u.find("(10,'Sales','1995-01-02')"), std::string::npos);
  // --unlock creates the file with mode 0600, and a umask can only take bits away. The mode counts
  // only at creation, so this check depends on u.sql not existing before the run above.
  EXPECT_EQ(fs::status(file("u.sql")).permissions() & fs::perms::others_read, fs::perms::none);

  // The unlock order is record type by record type as named.
  passwords({{F_SALARY, "secret", nullptr}, {F_DNAME, "other", nullptr}});
  r = kexport("--unlock --out u.sql emp dept", "secret\nother\n");
  ASSERT_EQ(r.status, 0) << r.err;

  const struct { const char* in; const char* err; } refusals[] = {
      {"secret\nwrong\n", "kaldo export: ******** is an invalid password for dept.dname.\n"},
      {"secret\n", "kaldo export: no password for dept.dname given\n"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.in);
    // Removes the file left by the earlier successful run, so that its absence below is due to the
    // refusal. Passwords are settled before the output is opened, so a refused run creates
    // nothing.
    fs::remove(file("u.sql"));
    r = kexport("--unlock --out u.sql emp dept", c.in);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(file("u.sql")));
  }
}

TEST_F(exportdb, UnlockAsksOnTheTerminalWithoutEcho) {
  passwords({{F_SALARY, "secret", nullptr}});
  e2e::ptyrun tty;
  ASSERT_TRUE(tty.start(e2e::bindir() + "/kaldo", {"kaldo", "export", "--unlock", "--out", "u.sql", "emp"}, work,
                        e2e::dbdiropts(work).env));
  // Wait for the prompt, answer, then read to the end.
  ASSERT_TRUE(tty.expect("Password for emp.salary: ")) << tty.out;
  usleep(e2e::PTYSETTLEUS);  // the echo is off before the prompt is written; give the read a moment
  tty.send("secret\n");
  EXPECT_EQ(tty.wait(), 0) << tty.out;
  // tty.out holds all that the terminal showed. Had echo been on, the typed password would be in
  // it.
  EXPECT_EQ(tty.out.find("secret"), std::string::npos) << tty.out;
  EXPECT_NE(slurp(file("u.sql")).find("'1990-03-04',9)"), std::string::npos);
}

TEST_F(exportdb, DeletedRecordsAreSkippedAndDamageStopsTheExport) {
  // dept 30 deleted as delete leaves it (word 1 is -rt); then word 1 of
  // emp 2 damaged.
  db->open();
  // The addresses are looked up in the suite's database but used on this test's copy, which is
  // byte for byte the same file. Record 3 of type 1 is dept 30; record 2 of type 2 is emp 2.
  int32_t a30 = 0, a2 = 0;
  recphys(1, 3, &a30);
  rloc(1, 0);
  recphys(2, 2, &a2);
  rloc(2, 0);
  dbreset();
  // recphys gives an address in 16-bit words, so the byte offset is twice that. The multiplication
  // is done in 64 bits.
  auto patch = [&](int64_t off, int16_t v) { storetest::patch(file("file.db"), off, i16(v)); };
  patch(2 * int64_t(a30), -1);
  tbrun r = kexport("dept");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("1977-12-31"), std::string::npos);
  EXPECT_NE(r.out.find("(20,"), std::string::npos);

  // For emp, type 2, word 1 should be 2, or -2 when deleted. 7 is neither, so the export must stop
  // instead of skipping the record.
  patch(2 * int64_t(a2), 7);
  r = kexport("--out x.sql");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kaldo export: record 2 of emp is damaged (word 1 is 7)\n");
  EXPECT_FALSE(fs::exists(file("x.sql")));
  fs::create_directory(file("csv"));
  r = kexport("--format csv --out csv");
  EXPECT_EQ(r.status, 1);
  // dept.csv was already complete when emp failed. A failed CSV run removes every regular file it
  // made, not just the one it was writing.
  EXPECT_TRUE(fs::is_empty(file("csv")));
}

TEST_F(exportdb, RefusedCommandLines) {
  const std::string use =
      "usage: kaldo export [--format sqlite|postgres|csv] [--out PATH] [--charset cp437|latin1|utf8] "
      "[--unlock] [RECORD...]\n";
  // Status 2 marks a command line that cannot be parsed, 1 a run that failed. "nosuch" parses as a
  // record name and is refused later, against the dictionary. The missing directory shows up when
  // the first file, dept.csv, is opened.
  const struct { const char* args; int status; std::string err; } cases[] = {
      {"--format xml", 2, use},
      {"--format", 2, use},
      {"--charset ebcdic", 2, use},
      {"--out", 2, use},
      {"-x", 2, use},
      {"nosuch", 1, "kaldo export: nosuch is an invalid record type.\n"},
      {"--format csv --out missing", 1, "kaldo export: cannot create missing/dept.csv: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    tbrun r = kexport(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // A write that fails (the file size limit) fails the export, and the
  // partial file is removed.
  tbrun big = e2e::runprog(
      {"/bin/sh", "-c", "trap '' XFSZ && ulimit -f 1 && \"$0\" export --out big.sql", e2e::bindir() + "/kaldo"},
      e2e::dbdiropts(work));
  // An ignored signal stays ignored across exec, so passing the size limit makes write fail with
  // EFBIG instead of killing the process. That lets the export report the error and remove its
  // partial file.
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.err, "kaldo export: cannot write big.sql: File too large\n");
  EXPECT_FALSE(fs::exists(file("big.sql")));
  fs::remove(file("file.db"));
  tbrun r = kexport("");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kaldo export: cannot open database file.db\n");
}

}  // namespace

namespace {

// ---- Progress line ------------------------------------------------------------

double fakenow = 0;
// Stands in for the real clock through p_clock, so the tests set the time of each step exactly and
// never wait.
double fakeclock() { return fakenow; }

struct progcase {
  std::vector<std::pair<double, int64_t>> steps;  // (time, rows) per step of 100 bytes
  bool on;
  std::string want;
};

TEST(exportprog, ShownAfterASecondAtMostTenTimesASecondAndWiped) {
  // In the second case the line first shows at 1.0: 20 rows in 1 second, 200 of 400 bytes, 50%.
  // The step at 1.05 is too soon after it and draws nothing. At 1.1 there are 40 rows, and 40 /
  // 1.1 gives 36 rows/s. The last \r\033[K is the wipe by exprogend.
  const progcase cases[] = {
      {{{0.5, 10}, {0.9, 10}}, true, ""},  // done within the first second: never shown
      {{{0.5, 10}, {1.0, 10}, {1.05, 10}, {1.1, 10}}, true,
       "\rkaldo export: 20 rows, 20 rows/s, 50% read\033[K"
       "\rkaldo export: 40 rows, 36 rows/s, 100% read\033[K\r\033[K"},
      {{{0.5, 10}, {2.0, 10}, {3.0, 10}, {4.0, 10}}, false, ""},  // not a terminal
  };
  for (const progcase& c : cases) {
    SCOPED_TRACE(c.want);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fakenow = 0;
    exprog p;
    // The fake clock is in place, reading 0, before exproginit runs, so that the start of the
    // export and the steps share one time scale.
    p.p_clock = fakeclock;
    exproginit(p, 100 * static_cast<int64_t>(c.steps.size()), fds[1], c.on);
    for (const auto& [t, rows] : c.steps) {
      fakenow = t;
      exprogstep(p, 100, rows);
    }
    exprogend(p);
    // The write end must be closed before draining, or the read would wait for an end of file that
    // cannot come. The few bytes drawn fit in the pipe, so writing them before anyone reads does
    // not block.
    close(fds[1]);
    EXPECT_EQ(e2e::drain(fds[0]), c.want);
  }
}

}  // namespace

namespace {

// The progress line end to end: standard output is a pipe read only after
// a pause, so that the export runs past the first second; standard error
// is a pseudo-terminal (the line shows, then is wiped) or a file (nothing).
TEST(exportprog, OnATerminalOnlyWhileTheExportRuns) {
  // Equals the record count in the schema below, so the type is filled completely. The longest
  // string is 150 + 5 characters, within STRING 200.
  constexpr int NROWS = 30000;
  scratch db("record big 30000\n    n LONG key\n    s STRING 200\n");
  // About 5 MB of script: several flushes of the output buffer, several
  // reads of record chunks.
  const std::string pad(150, 'x');
  std::string rows;
  for (int i = 1; i <= NROWS; ++i) rows += std::to_string(i) + "|" + pad + std::to_string(i) + "\n";
  ASSERT_EQ(db.load("-n", "big", {"n", "s"}, rows).status, 0);
  const std::vector<std::string> args{"kaldo", "export", "big"};
  for (bool tty : {true, false}) {
    SCOPED_TRACE(tty ? "terminal" : "file");
    int out[2];
    // Close-on-exec keeps the child from holding extra copies of the pipe ends; it should have the
    // write end as its standard output alone.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    e2e::runopts o;
    o.env = e2e::hostenv();
    o.outfd = out[1];
    o.err = db.path("err.txt");
    e2e::ptyrun onterm;
    tbrun r;
    e2e::started p;
    if (tty)
      r.started = onterm.start(e2e::bindir() + "/kaldo", args, db.dir, o.env, out[1]);
    else
      p = e2e::startprog(args, o, r);
    // While this process keeps its own copy of the write end, drain would not see end of file
    // after the child exits.
    close(out[1]);
    // A failed ASSERT returns at once, so the read end has to be closed before it.
    if (!r.started) close(out[0]);
    ASSERT_TRUE(r.started) << r.err;
    // The export waits on its full pipe meanwhile; the pause leaves room
    // for a slow start of the program before its clock starts.
    usleep(tty ? 2500000 : 1500000);
    // The pipe is emptied before the child is waited for. The script is far larger than a pipe
    // holds, so waiting first would leave both processes blocked.
    const std::string data = e2e::drain(out[0]);
    if (tty) {
      r.status = onterm.wait();
      // What the terminal showed takes the place of the error file, so the checks below serve both
      // cases.
      r.err = onterm.out;
    } else {
      e2e::endprog(p, o, r);
    }
    const std::string& term = r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(data.find("(30000,'" + pad + "30000');\nCOMMIT;\n"), std::string::npos);
    if (tty) {
      EXPECT_EQ(term.rfind("\rkaldo export: ", 0), 0u) << term;
      const std::string end = "% read\033[K\r\033[K";  // the last line drawn, then wiped
      // The size is compared first because the subtraction is unsigned and would wrap on a shorter
      // text.
      EXPECT_TRUE(term.size() > end.size() && term.compare(term.size() - end.size(), end.size(), end) == 0)
          << term;
      EXPECT_NE(term.find(" rows/s, "), std::string::npos) << term;
    } else {
      // With standard error in a file, isatty is false and the progress line is switched off,
      // however long the export takes.
      EXPECT_EQ(term, "");
    }
  }
}

}  // namespace
