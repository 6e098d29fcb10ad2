// Field passwords: the scramble, loading upasswd, unlock with read and
// write passwords and groups, and the scramble table of pwkeys.
#include "loop/access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "include/dict.h"
#include "include/types.h"
#include "language/checks.h"
#include "language/resolve_testdb.h"
#include "tests/support/pwrec.h"

namespace {

using e2e::pwrec;
using e2e::scr;

void writefile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string keystext(char base) {
  std::string s;
  for (int i = 0; i < PWTABN; ++i) {
    for (int j = 0; j < PWLEN; ++j) s += static_cast<char>(base + (i * 5 + j * 3) % 60);
    s += '\n';
  }
  return s;
}

TEST(Scramble, IsPrintableBlankFreeAndDeterministic) {
  const char* keys[] = {"a       ", "secret  ", "ZZZZZZZZ", "12345678", "_x_y_z_w", "q"};
  for (const char* k : keys) {
    SCOPED_TRACE(k);
    char a[PWLEN], b[PWLEN];
    ASSERT_EQ(pwscramblet(pwdefault, k, a), 0);
    ASSERT_EQ(pwscramblet(pwdefault, k, b), 0);
    EXPECT_EQ(std::string(a, PWLEN), std::string(b, PWLEN));
    for (char c : a) {
      EXPECT_GT(c, ' ');
      EXPECT_LT(c, 127);
    }
  }
}

// With 8-character keys the work string is the key with its first
// character raised by one, followed by its first five characters; two keys
// giving the same work string and checksums scramble alike, so compare
// against that construction run through the same three mixing steps.
TEST(Scramble, WorkStringOfEightCharacterKeys) {
  const char* keys[] = {"secret  ", "abcdefgh", "Q1w2E3r4"};
  for (const char* k : keys) {
    SCOPED_TRACE(k);
    char work[PWWORK] = {};
    std::memcpy(work, k, 8);
    work[0] = static_cast<char>(work[0] + 1);
    std::memcpy(work + 8, k, 8);  // the second append; only 5 of it count
    uint16_t s = pwsum(k, 8);
    auto mix = [&](uint16_t sel) {
      for (int i = 0; i < PWLEN; ++i) work[i] = static_cast<char>(work[i] ^ pwdefault.k[sel % PWTABN][i]);
    };
    mix(s);
    s = static_cast<uint16_t>(s + pwsum(work, PWLEN));
    mix(s);
    s = static_cast<uint16_t>(s - pwsum(work, 7));
    mix(s);
    std::string want;
    for (int i = 0; i < PWLEN; ++i) {
      int ch = static_cast<unsigned char>(work[i]) & 0x7f;
      if (ch <= 32) ch += 33;
      if (ch == 127) ch = 126;
      want += static_cast<char>(ch);
    }
    char out[PWLEN];
    ASSERT_EQ(pwscramblet(pwdefault, k, out), 0);
    EXPECT_EQ(std::string(out, PWLEN), want);
  }
}

TEST(Scramble, KeysAndTables) {
  char out[PWLEN];
  EXPECT_EQ(pwscramblet(pwdefault, "", out), -1);
  EXPECT_EQ(pwscramblet(pwdefault, "abcdefghijklmn", out), -1);  // 14 characters
  EXPECT_EQ(pwscramblet(pwdefault, "abcdefghijklm", out), 0);
  EXPECT_NE(scr("alpha"), scr("alphb"));
  EXPECT_EQ(scr("alpha"), scr("alpha   "));  // trailing blanks make the same key
  pwtable other;
  ASSERT_EQ(pwkeysparse(keystext('#').data(), keystext('#').size(), &other), 0);
  EXPECT_NE(scr("alpha", other), scr("alpha"));
  char key[PWKEYLEN + 1];
  EXPECT_EQ(pwkey("ninechars", key), -1);
  EXPECT_EQ(pwkey("eight888", key), 0);
  EXPECT_STREQ(key, "eight888");
  EXPECT_EQ(pwsum("", 0), 1);  // one NUL: 0, then 0 + (0 ^ 0), then + 1
}

TEST(Scramble, PwkeysFormat) {
  pwtable t;
  std::string good = keystext('!');
  EXPECT_EQ(pwkeysparse(good.data(), good.size(), &t), 0);
  EXPECT_EQ(std::memcmp(t.k[1], good.data() + PWLEN + 1, PWLEN), 0);
  std::string nolast = good.substr(0, good.size() - 1);
  EXPECT_EQ(pwkeysparse(nolast.data(), nolast.size(), &t), 0);
  const std::string bad[] = {good.substr(0, good.size() - 2), good + "x", good.substr(0, 6 * (PWLEN + 1)),
                             std::string(good).replace(3, 1, "\t"), std::string(good).replace(13, 1, "x")};
  for (const std::string& b : bad) {
    SCOPED_TRACE(b);
    EXPECT_EQ(pwkeysparse(b.data(), b.size(), &t), -1);
  }
}

TEST(PasswordFile, TypablePasswordsAndGroupKeys) {
  const char* ok[] = {"a", "secret", "_x1", "Z9_z9_Z9", "hel", "SELECT"};
  const char* bad[] = {"", "9lives", "has blank", "ninechars", "select", "write", "helpme", "help", "a-b"};
  for (const char* p : ok) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(pwtypable(p));
  }
  for (const char* p : bad) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(pwtypable(p));
  }
  EXPECT_TRUE(pwgroupok("MGR-1"));
  EXPECT_FALSE(pwgroupok("A B"));
  EXPECT_FALSE(pwgroupok("123456789"));
}

