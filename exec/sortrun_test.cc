// The sort lines run inside the program against the same lines run as the
// ksort program: the same files left, the same messages and exit status,
// nothing kept between runs; lines for another program or for standard
// input and output go to runcmd; Ctrl-C stops the sort and sortint unwinds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "exec/exec.h"
#include "exec/group.h"
#include "include/loopstate.h"
#include "include/tree.h"
#include "loop/intr.h"
#include "support/extprog.h"
#include "support/openlayer.h"
#include "support/testchild.h"

// The statement loop's poll: clears the flag and unwinds.
void intrpoll(FILE*) {
  if (!intrflag) return;
  intrflag = 0;
  throw sqlintr{};
}

namespace {
using testchild::slurp;
using testchild::spit;

// Names and contents of the plain files of a directory.
std::map<std::string, std::string> files(const std::string& dir) {
  std::map<std::string, std::string> m;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") m[n] = slurp(dir + "/" + n);
    }
    closedir(d);
  }
  return m;
}

int openfds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

struct outcome {
  int status;
  std::string err;
  std::map<std::string, std::string> left;  // the files of the run's directory
};

class Sortrun : public testchild::scratch {
 protected:
  void SetUp() override {
    scratch::SetUp();
    setenv("KALDOTMP", path("t").c_str());
    ASSERT_EQ(mkdir(path("t").c_str(), 0700), 0);
    ASSERT_TRUE(besideself("ksort")) << "this build's ksort must sit beside the test";
  }
  // Runs line in a fresh directory sub holding `input` as file f, through
  // fn; what descriptor 2 received is captured.
  outcome run(const std::string& sub, const std::string& line, const std::string& input,
              int (*fn)(const std::string&)) {
    std::string d = path(sub);
    mkdir(d.c_str(), 0700);
    spit(d + "/f", input);
    EXPECT_EQ(chdir(d.c_str()), 0);
    std::string errfile = path(sub + ".err");
    std::fflush(stderr);
    int saved = dup(2);
    int fd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    outcome o;
    o.status = fn(line);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    o.err = slurp(errfile);
    o.left = files(d);
    return o;
  }
  static int child(const std::string& line) {
    std::string l = line;
    return runcmd(l.data());
  }
  static int inproc(const std::string& line) { return sortinproc(line.c_str()); }
};

// A grouping query whose intermediate file, open for writing, holds two
// rows out of order.
struct sortquery {
  fieldref f{};
  flist gl{&f, &f};
  query q{};
  std::string name;
  explicit sortquery(std::string n) : name(std::move(n)) {
    FILE* w = opnstr(name.c_str(), "w", 0);
    if (w != nullptr) std::fputs("b\t1\na\t2\n", w);
    q.q_group = &gl;
    q.q_intname = name.data();
    q.q_intfp = w;
  }
  sortquery(const sortquery&) = delete;
  sortquery& operator=(const sortquery&) = delete;
};

std::string numbered(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "r" + std::to_string(i % 97) + "\t" + std::to_string((i * 7919) % 1000) + "\n";
  return s;
}

TEST_F(Sortrun, InProcessAsTheProgram) {
  struct sortcase {
    const char* what;
    std::string line;
    std::string input;
  } cases[] = {
      {"numeric descending on field 2", "ksort -t\\011 +2rn -3 -o f f",
       "a\tx\t10\n"
       "b\tx\t-2.5\n"
       "c\tx\t10\n"
       "d\tx\t   7\n"},
      {"text key, numeric reverse breaking ties", "ksort -t\\011 +0 -1 +1rn -2 -o f f",
       "Oslo  \t 3\nBergen\t 9\nOslo  \t12\nBergen\t-1\n"},
      {"unique whole lines", "ksort -ut\\011 -o f f", "b\t1\na\t2\nb\t1\n\nb\t1\n"},
      {"unique on a key", "ksort -u -t\\011 +1 -2 -o f f", "x\tk\t1\ny\tk\t2\nz\tj\t3\n"},
      {"blank-separated fields, global reverse", "ksort -r +1 -o f f", "1 b\n2  a\n3 c\n"},
      {"empty input", "ksort -t\\011 +0 -1 -o f f", ""},
      {"last line without a line end", "ksort -t\\011 +0 -1 -o f f", "b\na\nc"},
      {"runs merged in levels within a small budget", "ksort -S 16k -t\\011 +1n -2 +0 -1 -o f f",
       numbered(6000)},
      {"output beside the input", "ksort -t\\011 +0 -1 -o g f", "b\na\n"},
      {"a bad key", "ksort -t\\011 +2q -o f f", "b\na\n"},
      {"a bad separator", "ksort -t ab +0 -1 -o f f", "b\na\n"},
      {"a key end without its start", "ksort -1 -o f f", "b\na\n"},
      {"a missing input", "ksort -t\\011 +0 -1 -o f nosuch", "b\na\n"},
  };
  int fds = openfds();
  struct sigaction term0, hup0;
  sigaction(SIGTERM, nullptr, &term0);
  sigaction(SIGHUP, nullptr, &hup0);
  int n = 0;
  for (const sortcase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = std::to_string(n++);
    outcome p = run("p" + id, c.line, c.input, child);
    outcome i = run("i" + id, c.line, c.input, inproc);
    EXPECT_EQ(i.status, p.status);
    EXPECT_EQ(i.err, p.err);
    EXPECT_EQ(i.left, p.left);
    EXPECT_EQ(files(path("t")).size(), 0u) << "a work file of ksort was left";
  }
  // Nothing kept: descriptors closed, signal handling as it was.
  EXPECT_EQ(openfds(), fds);
  struct sigaction term1, hup1;
  sigaction(SIGTERM, nullptr, &term1);
  sigaction(SIGHUP, nullptr, &hup1);
  EXPECT_EQ(term1.sa_handler, term0.sa_handler);
  EXPECT_EQ(hup1.sa_handler, hup0.sa_handler);
}

