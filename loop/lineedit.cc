// The line editor of SQL (loop/lineedit.h): libedit set up on the terminal,
// the line handed to the scanner a character at a time, the grouping of
// lines into history entries, and the history file.
//
// Invariants:
//  1. `line` holds the last line the editor returned and `at` the next
//     character to hand out; a new line is read only when it is used up
//     (legetc, refill).
//  2. `entry` holds the lines typed since the current statement began; it
//     is recorded (commit) when the next line is found to begin another
//     statement, at the end of input and at exit, and forgotten (forget)
//     after Ctrl-C and when it holds the unlock keyword.
//  3. A line begins another statement when no character of the statement
//     being read has reached the query file yet (the statement loop empties
//     or replaces it after every statement and after Ctrl-C), when input
//     came from elsewhere since the last line (a script), or when nothing
//     but blank space has been typed.
#include "loop/lineedit.h"

#include <cstdio>

#ifdef KALDO_LIBEDIT

#include <dlfcn.h>
#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "include/loopstate.h"

namespace {

constexpr int HISTMAX = 500;                    // entries kept: months of typing, a small file
constexpr char HISTNAME[] = "/.kaldo_history";  // in the home directory

enum { UNKNOWN, ON, OFF } state = UNKNOWN;
EditLine* el;
History* hist;
std::string histfile;  // empty: history of this run only
bool histsave;         // histfile may be written

std::string line;  // the line being handed out (invariant 1)
size_t at;
bool lastfromle;  // the last character read came from the editor

std::string entry;  // the statement being typed (invariant 2)
bool secret;        // it holds the unlock keyword
bool other;         // input came from elsewhere since the last line

// The library, loaded when the editor is first wanted: a run that reads
// no terminal neither loads it nor pays for loading it at start-up.
#ifndef KALDO_LIBEDIT_FILE
#define KALDO_LIBEDIT_FILE "libedit.so"
#endif
constexpr const char* EDLIBNAMES[] = {"libedit.so.2", KALDO_LIBEDIT_FILE};

struct edlib {
  decltype(&::el_init) init;
  decltype(&::el_end) end;
  decltype(&::el_set) set;
  decltype(&::el_source) source;
  decltype(&::el_gets) gets;
  decltype(&::el_reset) reset;
  decltype(&::history_init) hinit;
  decltype(&::history) history;
} ed;

template <typename F>
bool edsym(void* lib, F& fn /*out*/, const char* name) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

bool edload() {
  void* lib = nullptr;
  for (const char* name : EDLIBNAMES)
    if ((lib = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
  if (lib == nullptr) return false;
  if (edsym(lib, ed.init, "el_init") && edsym(lib, ed.end, "el_end") && edsym(lib, ed.set, "el_set") &&
      edsym(lib, ed.source, "el_source") && edsym(lib, ed.gets, "el_gets") &&
      edsym(lib, ed.reset, "el_reset") && edsym(lib, ed.hinit, "history_init") &&
      edsym(lib, ed.history, "history"))
    return true;
  dlclose(lib);
  return false;
}

char promptbuf[] = "sql> ";
char* prompt(EditLine*) { return promptbuf; }

// Waits until the terminal has a byte to read: 1, 0 when Ctrl-C came first,
// 2 when another signal did (the editor's own handlers have then set the
// terminal back after a stop, or taken a new window size).  The flag is
// tested with SIGINT blocked and the wait unblocks it, so that a Ctrl-C
// just before the wait cannot be slept through.
int waitkey() {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, &old);
  bool ready = false;
  if (!intrflag) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    ready = ppoll(&p, 1, nullptr, &old) >= 0 || errno != EINTR;
  }
  // A Ctrl-C that the editor's handler passed on arrives here.
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return intrflag ? 0 : ready ? 1 : 2;
}

// The editor's reader: 1 and a character, 0 at the end of input, -1 after
// Ctrl-C or a read error.  Bytes are decoded in the locale; a byte that
// begins no character is dropped.
int readkey(EditLine* e, wchar_t* wc) {
  mbstate_t st{};
  for (;;) {
    int w = waitkey();
    if (w == 0) return -1;
    if (w == 2) {
      ed.set(e, EL_REFRESH);  // the line drawn again, after a stop say
      continue;
    }
    char b;
    ssize_t n = read(STDIN_FILENO, &b, 1);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    wchar_t c;
    size_t k = std::mbrtowc(&c, &b, 1, &st);
    if (k == static_cast<size_t>(-2)) continue;  // more bytes to come
    if (k == static_cast<size_t>(-1)) {
      st = mbstate_t{};
      continue;
    }
    *wc = k == 0 ? L'\0' : c;
    return 1;
  }
}

// The unlock statement's text: its first word is "unlock".
bool isunlock(const std::string& text) {
  static constexpr char word[] = "unlock";
  constexpr size_t wlen = sizeof word - 1;
  if (text.compare(0, wlen, word) != 0) return false;
  if (text.size() == wlen) return true;
  char c = text[wlen];
  return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
}

// Writes the whole history to a new file beside the history file, readable
// by its owner only, which then takes the history file's place: a run that
// stops half way, or another run saving at the same time, never leaves a
// damaged file.  A failure gives the file up for this run.
void save() {
  if (!histsave) return;
  std::string tmp = histfile + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  FILE* fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!fp) {
    if (fd >= 0) {
      close(fd);
      unlink(tmp.c_str());
    }
    histsave = false;
    return;
  }
  HistEvent ev;
  bool ok = ed.history(hist, &ev, H_SAVE_FP, fp) >= 0;
  ok = fclose(fp) == 0 && ok;
  if (!ok || rename(tmp.c_str(), histfile.c_str()) != 0) {
    unlink(tmp.c_str());
    histsave = false;
  }
}

