// End-to-end tests of the ksort program: each case runs $KALDO_BIN/ksort
// on real files in a fresh directory and compares the sorted result.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {
using namespace std::string_literals;
using args = std::vector<std::string>;

// Reads in binary, so NUL and high bytes reach the comparison unchanged. A file that cannot be
// opened gives an empty string, not an error, so a missing result shows up as a mismatch with the
// expected text.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces what an earlier case left in the file. The stream closes when it goes out of scope, so
// the bytes are written out before a child process opens the file.
void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Names starting with a dot are included, apart from the two directory entries themselves, so
// hidden leftovers count too. A directory that cannot be opened gives an empty list.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  // readdir promises no order, and callers compare the list with a fixed vector.
  std::sort(names.begin(), names.end());
  return names;
}

struct result {
  int status;    // exit status, or 128 + signal
  std::string out, err;
};

// Limits applied to the child before it starts ksort.
struct childlimits {
  rlim_t fsize = RLIM_INFINITY;  // largest file it may write
  bool ignxfsz = false;          // SIGXFSZ ignored, so writes fail with EFBIG
  // Null selects the test's own t/ directory. Only the pointer is held, so the string must live
  // until run() returns.
  const char* tmpdir = nullptr;  // KALDOTMP
};

// A fresh directory per test: w/ holds the files sorted, t/ is KALDOTMP.
class Ksort : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test body but still call TearDown, which must
  // therefore cope with a half-built fixture.
  void SetUp() override {
    // mkdtemp writes the generated name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kst.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    work = root + "/w";
    tmp = root + "/t";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    const char* bin = std::getenv("KALDO_BIN");
    ASSERT_NE(bin, nullptr) << "KALDO_BIN is not set";
    prog = std::string(bin) + "/ksort";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root + "'";
    // root is still empty when mkdtemp failed, and then there is nothing to remove.
    if (!root.empty()) {
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
  }

  // Forks, redirects the child's three standard streams, executes ksort in w/ and waits for it.
  // Both outputs go to files, so the child cannot block on a full pipe while the parent waits.
  // Those files lie in root, outside w/ and t/, so entries() on either directory shows only what
  // the test and ksort put there.
  result run(const args& a, const childlimits& lim = {}) {
    std::string outf = root + "/stdout", errf = root + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
      // The relative file names in the commands resolve against w/. Failures in the child leave
      // through _exit, so the forked copy of the test program neither flushes inherited stdio
      // buffers nor goes on running tests.
      if (chdir(work.c_str()) != 0) _exit(120);
      // A read of standard input meets end of file at once instead of waiting on the terminal.
      int in = open("/dev/null", O_RDONLY);
      int out = open(outf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0) _exit(121);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      setenv("KALDOTMP", lim.tmpdir ? lim.tmpdir : tmp.c_str(), 1);
      // The limit survives execv and holds for every regular file the child writes, the captured
      // stdout and stderr included. The parent is not affected.
      if (lim.fsize != RLIM_INFINITY) {
        rlimit rl{lim.fsize, lim.fsize};
        setrlimit(RLIMIT_FSIZE, &rl);
      }
      // An ignored signal stays ignored across execv, so this choice reaches ksort. Setting the
      // default explicitly also undoes an ignore inherited from whatever started the tests.
      signal(SIGXFSZ, lim.ignxfsz ? SIG_IGN : SIG_DFL);
      // The pointers refer to prog and to the strings of a, which stay alive in the child until
      // execv replaces it. execv needs the closing null pointer.
      std::vector<char*> argv{const_cast<char*>(prog.c_str())};
      for (const std::string& s : a) argv.push_back(const_cast<char*>(s.c_str()));
      argv.push_back(nullptr);
      execv(prog.c_str(), argv.data());
      _exit(127);
    }
    int st = 0;
    // The capture files are read only after the child has ended, so they are complete.
    waitpid(pid, &st, 0);
    result r;
    // A child killed by signal 9, for example, gives 137, so death by a signal never looks like
    // success.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(outf);
    r.err = slurp(errf);
    return r;
  }

  std::string root, work, tmp, prog;
};

// The result of a case: the -o file when one is named, else standard output.
std::string outputof(const args& a, const result& r, const std::string& work) {
  // Stopping one short of the end keeps a[i + 1] valid even when -o is the last argument. The name
  // is taken relative to w/, as the child sees it.
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == "-o") return slurp(work + "/" + a[i + 1]);
  return r.out;
}

