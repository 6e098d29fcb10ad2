// Starting programs directly and through the command interpreter, batch
// files, the fallback for programs that cannot be started, the saved
// directory and the lookup of this system's programs.
#include "support/extprog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/testchild.h"

namespace {
using testchild::exists;
using testchild::slurp;
using testchild::spit;

class ExtProg : public testchild::scratch {
 protected:
  void SetUp() override {
    scratch::SetUp();
    // Without this, a COMSPEC from the surrounding environment would replace /bin/sh in every
    // test.
    setenv("COMSPEC", nullptr);
  }
  // An executable shell script named name in the scratch directory.
  std::string script(const std::string& name, const std::string& body) {
    std::string p = path(name);
    // The first line lets exec start the file directly, without runcmd's fallback to the
    // interpreter.
    spit(p, "#!/bin/sh\n" + body + "\n");
    chmod(p.c_str(), 0755);
    return p;
  }
  // Takes the line by value, because runcmd writes terminators into it and the caller's text must
  // stay whole.
  int run(std::string line) { return runcmd(line.data()); }
};

TEST_F(ExtProg, ExitStatuses) {
  script("three", "exit 3");
  script("args", "printf '%s\\n' \"$@\" > args.out");
  struct { std::string line; int want; } cases[] = {
      {"true", 0},
      {"false", 1},
      {path("three"), 3},
      {"  " + path("three") + "\t ", 3},
      {"exit 4", 4},                      // built into the interpreter: retried there
      {"cd / && exit 6", 6},
      {"no-such-program-kaldo", 127},     // the interpreter reports it
      {"", -1},
      {" \t ", -1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), c.want);
  }
  // Blanks and tabs in a row count as one separator. Quotes are ordinary characters, so 'c d'
  // becomes two arguments that each keep one quote.
  EXPECT_EQ(run(path("args") + "  a\tb  'c d'"), 0);
  EXPECT_EQ(slurp("args.out"), "a\nb\n'c\nd'\n");  // split at blanks, no quoting
}

TEST_F(ExtProg, LineIsSplitInPlace) {
  // An array and not a pointer to a literal, since the line is written to.
  char line[] = "true  x y";
  EXPECT_EQ(runcmd(line), 0);
  EXPECT_STREQ(line, "true");
  // "true" takes places 0 to 3 and the two blanks 4 and 5, so the second word starts at 6.
  EXPECT_STREQ(line + 6, "x");
}

TEST_F(ExtProg, BatchFilesGoThroughTheInterpreter) {
  // The interpreter logs how it was called, then runs the line.
  std::string interp = script("interp", "echo \"$1|$2\" >> interp.log\nexec /bin/sh \"$@\"");
  // From here on, interp.log shows whether a command went through the interpreter.
  setenv("COMSPEC", interp.c_str());
  script("SORTIT.BAT", "echo ran >> bat.log");
  script("direct", "echo ran >> direct.log");
  for (const char* name : {"SORTIT.BAT", "sortit.bat", "x.Bat"}) {
    SCOPED_TRACE(name);
    ::unlink("interp.log");
    ::unlink("bat.log");
    // The other spellings are links to the one script, so just the case of the ending differs.
    if (std::string(name) != "SORTIT.BAT") ::symlink(path("SORTIT.BAT").c_str(), name);
    std::string line = "./" + std::string(name) + " arg";
    EXPECT_EQ(run(line), 0);
    // The interpreter must have been called once, with the whole line as a single argument after
    // -c.
    EXPECT_EQ(slurp("interp.log"), "-c|" + line + "\n");
    EXPECT_EQ(slurp("bat.log"), "ran\n");
  }
  ::unlink("interp.log");
  EXPECT_EQ(run("./direct"), 0);
  EXPECT_EQ(slurp("direct.log"), "ran\n");
  EXPECT_FALSE(exists("interp.log"));  // started directly, not through the interpreter
}

