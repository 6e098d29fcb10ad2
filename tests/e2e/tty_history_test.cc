// SQL's line editing on a pseudo-terminal: the prompt the editor draws,
// recall of earlier statements with the up arrow within a run and across
// runs, a statement of several lines as one entry, unlock statements kept
// out, the history file's place and mode, edit then restart, Ctrl-C; and
// no editing at all when standard input is not a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/progs.h"
#include "tests/support/pty.h"

namespace {

using e2e::exists;
using e2e::leftover;
using e2e::slurp;

constexpr char UP[] = "\x1b[A";
constexpr char READY[] = "\rsql> ";  // the editor waits for a line

class TtyHistoryTest : public ::testing::Test {
 protected:
  e2e::casedir c{"kh"};  // short: KALDOTMP takes 17 characters
  const std::string &top = c.top, &db = c.db, &tmp = c.tmp;
  const std::string home = c.path("home");
  e2e::ptyrun tty;
  std::string& out = tty.out;
  std::vector<std::pair<std::string, std::string>> env;  // for every run

  void SetUp() override {
#ifndef KALDO_LIBEDIT
    if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) !=
        "NoEditingWithoutATerminal")
      GTEST_SKIP() << "SQL is built without line editing";
#endif
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    e2e::run r = c.prog({"kaldo", "create", E2E_SCHEMA}, "create");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  void TearDown() override { tty.stop(); }

  // This process's environment with the database, the work directory and
  // HOME the test's own.
  e2e::envlist runenv() const {
    e2e::envlist e = e2e::hostenv({"KALDOHIST"});
    for (const std::string& s : {"DBPATH=" + db, "KALDOTMP=" + tmp, "HOME=" + home, std::string("TERM=dumb")})
      e2e::setting(e, s);
    return e;
  }

  // SQL on a new terminal, its HOME the test's own; waits for its prompt.
  void start() {
    e2e::envlist e = runenv();
    for (const auto& [k, v] : env) e2e::setting(e, k + "=" + v);
    ASSERT_TRUE(tty.start(e2e::bindir() + "/SQL", {"SQL"}, db, e));
    ASSERT_TRUE(expect("KALDO SQL -- VERSION 3.2\r\n")) << out;
    ASSERT_TRUE(expect("\r\n\r\n\r\nsql> ")) << out;
    ASSERT_TRUE(expect(READY)) << out;
  }

  bool expect(const std::string& text) { return tty.expect(text); }
  void send(const std::string& s) { tty.send(s); }

  // Types `keys` (the editor waits for them), then waits for `shows` and for
  // the editor to wait again.
  void type(const std::string& keys, const std::string& shows) {
    send(keys);
    ASSERT_TRUE(expect(shows)) << "after " << keys << ":\n" << out;
    ASSERT_TRUE(expect(READY)) << "after " << keys << ":\n" << out;
  }

  // Ends the run with end; its exit status.
  int end() {
    send("end\n");
    int st = tty.wait();
    if (st >= 0) tty.stop();
    return st >= 1000 ? -1 : st;
  }

  std::string histfile() const { return home + "/.kaldo_history"; }
};

constexpr char FIELDSCUST[] = "cust_no                                      LONG    9";
constexpr char FIELDSORD[] = "ord_no                                       LONG    9";

TEST_F(TtyHistoryTest, UpArrowRecallsAStatementOfSeveralLinesWhole) {
  start();
  // One statement over two lines: the editor prompts for the second.
  send("fields\n");
  ASSERT_TRUE(expect(READY)) << out;
  type("customer\n", FIELDSCUST);
  type("hello\n", "Unrecognized sql command\r\n");
  // Two steps back is the whole statement: in two entries it would be
  // "customer", an unrecognized command.
  type(std::string(UP) + UP + "\n", FIELDSCUST);
  // One step back is now that same statement again.
  type(std::string(UP) + "\n", FIELDSCUST);
  EXPECT_EQ(end(), 0) << out;

  struct stat sb;
  ASSERT_EQ(stat(histfile().c_str(), &sb), 0) << "no history file in HOME";
  EXPECT_EQ(sb.st_mode & 07777, 0600u);
  EXPECT_EQ(leftover(tmp), "") << "query files left behind";
}

// The entries of a history file, oldest first, with the escapes of the
// file's format (a backslash and three octal digits, or two backslashes)
// undone.
std::vector<std::string> entries(const std::string& saved) {
  std::vector<std::string> list;
  std::istringstream in(saved);
  std::string l;
  std::getline(in, l);  // the format's first line
  while (std::getline(in, l)) {
    std::string e;
    for (size_t i = 0; i < l.size(); i++) {
      if (l[i] == '\\' && i + 3 < l.size() && l[i + 1] >= '0' && l[i + 1] <= '3') {
        e += static_cast<char>((l[i + 1] - '0') * 64 + (l[i + 2] - '0') * 8 + (l[i + 3] - '0'));
        i += 3;
      } else if (l[i] == '\\' && i + 1 < l.size()) {
        e += l[++i];
      } else {
        e += l[i];
      }
    }
    list.push_back(e);
  }
  return list;
}

