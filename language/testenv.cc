// Test-only stand-ins for the program around the parser: the loop state,
// sqlwrap, parserr, the commands, the checks and the fatal reports.
#include "language/testenv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "include/dict.h"
#include "include/loopstate.h"
#include "language/checks_stub.h"
#include "language/parse.h"
#include "loop/workarea.h"
#include "support/dates.h"
#include "support/errlog.h"
#include "support/extprog.h"

// Loop state.
int16_t privmask = 15;
// The stream the scanner reads. feed and sqlwrap close the old one before they open another;
// testinit leaves it alone.
FILE* infp;
FILE* savedin;
int inscript, batch, ttyin;
FILE* outfp;
FILE* savedout;
char sepchar = '|';
int32_t pagelines = 24;
int16_t qmode;
std::string qfname, prevqf;
FILE* qfp;
int qfwritten;
int16_t lineno;
int32_t delsel, deldel;
volatile int intrflag;

std::vector<int16_t> rtprot;

std::vector<std::string> calls;
std::vector<std::string> testrts;
int failblk, failins, resumes;

std::string resumetext;

namespace {
// fmemopen reads straight from this buffer, so it must stay unchanged while infp is open on it.
std::string input;        // the text behind infp

void note(const std::string& s) { calls.push_back(s); }
}  // namespace

int sqlwrap() {
  if (resumes > 0) {
    --resumes;
    // The exhausted stream is closed here, so a test that lets sqlwrap resume must not keep using
    // its old infp. The new stream reads directly from resumetext, which has to stay unchanged
    // until that stream is closed.
    if (infp) std::fclose(infp);
    infp = fmemopen(resumetext.data(), resumetext.size(), "r");
    note("sqlwrap");
    return 0;
  }
  throw testeof{};
}
// Throwing keeps the code after a sqlexit call from running, as a real exit would, and lets the
// test see the code.
void sqlexit(int code) { throw testexit{code}; }
void parserr(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  if (inscript) std::fprintf(stderr, "on or about line %d\n", lineno);
}

void sqlerr(const char* notes) { throw testfatal{notes}; }
void* xalloc(size_t size, const char*) {
  // The memory comes back zero-filled.
  void* p = std::calloc(size, 1);
  if (p == nullptr) throw testexit{1};
  return p;
}
int shellcmd(const char* line) {
  note(std::string("shellcmd(") + line + ")");
  return 0;
}

int startfile(const char* name) {
  note(std::string("startfile(") + name + ")");
  return 0;
}
int editquery() {
  note("editquery");
  return 0;
}
void helpcmd(const char* subject) { note(std::string("helpcmd(") + subject + ")"); }
void listrt() { note("listrt"); }
void describe(const char* name) { note(std::string("describe(") + name + ")"); }
int outfile(const char* name) {
  note(std::string("outfile(") + name + ")");
  // The file name "bad" is the way for a test to make this command fail.
  return std::strcmp(name, "bad") == 0 ? -1 : 0;
}
void unlockfld(const char* rt, const char* f, const char* pw, int write) {
  note(std::string("unlockfld(") + rt + "," + f + "," + pw + "," + std::to_string(write) + ")");
}
void intrquiet(struct sigaction* old) {
  // The caller gets a defined, zeroed structure, although no signal handling is changed.
  std::memset(old, 0, sizeof *old);
  note("intrquiet");
}
void intrback(const struct sigaction*) { note("intrback"); }
// Polls are not noted, so recorded call lists do not depend on how often the parser polls.
void intrpoll(FILE*) {}

char* hdline;
int32_t hdlinesize;

int rtresolve(tabent* first, tabent* last, query* block) {
  int r = 0;
  // The range includes last. The loop goes on after an unknown name, so each one is reported in
  // the same run and the answer is -1 if at least one failed. A null first gives 0.
  for (tabent* t = first; t != nullptr && t <= last; ++t) {
    t->t_query = block;
    t->t_rt = -1;
    for (size_t i = 0; i < testrts.size(); ++i)
      if (testrts[i] == t->t_name) t->t_rt = static_cast<int16_t>(i + 1);
    if (t->t_rt == -1) {
      std::fprintf(stderr, "Invalid record type: %s\n", t->t_name);
      r = -1;
    }
  }
  return r;
}
int inscheck() {
  note("inscheck");
  return failins ? -1 : 0;
}
int ordcheck() {
  note("ordcheck");
  return 0;
}
int blkcheck(query*) {
  note("blkcheck");
  return failblk ? -1 : 0;
}
void chkreset() {}

void testinit() {
  inscript = batch = 0;
  pagelines = 24;
  sepchar = '|';
  lineno = 0;
  prevqf = "prevq";
  savedin = nullptr;
  qfp = nullptr;
  failblk = failins = resumes = 0;
  testrts = {"t", "u", "emp", "dept"};
  // Record types count from 1, so the four names need five entries: "t" is 1, "dept" is 4, and
  // entry 0 belongs to no type.
  rtprot.assign(testrts.size() + 1, 0);
  datetp[0] = 'A';
  datetp[1] = 'M';
  static bool sized = false;
  // The work areas are sized once per process; later tests just reset them through qreset below,
  // which therefore has to come after the sizing.
  if (!sized) {
    wrksize();
    sized = true;
  }
  qreset();
  calls.clear();
  sqlscanreset();
}

void feed(const std::string& text) {
  // The old stream reads from input's buffer, so it must be closed before the text is replaced.
  if (infp) std::fclose(infp);
  input = text;
  infp = fmemopen(input.data(), input.size(), "r");
  sqlscanreset();
}

int parse1(const std::string& text, std::string* err) {
  feed(text);
  qreset();
  testing::internal::CaptureStderr();
  int r;
  try {
    r = sqlparse();
  } catch (...) {
    *err = testing::internal::GetCapturedStderr();
    throw;
  }
  *err = testing::internal::GetCapturedStderr();
  return r;
}