void forget() {
  entry.clear();
  secret = false;
}

// Records the entry typed so far (invariant 2), without the blank space
// around it.
void commit() {
  size_t b = entry.find_first_not_of(" \t\n");
  size_t e = entry.find_last_not_of(" \t\n");
  if (b != std::string::npos && !secret) {
    std::string text = entry.substr(b, e - b + 1);
    if (!isunlock(text)) {
      HistEvent ev;
      ed.history(hist, &ev, H_ENTER, text.c_str());
      save();
    }
  }
  forget();
}

void atend() {
  if (state == ON) commit();
}

// The history file: $KALDOHIST, else in the home directory ($HOME; none
// when it is not set, as in a run from a clean environment).
std::string histpath() {
  if (const char* h = getenv("KALDOHIST")) return h;
  const char* home = getenv("HOME");
  if (!home || !*home) return "";
  return std::string(home) + HISTNAME;
}

// Loads the history file; a link to it is followed, so that the file it
// names is the one replaced.  A file that is not a regular file of this
// user, or holds no history, is left alone: this run neither reads nor
// writes it.
void loadhist() {
  histfile = histpath();
  histsave = !histfile.empty();
  if (!histsave) return;
  struct stat sb;
  if (lstat(histfile.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode)) {
    char* real = realpath(histfile.c_str(), nullptr);
    if (!real) {
      histsave = false;
      return;
    }
    histfile = real;
    std::free(real);
  }
  if (stat(histfile.c_str(), &sb) != 0) {
    histsave = errno == ENOENT;
    return;
  }
  HistEvent ev;
  if (!S_ISREG(sb.st_mode) || sb.st_uid != geteuid() ||
      (sb.st_size > 0 && ed.history(hist, &ev, H_LOAD, histfile.c_str()) < 0))
    histsave = false;
}

// The character set of the terminal, for the editor to decode and show what
// is typed; the plain C locale is taken as UTF-8.  Only the character type
// category changes: numbers and messages stay as they are.
void setctype() {
  const char* l = std::setlocale(LC_CTYPE, "");
  if (!l || std::strcmp(l, "C") == 0 || std::strcmp(l, "POSIX") == 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

// The editor shows the line on standard output: both must be terminals.
bool setup() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || !edload()) return false;
  setctype();
  el = ed.init("SQL", stdin, stdout, stderr);
  if (!el) return false;
  hist = ed.hinit();
  if (!hist) {
    ed.end(el);
    el = nullptr;
    return false;
  }
  HistEvent ev;
  ed.history(hist, &ev, H_SETSIZE, HISTMAX);
  ed.history(hist, &ev, H_SETUNIQUE, 1);
  ed.set(el, EL_EDITOR, "emacs");
  ed.set(el, EL_SIGNAL, 1);  // the terminal set back around a stop or a kill
  ed.set(el, EL_PROMPT, prompt);
  ed.set(el, EL_HIST, ed.history, hist);
  ed.set(el, EL_GETCFN, readkey);
  ed.source(el, nullptr);  // the user's own settings, ~/.editrc
  loadhist();
  std::atexit(atend);
  return true;
}

// Reads the next line (invariants 1 and 3); its first character, or EOF.
int refill() {
  line.clear();
  at = 0;
  long typed = qfp ? std::ftell(qfp) : 0;
  if (other || typed <= 0 || entry.find_first_not_of(" \t\n") == std::string::npos) commit();
  other = false;
  lastfromle = true;
  if (intrflag) {  // Ctrl-C between two lines of a statement
    forget();
    return EOF;
  }
  std::fputc('\r', stdout);  // the editor draws the prompt over the loop's
  int n = 0;
  const char* s = ed.gets(el, &n);
  if (!s || n <= 0) {
    if (intrflag) {
      forget();
      ed.reset(el);
      // What the terminal itself echoes for Ctrl-C outside the editor.
      termios tm;
      if (tcgetattr(STDIN_FILENO, &tm) == 0 && (tm.c_lflag & ECHO) && (tm.c_lflag & ECHOCTL))
        std::fputs("^C", stdout);
      std::fflush(stdout);
    } else {
      commit();
    }
    return EOF;
  }
  line.assign(s, static_cast<size_t>(n));
  entry += line;
  return static_cast<unsigned char>(line[at++]);
}

}  // namespace

bool leactive() {
  if (state == UNKNOWN) state = setup() ? ON : OFF;
  return state == ON;
}

int legetc() {
  if (!leactive()) return std::getc(stdin);
  lastfromle = true;
  if (at < line.size()) return static_cast<unsigned char>(line[at++]);
  return refill();
}

void leother() {
  other = true;
  lastfromle = false;
}

void lesecret() {
  if (lastfromle) secret = true;
}

#else  // built without libedit: standard input is read as it is

bool leactive() { return false; }
int legetc() { return std::getc(stdin); }
void leother() {}
void lesecret() {}

#endif