TEST(PasswordFile, EditReplacesTheFieldsRecord) {
  std::string text = pwrec(2, "alpha", "PAY", "beta", nullptr) + pwrec(5, "x", nullptr, nullptr, nullptr) +
                     pwrec(2, "stale", nullptr, nullptr, nullptr);
  std::string out, msg;
  // A new read password keeps the write password and the group; the stale
  // second record of the field goes.
  ASSERT_EQ(pwapply(pwdefault, text, pwedit{2, false, "gamma", nullptr, nullptr, nullptr}, &out, &msg), 0);
  EXPECT_EQ(out, pwrec(2, "gamma", "PAY", "beta", nullptr) + pwrec(5, "x", nullptr, nullptr, nullptr));
  // Removing the only password removes the record.
  ASSERT_EQ(pwapply(pwdefault, out, pwedit{5, false, "", nullptr, nullptr, nullptr}, &out, &msg), 0);
  EXPECT_EQ(out, pwrec(2, "gamma", "PAY", "beta", nullptr));
  // A new field is added at the end; a group can be removed.
  ASSERT_EQ(pwapply(pwdefault, out, pwedit{17, false, nullptr, "w", nullptr, "MGR"}, &out, &msg), 0);
  ASSERT_EQ(pwapply(pwdefault, out, pwedit{2, false, nullptr, nullptr, "", nullptr}, &out, &msg), 0);
  EXPECT_EQ(out, pwrec(2, "gamma", nullptr, "beta", nullptr) + pwrec(17, nullptr, nullptr, "w", "MGR"));
  ASSERT_EQ(pwapply(pwdefault, out, pwedit{2, true, nullptr, nullptr, nullptr, nullptr}, &out, &msg), 0);
  EXPECT_EQ(out, pwrec(17, nullptr, nullptr, "w", "MGR"));
  std::string before = out;
  EXPECT_EQ(pwapply(pwdefault, out, pwedit{3, false, "from", nullptr, nullptr, nullptr}, &out, &msg), -1);
  EXPECT_FALSE(msg.empty());
  EXPECT_EQ(pwapply(pwdefault, out, pwedit{3, false, "ok", nullptr, "A B", nullptr}, &out, &msg), -1);
  EXPECT_EQ(out, before);
}