// In a key, +B is the first field counted from 0 and -E the field it stops before, so +1n -2 is
// field 1 alone, as a number. In "several keys" that puts b and d (1) before a and c (2), and +0r
// -1 then turns each pair round: d, b, c, a. The text \\011 reaches ksort as a backslash and three
// digits, not as a TAB byte.
TEST_F(Ksort, SortsAsCommanded) {
  struct {
    const char* name;
    args cmd;  // "in" holds the input
    std::string input, want;
  } cases[] = {
      {"whole lines", {"in"}, "b\nc\na\n", "a\nb\nc\n"},
      {"duplicate removal as the query processor runs it",
       {"-ut\\011", "-o", "in", "in"},
       "b\t1\t\na\t2\t\nb\t1\t\na\t2\t\nc\t0\t\n",
       "a\t2\t\nb\t1\t\nc\t0\t\n"},
      {"numeric key descending, equal keys in input order",
       {"-t\\011", "+1rn", "-2", "-o", "in", "in"},
       "x\t     5\t\ny\t    -3\t\nz\t    12\t\nw\t     5\t\n",
       "z\t    12\t\nx\t     5\t\nw\t     5\t\ny\t    -3\t\n"},
      {"day numbers of dates, the null date lowest",
       {"-t\\011", "+2rn", "-3", "-o", "in", "in"},
       "a\tp\t -1415\t\nb\tq\t-32768\t\nc\tr\t  3697\t\nd\ts\t -1242\t\n",
       "c\tr\t  3697\t\nd\ts\t -1242\t\na\tp\t -1415\t\nb\tq\t-32768\t\n"},
      {"amounts and floats as printed",
       {"-t\\011", "+0n", "-1", "-o", "in", "in"},
       "        1234.56\t\n          -0.05\t\n           0.00\t\n          -1.00\t\n"
       "   999999.99999\t\n-99999999999999999999.00000\t\n",
       "-99999999999999999999.00000\t\n          -1.00\t\n          -0.05\t\n           0.00\t\n"
       "        1234.56\t\n   999999.99999\t\n"},
      {"group-by keys: a number, then text",
       {"-t\\011", "+0n", "-1", "+1", "-2", "-o", "in", "in"},
       "     2\tb\t1\n     1\tb\t2\n     2\ta\t3\n     1\tb\t4\n",
       "     1\tb\t2\n     1\tb\t4\n     2\ta\t3\n     2\tb\t1\n"},
      {"several keys: text descending breaks numeric ties",
       {"-t,", "+1n", "-2", "+0r", "-1"},
       "a,2\nb,1\nc,2\nd,1\n",
       "d,1\nb,1\nc,2\na,2\n"},
      {"text keys compare bytes", {"-t\\011", "+0", "-1"}, "b\t\nB\t\n\xe9\t\na\t\nA\t\n09:05\t\n10:00\t\n",
       "09:05\t\n10:00\t\nA\t\nB\t\na\t\nb\t\n\xe9\t\n"},
      {"reverse keeps ties in input order", {"-t,", "+0r", "-1"}, "a,1\nb,2\na,3\n", "b,2\na,1\na,3\n"},
      {"-u with a key keeps the first of equal keys", {"-u", "-t\\011", "+0", "-1"},
       "a\t1\na\t2\nb\t3\na\t0\n", "a\t1\nb\t3\n"},
      {"-u with a numeric key: 1 and 1.0 are equal", {"-u", "-t,", "+0n", "-1"}, "1,x\n1.0,y\n2,z\n01,w\n",
       "1,x\n2,z\n"},
      {"a literal TAB separator", {"-t\t", "+1n", "-2"}, "a\t2\nb\t1\n", "b\t1\na\t2\n"},
      {"another separator character", {"-t:", "+2", "-3"}, "x:y:b\nx:y:a\n", "x:y:a\nx:y:b\n"},
      {"a key to the end of the line", {"-t,", "+1"}, "1,b,a\n2,a,b\n3,b,\n", "2,a,b\n3,b,\n1,b,a\n"},
      {"a key past the last field is empty", {"-t,", "+5", "-6"}, "c\nb\na,b\n", "c\nb\na,b\n"},
      {"a key spanning two fields", {"-t,", "+1", "-3"}, "1,a,c,x\n2,a,b,y\n3,a\n", "3,a\n2,a,b,y\n1,a,c,x\n"},
      {"text that is not a number sorts as zero", {"-t,", "+0n", "-1"}, "abc,1\n-1,2\n1,3\n,4\n",
       "-1,2\nabc,1\n,4\n1,3\n"},
      {"global -r and -n", {"-rn", "in"}, "10\n9\n100\n-1\n", "100\n10\n9\n-1\n"},
      {"blank-separated fields by default", {"+1", "-2"}, "x  b\ny a\n", "x  b\ny a\n"},
      {"empty file", {"-o", "in", "in"}, "", ""},
      {"a last line without a line end", {"in"}, "b\na", "a\nb\n"},
      {"empty lines", {"-u", "in"}, "\n\nb\n\n", "\nb\n"},
      {"NUL bytes inside lines", {"in"}, "a\0b\na\n"s, "a\na\0b\n"s},
      {"two inputs, the first without a last line end", {"-u", "in", "in"}, "b\na", "a\nb\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(work + "/in", c.input);
    args a = c.cmd;
    // Commands that leave out the input get it as their last argument; those that already name it,
    // as input or after -o, run as written. With "in" given twice and no last line end, simply
    // joining the copies would produce a line "ab", which the expected result rules out.
    if (std::find(a.begin(), a.end(), "in") == a.end()) a.push_back("in");
    result r = run(a);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(outputof(a, r, work), c.want);
    // The sorted file must be alone in w/, so a temporary output left beside it fails the case.
    EXPECT_EQ(entries(work), std::vector<std::string>{"in"});
  }
}

// Most commands name the input as the output too, so a refusal that came after the output was
// opened for writing could destroy the data. Each case checks that the input is unchanged and that
// neither directory has gained a file.
TEST_F(Ksort, RefusesWithoutTouchingFiles) {
  struct {
    const char* name;
    args cmd;
    const char* message;  // part of the error output
  } cases[] = {
      {"unknown option", {"-x", "-o", "in", "in"}, "usage: ksort"},
      {"bad key flag", {"+1q", "-2", "-o", "in", "in"}, "usage: ksort"},
      {"separator of two characters", {"-t", "ab", "-o", "in", "in"}, "usage: ksort"},
      {"key end without a start", {"-3", "-o", "in", "in"}, "usage: ksort"},
      {"two output files", {"-o", "in", "-o", "other", "in"}, "usage: ksort"},
      {"option without its value", {"in", "-o"}, "usage: ksort"},
      {"missing input", {"-o", "in", "in", "missing"}, "missing"},
      {"output directory missing", {"-o", "nodir/out", "in"}, "nodir/out"},
      {"input is a directory", {"-o", "in", "in", "."}, "read error"},
  };
  const std::string input = "b\na\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(work + "/in", input);
    result r = run(c.cmd);
    EXPECT_NE(r.status, 0);
    // Only a part of the message is matched, so the rest of its wording may change freely.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(slurp(work + "/in"), input);
    EXPECT_EQ(entries(work), std::vector<std::string>{"in"});
    EXPECT_EQ(entries(tmp), std::vector<std::string>{});
  }
}

