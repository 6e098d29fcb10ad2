// Running the sort command lines of sortint and sortuniq: this system's
// ksort inside the program (no process to start for each sort), any other
// sort program through runcmd.
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "exec/group.h"
#include "include/loopstate.h"
#include "support/extprog.h"
#include "tools/ksort/ksort.h"

static_assert(std::is_same_v<std::sig_atomic_t, int>, "ksort reads the interrupt flag as sig_atomic_t");

int sortinproc(const char* line) {
  // The words as runcmd splits them: blanks and tabs.
  std::string copy = line;
  std::vector<char*> words;
  for (char* p = copy.data();;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    words.push_back(p);
    while (*p && *p != ' ' && *p != '\t') ++p;
    if (!*p) break;
    *p++ = '\0';
  }
  if (words.empty() || std::strcmp(words[0], "ksort") != 0 || !besideself("ksort")) return SORTNOTHERE;
  words.push_back(nullptr);
  // What a child's start would flush first, so that the streams' texts
  // and ksort's messages come in the same order.
  std::fflush(nullptr);
  int r = ksinproc(static_cast<int>(words.size() - 1), words.data(), &intrflag);
  return r == KS_NOTHERE ? SORTNOTHERE : r;
}

int sortrun(char* line) {
  int r = sortinproc(line);
  return r != SORTNOTHERE ? r : runcmd(line);
}