// Record types emp (fields 1-5) and dept (6-7).
class Access : public ::testing::Test {
 protected:
  void SetUp() override {
    tdbmake({"emp", "dept"}, {{"emp", "name", T_STRING, 10},
                              {"emp", "salary", T_AMOUNT, 12},
                              {"emp", "bonus", T_AMOUNT, 12},
                              {"emp", "rating", T_INTEGER, 4},
                              {"emp", "notes", T_STRING, 20},
                              {"dept", "dname", T_STRING, 8},
                              {"dept", "budget", T_LONG, 9}});
  }
  void TearDown() override { tdbdone(); }

  void passwords(const std::string& text) { writefile(tdbdir() + "/upasswd", text); }

  std::string unlock(const char* rt, const char* f, const char* pw, int write) {
    testing::internal::CaptureStderr();
    unlockfld(rt, f, pw, write);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(Access, LoadSetsLocksAndProtectsForEitherPassword) {
  passwords(pwrec(2, "alpha", nullptr, "beta", nullptr) +  // record 1
            pwrec(7, nullptr, nullptr, "wonly", nullptr) +  // record 2
            pwrec(99, "x", nullptr, nullptr, nullptr) +     // no such field
            pwrec(3, "gamma", nullptr, nullptr, nullptr));   // record 4
  EXPECT_EQ(pwload(), 0);
  EXPECT_EQ(rdlock[2], 1);
  EXPECT_EQ(wrlock[2], 1);
  EXPECT_EQ(rdlock[3], 4);
  EXPECT_EQ(wrlock[3], 0);
  EXPECT_EQ(rdlock[7], 0);
  EXPECT_EQ(wrlock[7], 1);
  EXPECT_EQ(rtprot[1], 1);
  EXPECT_EQ(rtprot[2], 1);  // a write password alone protects its record type
  EXPECT_EQ(rdlock[1] + rdlock[4] + rdlock[5] + rdlock[6], 0);
}

TEST_F(Access, WithoutPasswordFileNothingIsProtected) {
  EXPECT_EQ(pwload(), 0);
  EXPECT_TRUE(pwpath().empty());
  for (int f = 1; f <= 7; ++f) EXPECT_EQ(rdlock[f] + wrlock[f], 0);
  EXPECT_EQ(unlock("emp", "salary", "whatever", 0), "");
}

TEST_F(Access, UnlockWithReadAndWritePasswords) {
  struct step {
    const char* field;
    const char* password;
    int write;
    const char* err;  // expected error stream
    int16_t rd2, wr2, rd4, wr4, rd5, wr5;  // locks afterwards
  };
  // salary (2): read alpha, write beta; rating (4): both "same";
  // notes (5): write only.
  const step steps[] = {
      {"salary", "beta", 0, "******** is an invalid password for emp.salary.\n", 1, 1, 3, 1, 0, 1},
      {"salary", "alpha", 0, "", 0, 1, 3, 1, 0, 1},
      {"notes", "anything", 0, "", 0, 1, 3, 1, 0, 1},  // no read password: at once
      {"notes", "anything", 1, "******** is an invalid password for emp.notes.\n", 0, 1, 3, 1, 0, 1},
      {"rating", "same  ", 0, "", 0, 1, 0, 0, 0, 1},  // same key: both lifted
      {"salary", "alpha", 1, "******** is an invalid password for emp.salary.\n", 0, 1, 0, 0, 0, 1},
      {"salary", "beta", 1, "", 0, 0, 0, 0, 0, 1},
      {"notes", "wonly", 1, "", 0, 0, 0, 0, 0, 0},
  };
  passwords(pwrec(2, "alpha", nullptr, "beta", nullptr) + pwrec(6, "d", nullptr, nullptr, nullptr) +
            pwrec(4, "same", nullptr, "same", nullptr) + pwrec(5, nullptr, nullptr, "wonly", nullptr));
  pwload();
  for (const step& s : steps) {
    SCOPED_TRACE(std::string(s.field) + " " + s.password + (s.write ? " write" : ""));
    EXPECT_EQ(unlock("emp", s.field, s.password, s.write), s.err);
    EXPECT_EQ(rdlock[2], s.rd2);
    EXPECT_EQ(wrlock[2], s.wr2);
    EXPECT_EQ(rdlock[4], s.rd4);
    EXPECT_EQ(wrlock[4], s.wr4);
    EXPECT_EQ(rdlock[5], s.rd5);
    EXPECT_EQ(wrlock[5], s.wr5);
    EXPECT_EQ(rtprot[1] != 0, (s.rd2 | s.wr2 | s.rd4 | s.wr4 | s.rd5 | s.wr5) != 0);
  }
  EXPECT_EQ(rtprot[2], 1);  // dept's dname stays locked
}

TEST_F(Access, UnlockNamesAndRefusals) {
  passwords(pwrec(2, "alpha", nullptr, nullptr, nullptr));
  pwload();
  EXPECT_EQ(unlock("Emp", "salary", "alpha", 0), "Emp is an invalid record type.\n");
  EXPECT_EQ(unlock("emp", "dname", "alpha", 0), "dname is an invalid field name for record type emp.\n");
  EXPECT_EQ(unlock("emp", "Salary", "alpha", 0), "Salary is an invalid field name for record type emp.\n");
  EXPECT_EQ(unlock("emp", "salary", "alphaalpha", 0), "******** is an invalid password for emp.salary.\n");
  EXPECT_EQ(rdlock[2], 1);
  std::string err = unlock("emp", "salary", "sesame", 0);
  EXPECT_EQ(err.find("sesame"), std::string::npos);  // the password is never shown
  EXPECT_EQ(unlock("emp", "salary", "alpha", 0), "");
  EXPECT_EQ(rdlock[2], 0);
  EXPECT_EQ(rtprot[1], 0);
}

TEST_F(Access, GroupsUnlockTogether) {
  // salary and bonus share read group PAY; bonus and budget share write
  // group MGR; rating has blank groups.
  passwords(pwrec(2, "alpha", "PAY", nullptr, nullptr) + pwrec(3, "bravo", "PAY", "wb", "MGR") +
            pwrec(7, "charlie", nullptr, "wc", "MGR") + pwrec(4, "delta", nullptr, nullptr, nullptr));
  pwload();
  EXPECT_EQ(unlock("emp", "salary", "alpha", 0), "");
  EXPECT_EQ(rdlock[2], 0);
  EXPECT_EQ(rdlock[3], 0);  // same read group
  EXPECT_EQ(wrlock[3], 1);
  EXPECT_EQ(rdlock[4], 4);  // blank group joins nothing
  EXPECT_EQ(unlock("emp", "bonus", "wb", 1), "");
  EXPECT_EQ(wrlock[3], 0);
  EXPECT_EQ(rdlock[7], 0);  // write group: read and write lifted
  EXPECT_EQ(wrlock[7], 0);
  EXPECT_EQ(rtprot[2], 0);
  EXPECT_EQ(rtprot[1], 1);  // rating still locked
}

TEST_F(Access, ScrambleTableFromPwkeysBesideUpasswd) {
  pwtable custom;
  std::string kt = keystext('$');
  ASSERT_EQ(pwkeysparse(kt.data(), kt.size(), &custom), 0);
  writefile(tdbdir() + "/pwkeys", kt);
  passwords(pwrec(2, "alpha", nullptr, nullptr, nullptr, custom) + pwrec(3, "alpha", nullptr, nullptr, nullptr));
  pwload();
  EXPECT_EQ(unlock("emp", "bonus", "alpha", 0), "******** is an invalid password for emp.bonus.\n");
  EXPECT_EQ(unlock("emp", "salary", "alpha", 0), "");
}

TEST_F(Access, BadPwkeysRefusesEveryPassword) {
  writefile(tdbdir() + "/pwkeys", "too short\n");
  passwords(pwrec(2, "alpha", nullptr, nullptr, nullptr));
  pwload();
  EXPECT_EQ(unlock("emp", "salary", "alpha", 0), "******** is an invalid password for emp.salary.\n");
  EXPECT_EQ(rdlock[2], 1);
}

// A pwkeys file of the current directory does not count when upasswd lies
// in the database directory: nobody but its administrator picks the table.
TEST_F(Access, PwkeysOnlyFromTheDatabaseDirectory) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  char tmpl[] = "/tmp/kcwdXXXXXX";
  std::string cwd = mkdtemp(tmpl);
  std::string kt = keystext('$');
  pwtable custom;
  ASSERT_EQ(pwkeysparse(kt.data(), kt.size(), &custom), 0);
  writefile(cwd + "/pwkeys", kt);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  passwords(pwrec(2, "alpha", nullptr, nullptr, nullptr) + pwrec(3, "alpha", nullptr, nullptr, nullptr, custom));
  pwload();
  EXPECT_EQ(pwpath(), tdbdir() + "/upasswd");
  EXPECT_EQ(unlock("emp", "bonus", "alpha", 0), "******** is an invalid password for emp.bonus.\n");
  EXPECT_EQ(unlock("emp", "salary", "alpha", 0), "");
  ASSERT_EQ(chdir(here), 0);
  std::remove((cwd + "/pwkeys").c_str());
  rmdir(cwd.c_str());
}

TEST_F(Access, DamagedPasswordFile) {
  // A short last record is ignored, field numbers are read from their own
  // five bytes only, and garbage never unlocks anything.
  std::string r = pwrec(2, "alpha", nullptr, nullptr, nullptr);
  std::string digitpw = r;
  digitpw.replace(0, 5, "    3");
  digitpw[5] = '7';  // a scrambled password beginning with a digit
  passwords(digitpw + r.substr(0, 30));
  pwload();
  EXPECT_EQ(rdlock[3], 1);
  EXPECT_EQ(rdlock[2], 0);
  passwords(std::string(200, '\xff'));
  pwload();
  EXPECT_EQ(pwcheck(2, "alpha", 'r'), 0);
}

}  // namespace