TEST_F(Ksort, WriteErrorIsReported) {
  spit(work + "/in", "b\na\n");
  // Every write to /dev/full fails with "no space left", which gives a write error without filling
  // a disk.
  result r = run({"-o", "/dev/full", "in"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("write error on /dev/full"), std::string::npos) << r.err;
}

// A disk that fills while the output is written leaves the input whole.
TEST_F(Ksort, FailedOutputLeavesFileWhole) {
  std::string input;
  // The lines come to about 48 KB in descending order: far above the 4096-byte file limit, so the
  // output cannot be completed, and above the 16K budget of the last case, so that one needs run
  // files.
  for (int i = 5000; i > 0; --i) input += std::to_string(i) + "\tline\n";
  struct {
    const char* name;
    bool ignxfsz;
    args extra;
  } cases[] = {
      {"write fails", true, {}},
      {"killed by the file size signal", false, {}},
      {"write fails on the run files", true, {"-S", "16K"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(work + "/in", input);
    childlimits lim;
    lim.fsize = 4096;
    lim.ignxfsz = c.ignxfsz;
    args a = c.extra;
    for (const char* s : {"-t\\011", "+0n", "-1", "-o", "in", "in"}) a.push_back(s);
    result r = run(a, lim);
    // Holds for an error exit and for death by signal alike, since run() maps a signal to 128 plus
    // its number.
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(slurp(work + "/in"), input);
    // This includes the case ended by the signal: the partial output beside the input must be gone
    // even then.
    EXPECT_EQ(entries(work), std::vector<std::string>{"in"});
    EXPECT_EQ(entries(tmp), std::vector<std::string>{});
  }
}

// Rows like the query processor's: a number with many ties, a word, and
// the input line number, which shows the order of equal keys.
std::string rows(int n, unsigned seed, bool longlines) {
  // The standard fixes the sequence of mt19937 for a given seed, so a failing case can be repeated
  // from the seed in its trace.
  std::mt19937 rng(seed);
  std::string s;
  for (int i = 0; i < n; ++i) {
    char num[16];
    // Values run from -100 to 99, padded to six columns. With 200 values over 30000 rows, each
    // occurs about 150 times, so the word and the input order often decide.
    std::snprintf(num, sizeof num, "%6d", static_cast<int>(rng() % 200) - 100);
    std::string word(1 + rng() % 6, 'a');
    for (char& ch : word) ch = static_cast<char>('a' + rng() % 3);
    // Every 997th row, starting with row 0, gets at least 40000 more bytes, so that single line
    // exceeds a 16K budget.
    if (longlines && i % 997 == 0) word += std::string(40000 + rng() % 30000, 'z');
    s += std::string(num) + "\t" + word + "\t" + std::to_string(i) + "\n";
  }
  return s;
}

// The same order worked out here: number descending, then word, stably.
std::string reference(const std::string& input, bool uniq) {
  struct row {
    long num;
    std::string word, line;
  };
  std::vector<row> v;
  std::istringstream in(input);
  for (std::string line; std::getline(in, line);) {
    // For "     7\tab\t12", t1 is 6 and t2 is 9, so the word is the two bytes from position 7.
    // stol skips the padding before the number.
    size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    v.push_back({std::stol(line.substr(0, t1)), line.substr(t1 + 1, t2 - t1 - 1), line});
  }
  // A stable sort keeps rows with equal number and word in input order, the order expected of
  // ksort for equal keys.
  std::stable_sort(v.begin(), v.end(), [](const row& a, const row& b) {
    return a.num != b.num ? a.num > b.num : a.word < b.word;
  });
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // After sorting, equal keys are neighbours, so comparing with the row before is enough and the
    // first row in input order is the one kept.
    if (uniq && i > 0 && v[i].num == v[i - 1].num && v[i].word == v[i - 1].word) continue;
    out += v[i].line + "\n";
  }
  return out;
}

TEST_F(Ksort, InputLargerThanBudget) {
  struct {
    const char* name;
    bool uniq, longlines;
    const char* budget;
  } cases[] = {
      {"many runs, several merge passes", false, false, "16K"},
      {"duplicate keys removed across runs", true, false, "16K"},
      {"lines longer than the budget", false, true, "16K"},
      {"a few runs merged at once", false, false, "200K"},
  };
  unsigned seed = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
    // Without long lines this is roughly 500 KB: over thirty times the 16K budget, but only about
    // two and a half times 200K. Each case takes the next seed and so sorts different rows.
    std::string input = rows(30000, seed++, c.longlines);
    spit(work + "/in", input);
    args a = {"-S", c.budget, "-t\\011", "+0rn", "-1", "+1", "-2", "-o", "in", "in"};
    // -u goes in at the front, where it cannot separate an option from its value.
    if (c.uniq) a.insert(a.begin(), "-u");
    result r = run(a);
    EXPECT_EQ(r.status, 0) << r.err;
    // A failure prints only the false condition, where EXPECT_EQ would print both large texts.
    EXPECT_TRUE(slurp(work + "/in") == reference(input, c.uniq));
    EXPECT_EQ(entries(work), std::vector<std::string>{"in"});
    EXPECT_EQ(entries(tmp), std::vector<std::string>{});
  }
}

TEST_F(Ksort, RunFilesNeedTheTemporaryDirectory) {
  std::string input = rows(5000, 3, false);
  spit(work + "/in", input);
  childlimits lim;
  // A named string, because lim.tmpdir points into it during both runs below.
  std::string gone = "/nonexistent/k";
  lim.tmpdir = gone.c_str();
  // About 80 KB of rows against a 16K budget forces run files, so the missing directory must end
  // the run and leave the input as it was.
  result r = run({"-S", "16K", "-t\\011", "+0rn", "-1", "-o", "in", "in"}, lim);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("temporary file in " + gone), std::string::npos) << r.err;
  EXPECT_EQ(slurp(work + "/in"), input);
  // Small inputs never need the directory.
  spit(work + "/in", "b\na\n");
  // The same missing directory does no harm here: four bytes fit in the default budget, so no run
  // file is needed.
  r = run({"-o", "in", "in"}, lim);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(work + "/in"), "a\nb\n");
}

TEST_F(Ksort, ReplacedFileKeepsItsPermissions) {
  spit(work + "/in", "b\na\n");
  // Sets a mode that differs from the usual result of creating a file. The output is a new file
  // renamed over the old one, so the mode survives only if it is carried over.
  ASSERT_EQ(chmod((work + "/in").c_str(), 0640), 0);
  result r = run({"-o", "in", "in"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat((work + "/in").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(slurp(work + "/in"), "a\nb\n");
}
// An output named through a symbolic link replaces the link's target.
TEST_F(Ksort, OutputThroughSymbolicLink) {
  spit(work + "/in", "b\na\n");
  // The target is relative and resolves from the link's own directory, w/.
  ASSERT_EQ(symlink("in", (work + "/link").c_str()), 0);
  result r = run({"-o", "link", "link"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  // lstat examines the link itself, where stat would follow it. Renaming the output onto the name
  // "link" would turn it into a regular file and leave "in" unsorted; this check and the next
  // catch both.
  ASSERT_EQ(lstat((work + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(work + "/in"), "a\nb\n");
  EXPECT_EQ(entries(work), (std::vector<std::string>{"in", "link"}));
}
}  // namespace