// The outcomes that the table above compares, pinned for one good and one
// bad line, so that both ways failing alike cannot pass unnoticed.
TEST_F(Sortrun, SortsAndReportsAsKsort) {
  outcome good = run("g", "ksort -t\\011 +1rn -2 -o f f", "a\t1\nb\t3\nc\t2\n", inproc);
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.err, "");
  EXPECT_EQ(good.left.at("f"), "b\t3\nc\t2\na\t1\n");
  outcome bad = run("b", "ksort +2q -o f f", "a\n", inproc);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("ksort: bad key +2q\nusage: ksort", 0), 0u) << bad.err;
  EXPECT_EQ(bad.left.at("f"), "a\n");
}

// A file-size limit the sort's output meets fails the sort, reported by
// ksort, and leaves the program running with SIGXFSZ as it found it.
TEST_F(Sortrun, FileSizeLimitFailsTheSortOnly) {
  outcome o = run("z", "ksort -t\\011 +1n -2 -o f f", numbered(3000), [](const std::string& l) {
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit low = old;
    low.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &low);
    int rc = sortinproc(l.c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    return rc;
  });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err.rfind("ksort: ", 0), 0u) << o.err;
  EXPECT_EQ(o.left.at("f"), numbered(3000));
  struct sigaction now;
  ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Lines that are not for the built-in sort are left to runcmd untouched.
TEST_F(Sortrun, OtherLinesGoToTheProgram) {
  const char* lines[] = {
      "ksort -t\\011 +0 -1 f",  // standard output
      "ksort -o f -",           // standard input
      "sort -o f f",            // another program
      "  ",                     // no program at all
  };
  for (const char* l : lines) {
    SCOPED_TRACE(l);
    outcome o = run("o", l, "b\na\n", inproc);
    EXPECT_EQ(o.status, SORTNOTHERE);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.left.at("f"), "b\na\n");
  }
  // A ksort found first on PATH is not this build's: it runs as a program.
  std::string bin = path("bin");
  mkdir(bin.c_str(), 0700);
  spit(bin + "/ksort", "#!/bin/sh\necho other > ran\n");
  chmod((bin + "/ksort").c_str(), 0755);
  const char* old = getenv("PATH");
  setenv("PATH", (bin + ":" + (old ? old : "/usr/bin:/bin")).c_str());
  EXPECT_FALSE(besideself("ksort"));
  outcome o = run("q", "ksort -t\\011 +0 -1 -o f f", "b\na\n",
                  [](const std::string& l) { std::string c = l; return sortrun(c.data()); });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.left.at("ran"), "other\n");
  EXPECT_EQ(o.left.at("f"), "b\na\n");
}

// Ctrl-C: the sort gives up at once, leaves the file as it was and no
// work file, and keeps the flag for the poll; sortint then unwinds.
TEST_F(Sortrun, CtrlCStopsTheSort) {
  intrflag = 1;
  outcome o = run("c", "ksort -t\\011 +0 -1 -o f f", numbered(3000), inproc);
  EXPECT_EQ(o.status, 130);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.left.size(), 1u);
  EXPECT_EQ(o.left.at("f"), numbered(3000));
  EXPECT_EQ(files(path("t")).size(), 0u);
  EXPECT_EQ(intrflag, 1);

  sortquery s(path("c/f"));
  ASSERT_NE(s.q.q_intfp, nullptr);
  EXPECT_THROW(sortint(&s.q), sqlintr);
  EXPECT_EQ(s.q.q_intfp, nullptr);
  EXPECT_EQ(intrflag, 0);
  EXPECT_EQ(slurp(s.name), "b\t1\na\t2\n");
  intrflag = 0;
}

// Below a running record selection nothing unwinds: sortint leaves the
// stopped sort's file as it is, reopens it and keeps the flag, so that the
// selection stops and its caller unwinds the statement (sortuniq does the
// same: the end-to-end interrupt tests run it).
TEST_F(Sortrun, CtrlCBelowARecordSelectionIsLeftToIt) {
  mkdir(path("s").c_str(), 0700);
  sortquery s(path("s/f"));
  ASSERT_NE(s.q.q_intfp, nullptr);
  intrflag = 1;
  inusel = 1;
  EXPECT_NO_THROW(sortint(&s.q));
  inusel = 0;
  EXPECT_EQ(intrflag, 1);
  ASSERT_NE(s.q.q_intfp, nullptr);
  clsstr(s.q.q_intfp);
  EXPECT_EQ(slurp(s.name), "b\t1\na\t2\n");
  EXPECT_EQ(files(path("t")).size(), 0u);
  intrflag = 0;
}

}  // namespace
