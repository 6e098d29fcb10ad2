// The temporary query files and their rotation after every statement.
#include "loop/qfile.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "include/loopstate.h"
#include "loop/commands.h"
#include "support/errlog.h"
#include "support/openlayer.h"

int qfscrub = 0;

void qfclose() {
  if (!qfp) return;
  if (clsstr(qfp) < 0) fclose(qfp);
  qfp = nullptr;
}

void qfopen() {
  std::string name;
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

void qfempty() {
  if (qfp) {
    rewind(qfp);
    if (ftruncate(fileno(qfp), 0) == 0) return;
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
  if (!qfp || fflush(qfp) != 0) return false;
  char buf[peek];
  ssize_t n = pread(fileno(qfp), buf, sizeof buf, 0);
  int i = 0;
  while (i < n && (buf[i] == ' ' || buf[i] == '\t' || buf[i] == '\n')) i++;
  if (n - i < wlen || std::memcmp(buf + i, word, wlen) != 0) return false;
  if (n - i == wlen) return true;
  char c = buf[i + wlen];
  return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_');
}

void qfrotate(int r) {
  if (qfunlock()) qfscrub = 1;
  if ((r == -1 || r >= 0) && !inscript && !qfscrub) {
    qfclose();
    if (!prevqf.empty()) rmfil(prevqf.c_str());
    prevqf = qfname;
    qfopen();
  } else {
    qfempty();
  }
  qfscrub = 0;
}

void qfinterrupt() {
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
  qfclose();
  if (!qfname.empty()) rmfil(qfname.c_str());
  if (!prevqf.empty()) rmfil(prevqf.c_str());
}