TEST_F(TtyHistoryTest, OneEntryPerStatement) {
  std::ofstream(db + "/s") << "records\n\n";  // its blank line reaches the query file
  start();
  struct Step {
    const char* keys;
    const char* shows;  // before the editor waits again
  };
  const Step steps[] = {
      {"\n", ""},        // a blank line: no entry
      {"fields\n", ""},  // a statement of two lines
      {"customer\n", FIELDSCUST},
      {"start s\n", "customer orders"},             // a script run
      {"start nosuch\n", "Unable to open nosuch"},  // and one missing
      {"lines 10\n", ""},
      {"  records  \n", "customer orders"},  // blank space around
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.keys);
    send(st.keys);
    ASSERT_TRUE(expect(st.shows)) << out;
    ASSERT_TRUE(expect(READY)) << out;
  }
  EXPECT_EQ(end(), 0) << out;
  std::vector<std::string> want = {"fields\ncustomer", "start s", "start nosuch",
                                   "lines 10",         "records", "end"};
  EXPECT_EQ(entries(slurp(histfile())), want);
}

TEST_F(TtyHistoryTest, HistoryCarriesOverToTheNextRun) {
  std::string file = top + "/hist";
  env = {{"KALDOHIST", file}};
  start();
  type("fields orders\n", FIELDSORD);
  type("records\n", "customer orders");
  EXPECT_EQ(end(), 0) << out;
  EXPECT_TRUE(exists(file));
  EXPECT_FALSE(exists(histfile())) << "KALDOHIST names the file";

  // A file made readable by others is put back to its owner only.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  start();
  // The newest entries come first: end, records, fields orders.
  type(std::string(UP) + UP + UP + "\n", FIELDSORD);
  EXPECT_EQ(end(), 0) << out;
  struct stat sb;
  ASSERT_EQ(stat(file.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0600u);
}

TEST_F(TtyHistoryTest, UnlockStatementsAreNeverRecorded) {
  start();
  type("fields customer\n", FIELDSCUST);
  send("unlock customer.name, sesame/\n");
  ASSERT_TRUE(expect(READY)) << out;
  send("unlock customer.name,\n");  // the password on the next line
  ASSERT_TRUE(expect(READY)) << out;
  send("opensesame/\n");
  ASSERT_TRUE(expect(READY)) << out;
  type("  unlock customer.name sesame/\n", "syntax error\r\n");  // rejected
  // The entry before them all comes back.
  type(std::string(UP) + "\n", FIELDSCUST);
  EXPECT_EQ(end(), 0) << out;
  std::string saved = slurp(histfile());
  EXPECT_NE(saved.find("fields"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("sesame"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("unlock"), std::string::npos) << saved;
}

TEST_F(TtyHistoryTest, EditThenRestart) {
  std::string editor = top + "/ed";
  std::ofstream(editor) << "#!/bin/sh\necho 'fields orders' > \"$1\"\n";
  ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
  env = {{"EDIT", editor}};
  start();
  type("select from customer/\n", "Invalid 'select' list syntax.\r\n");
  send("edit\n");
  ASSERT_TRUE(expect("or press return to use the SQL temporary query file: ")) << out;
  type("\n", "sql> ");
  type("restart\n", FIELDSORD);
  // restart from the history runs the edited text again.
  type(std::string(UP) + "\n", FIELDSORD);
  EXPECT_EQ(end(), 0) << out;
  EXPECT_EQ(leftover(tmp), "") << "query files left behind";
}

TEST_F(TtyHistoryTest, CtrlCForgetsWhatWasBeingTyped) {
  start();
  // At the prompt with a line half typed: the read returns at once.
  send("fields cust");
  tty.ctrlc();
  ASSERT_TRUE(expect("Interrupt!\r\n")) << out;
  ASSERT_TRUE(expect(READY)) << out;
  // Inside a statement of several lines.
  send("fields\n");
  ASSERT_TRUE(expect(READY)) << out;
  tty.ctrlc();
  ASSERT_TRUE(expect("Interrupt!\r\n")) << out;
  ASSERT_TRUE(expect(READY)) << out;
  // Neither text is read later nor recorded.
  type("records\n", "customer orders");
  EXPECT_EQ(out.find("Unrecognized"), std::string::npos) << out;
  EXPECT_EQ(out.find("Invalid record type"), std::string::npos) << out;
  type(std::string(UP) + UP + "\n", "customer orders");
  EXPECT_EQ(end(), 0) << out;
  std::string saved = slurp(histfile());
  EXPECT_EQ(saved.find("fields"), std::string::npos) << saved;
  EXPECT_EQ(leftover(tmp), "") << "query files left behind";
}

TEST_F(TtyHistoryTest, FilesThatAreNoHistoryAreLeftAlone) {
  const std::string precious = "not a history\n";
  struct Case {
    const char* name;
    bool empty;  // KALDOHIST set but empty
  };
  for (const Case& c : {Case{"other file", false}, Case{"empty variable", true}}) {
    SCOPED_TRACE(c.name);
    std::string file = top + "/other";
    std::ofstream(file) << precious;
    env = {{"KALDOHIST", c.empty ? "" : file}};
    start();
    type("records\n", "customer orders");
    // Recall still works within the run.
    type(std::string(UP) + "\n", "customer orders");
    EXPECT_EQ(end(), 0) << out;
    EXPECT_EQ(slurp(file), precious);
    EXPECT_FALSE(exists(histfile()));
  }
}

TEST_F(TtyHistoryTest, NoEditingWithoutATerminal) {
  e2e::spit(c.path("in"), "records\nend\n");
  e2e::runopts o;
  o.env = runenv();
  o.cwd = db;
  o.in = c.path("in");
  o.out = c.path("out");
  o.joinerr = true;
  e2e::run r = e2e::runprog({"SQL"}, o);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "KALDO SQL -- VERSION 3.2\n"
            "Free software of the KALDO SQL project; see its README.\n\n\n"
            "sql> customer orders   \nsql> ");
  EXPECT_EQ(leftover(home), "") << "a history file without a terminal";
}

}  // namespace