namespace {

// Passwords in the SQL program: protection from the start of the run, the
// masked refusal, read groups, and record types freed for delete.
TEST(AccessProgram, UnlockInAScript) {
  std::string dir = tsqldb(
      "record customer 10\n    cust_no LONG key\n    name STRING 20\n    city STRING 12\n"
      "    balance AMOUNT\n    opened DATE\n"
      "record orders 10\n    ord_no LONG key\n    cust_no LONG link customer\n    qty INTEGER\n");
  ASSERT_NE(dir, "");
  writefile(dir + "/upasswd", pwrec(4, "secret", "MONEY", nullptr, nullptr) +
                                  pwrec(3, "other", "MONEY", nullptr, nullptr) +
                                  pwrec(8, nullptr, nullptr, "wq", nullptr));
  std::string out, err;
  int rc = tsqlrun(dir,
                   "select balance from customer/\n"
                   "select c.city from customer c/\n"
                   "delete orders/\n"
                   "delete customer/\n"
                   "unlock customer.balance, wrong/\n"
                   "unlock customer.balance, secret/\n"
                   "select balance, city from customer/\n"
                   "select * from customer/\n"
                   "delete customer/\n"
                   "update orders set qty = 1/\n"
                   "unlock orders.qty, wq write, nosuch.x, y, orders.qty, wq/\n"
                   "delete orders/\n",
                   &out, &err);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(err,
            "Field: balance requires a password, use 'unlock.'\n"
            "Field: c.city requires a password, use 'unlock.'\n"
            "Table: orders has protected fields, use 'unlock.'\n"
            "Table: customer has protected fields, use 'unlock.'\n"
            "******** is an invalid password for customer.balance.\n"
            "Field: qty requires a password, use 'unlock.'\n"
            "nosuch is an invalid record type.\n");
  EXPECT_EQ(out,
            "0 record(s) selected, 0 record(s) deleted\n"
            "0 record(s) selected, 0 record(s) deleted\n");
  tsqlclean(dir);
}

}  // namespace