TEST_F(ExtProg, InterpreterThatCannotStart) {
  setenv("COMSPEC", path("missing-shell").c_str());
  // A failed start of the interpreter gives -1, unlike the 127 that a running interpreter reports
  // for an unknown command.
  EXPECT_EQ(shellcmd("exit 0"), -1);
  // Both attempts fail here: first the direct start, then the fallback.
  EXPECT_EQ(run("no-such-program-kaldo"), -1);
  EXPECT_EQ(run("true"), 0);  // a direct start needs no interpreter
  setenv("COMSPEC", nullptr);
  EXPECT_EQ(shellcmd("exit 5"), 5);
  // An empty COMSPEC counts as not set.
  setenv("COMSPEC", "");
  EXPECT_EQ(shellcmd("exit 5"), 5);
}

TEST_F(ExtProg, ArgumentVectorReachesTheProgramUnchanged) {
  std::string prog = script("args", "printf '%s\\n' \"$@\" > args.out");
  // An interpreter would split, expand or run these words, so each arriving unchanged shows that
  // none was involved.
  std::vector<std::string> words = {prog, "a b", "$HOME", ";rm -rf x", "*", "`id`"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  EXPECT_EQ(spawnw(argv.data()), 0);
  EXPECT_EQ(slurp("args.out"), "a b\n$HOME\n;rm -rf x\n*\n`id`\n");

  char missing[] = "no-such-program-kaldo";
  char* miss[] = {missing, nullptr};
  // spawnw has no fallback to the interpreter, so unlike runcmd it reports a missing program as
  // -1.
  EXPECT_EQ(spawnw(miss), -1);
  std::string notexec = path("plain");
  spit(notexec, "data");
  char* plain[] = {notexec.data(), nullptr};
  EXPECT_EQ(spawnw(plain), -1);

  // The script kills its own shell with signal 9, which must come back as 137.
  std::string killer = script("killer", "kill -9 $$");
  char* kill[] = {killer.data(), nullptr};
  EXPECT_EQ(spawnw(kill), 128 + 9);
}

TEST_F(ExtProg, DirectoryIsRestored) {
  // The script ends up in the root directory, so it needs the full path to write its result.
  script("wander", "cd / && pwd > " + path("wander.out"));
  EXPECT_EQ(run(path("wander")), 0);
  EXPECT_EQ(slurp(path("wander.out")), "/\n");
  char* here = getcwd(nullptr, 0);
  EXPECT_EQ(std::string(here), dir);
  free(here);

  // A child cannot move this process, so the test changes the directory itself to give restcwd
  // something to undo.
  savecwd();
  ASSERT_EQ(chdir("/"), 0);
  restcwd();
  here = getcwd(nullptr, 0);
  EXPECT_EQ(std::string(here), dir);
  free(here);
}

TEST_F(ExtProg, OwnProgramsFoundOnPathThenBesideTheExecutable) {
  ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
  script("bin/ksort", "exit 42");
  script("bin/notexec", "exit 0");
  chmod(path("bin/notexec").c_str(), 0644);
  // The first directory does not exist and must be passed over. The system directories stay in the
  // list for other programs.
  setenv("PATH", (path("empty") + ":" + path("bin") + ":/bin:/usr/bin").c_str());
  EXPECT_EQ(std::string(findprog("ksort")), path("bin/ksort"));
  // A file without execute permission is skipped, and with nothing beside the test program either,
  // the bare name comes back.
  EXPECT_EQ(std::string(findprog("notexec")), "notexec");
  EXPECT_EQ(std::string(findprog("/abs/name")), "/abs/name");

  char* self = realpath("/proc/self/exe", nullptr);
  std::string exe = self;
  free(self);
  std::string base = exe.substr(exe.rfind('/') + 1);
  // findprog accepts a name outside the list of own programs, so the test program can look for
  // itself.
  EXPECT_EQ(std::string(findprog(base.c_str())), exe);  // not on PATH: beside us

  char ksort[] = "ksort";
  char* argv[] = {ksort, nullptr};
  // Status 42 shows that the script in bin was started and not some other ksort.
  EXPECT_EQ(spawnw(argv), 42);
  std::string line = "ksort -o x x";
  EXPECT_EQ(run(line), 42);
}
}  // namespace
