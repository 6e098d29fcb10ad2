// The temporary query files and their rotation after every statement.
#include "loop/qfile.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "include/loopstate.h"
#include "language/parse.h"
#include "loop/commands.h"
#include "support/errlog.h"
#include "support/openlayer.h"

int qfscrub = 0;

namespace {
FILE* prevfp = nullptr;  // our stream on prevqf, or null (invariant 2)
bool prevtext = false;   // the file on prevfp may hold text

void closestream(FILE* fp) {
  if (clsstr(fp) < 0) fclose(fp);
}

// Empties the file on fp in place; false when it cannot be.
bool truncate(FILE* fp) {
  rewind(fp);
  return ftruncate(fileno(fp), 0) == 0;
}
}  // namespace

void qfclose() {
  if (!qfp) return;
  closestream(qfp);
  qfp = nullptr;
  qfwritten = 0;
}

void qfopen() {
  std::string name;
  qfwritten = 0;
  int fd = tmpcreate(name, 0);
  if (fd < 0) {
    qfname.clear();
    qfp = nullptr;
    return;
  }
  clsfil(fd);
  qfname = name;
  qfp = opnstr(qfname.c_str(), "w+", 0);  // read back by qfunlock
}

void qfdrop() {
  if (!prevfp) return;
  closestream(prevfp);
  prevfp = nullptr;
  prevtext = false;
}

void qfempty() {
  if (qfp) {
    if (!qfwritten || truncate(qfp)) {
      qfwritten = 0;
      return;
    }
    qfclose();
  }
  if (!qfname.empty()) rmfil(qfname.c_str());
  qfopen();
}

// Whether the text copied so far is an unlock statement: its first word,
// after blank space, is "unlock" followed by a character that cannot
// continue a name.
static bool qfunlock() {
  static constexpr char word[] = "unlock";
  constexpr int wlen = sizeof word - 1;
  constexpr int peek = 512;  // enough for any leading blank space typed
  if (!qfp || !qfwritten || fflush(qfp) != 0) return false;
  char buf[peek];
  ssize_t n = pread(fileno(qfp), buf, sizeof buf, 0);
  int i = 0;
  while (i < n && (buf[i] == ' ' || buf[i] == '\t' || buf[i] == '\n')) i++;
  if (n - i < wlen || std::memcmp(buf + i, word, wlen) != 0) return false;
  if (n - i == wlen) return true;
  char c = buf[i + wlen];
  return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_');
}

// The statement's file becomes the previous one; the file that held the
// previous statement, emptied, takes the next (or, when it cannot serve,
// it is removed and a new one made).
static void qfkeep() {
  FILE* again = prevfp;
  if (again && prevtext && !truncate(again)) {
    closestream(again);
    again = nullptr;
  }
  if (!again && !prevqf.empty()) rmfil(prevqf.c_str());
  if (qfp && qfwritten) fflush(qfp);  // the text on disk for restart and edit
  prevfp = qfp;
  prevtext = qfwritten != 0;
  qfp = nullptr;
  if (again) {
    prevqf.swap(qfname);
    qfp = again;
    qfwritten = 0;
  } else {
    prevqf = std::move(qfname);
    qfopen();
  }
}

void qfrotate(int r) {
  if (qfunlock()) qfscrub = 1;
  if ((r == -1 || r >= 0) && !inscript && !qfscrub) {
    qfkeep();
  } else {
    // A command may have run a shell, which can remove or replace the
    // previous file by its name: it is kept no longer.
    if (r == -2) qfdrop();
    qfempty();
  }
  qfscrub = 0;
}

void qfinterrupt() {
  qfdrop();
  if (qfunlock()) qfscrub = 1;
  qfclose();
  if (qfscrub) {
    if (!qfname.empty()) rmfil(qfname.c_str());
  } else {
    // restart reads the file about to be replaced: its script ends here.
    if (savedin && !prevqf.empty() && startname == prevqf) scriptend();
    if (!prevqf.empty()) rmfil(prevqf.c_str());
    prevqf = qfname;
  }
  qfscrub = 0;
  qfname.clear();
  ttyin = isatty(0);
  if (ttyin) qfopen();
}

void qfremove() {
  qfdrop();
  qfclose();
  if (!qfname.empty()) rmfil(qfname.c_str());
  if (!prevqf.empty()) rmfil(prevqf.c_str());
}
