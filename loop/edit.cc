// edit: the previous statement's text is edited in place, or saved under a
// name given by the user and that copy is edited.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "include/loopstate.h"
#include "loop/commands.h"
#include "loop/intr.h"
#include "loop/qfile.h"
#include "support/extprog.h"
#include "support/openlayer.h"

constexpr int ANSWERMAX = 63;   // characters of the answer read
constexpr int COPYBLOCK = 512;  // bytes per block of the saved copy

// The editor: EDIT, else VISUAL, else EDITOR, else vi.
static const char* editor() {
  for (const char* v : {"EDIT", "VISUAL", "EDITOR"}) {
    const char* e = getenv(v);
    if (e && *e) return e;
  }
  return "vi";
}

// The answer's first word; a word without a letter counts as none.
static std::string answerword(const char* line) {
  const char* p = line;
  while (*p == ' ' || *p == '\t') p++;
  const char* e = p;
  while (*e && *e != ' ' && *e != '\t' && *e != '\n') e++;
  std::string w(p, e);
  for (char c : w)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return w;
  return "";
}

// Copies file `from` into a new file `to`; 0 or -1.
static int copyfile(const char* from, const char* to) {
  int in = opnfil(from, 0, 0, 0);
  if (in < 0) return -1;
  int out = crtfil(to, 0, 0);
  if (out < 0) {
    clsfil(in);
    return -1;
  }
  char buf[COPYBLOCK];
  int rc = 0;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0) rc = -1;
    if (n <= 0) break;
    if (write(out, buf, n) != n) {
      rc = -1;
      break;
    }
  }
  clsfil(in);
  clsfil(out);
  return rc;
}

int editquery() {
  fputs("Enter a file name to save your query,\n", stdout);
  fputs("or press return to use the SQL temporary query file: ", stdout);
  fflush(stdout);
  char line[ANSWERMAX + 1] = "";
  if (!fgets(line, sizeof line, infp)) {
    intrpoll(infp);  // Ctrl-C at the question abandons the command
    clearerr(infp);
  }
  std::string word = answerword(line);
  qfdrop();  // the editor may replace the previous file by its name

  if (prevqf.empty() || access(prevqf.c_str(), R_OK | W_OK) != 0) {
    std::string name;
    int fd = tmpcreate(name, 0);
    if (fd >= 0) {
      clsfil(fd);
      prevqf = name;
    }
  }
  std::string cmd = editor();
  cmd += ' ';
  if (!word.empty()) {
    copyfile(prevqf.c_str(), word.c_str());
    cmd += word;
  } else {
    cmd += prevqf;
  }
  struct sigaction old;
  intrquiet(&old);
  std::string buf = cmd;  // runcmd splits its line in place
  runcmd(buf.data());
  intrback(&old);

  ttyin = isatty(0);
  if (ttyin) qfempty();
  return 0;
}
