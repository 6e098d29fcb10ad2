// Search lists: "$NAME" references expanded from the environment, entries
// split by ':', an empty entry the current directory; the opening of a
// file along a list; the database name from DBNAME.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "support/openlayer.h"

namespace {
// One walk over a search list.  Candidates are built without a size
// limit, so variable names and values of any length work.
struct walker {
  std::string list;
  size_t pos = 0;
  bool done = true;
  std::string buf;

  void start(const char* l) {
    list = l;
    pos = 0;
    done = false;
  }

  const char* next(const char* name) {
    if (done) return nullptr;
    buf.clear();
    bool unusable = false;
    size_t i = pos;
    while (i < list.size() && list[i] != ':') {
      if (list[i] != '$') {
        buf += list[i++];
        continue;
      }
      size_t j = i + 1;
      while (j < list.size() && list[j] != ':' && list[j] != '/') ++j;
      std::string var = list.substr(i + 1, j - i - 1);
      const char* v = var.empty() ? nullptr : std::getenv(var.c_str());
      if (v)
        buf += v;
      else
        unusable = true;
      i = j;
    }
    if (i < list.size())
      pos = i + 1;
    else
      done = true;
    if (unusable) {
      buf.clear();
      return buf.c_str();
    }
    if (!buf.empty() && buf.back() != '/') buf += '/';
    buf += name;
    return buf.c_str();
  }
};

walker shared;  // the walk of pathexp; the openers below keep their own

// Tries open on each non-empty candidate; ok tells success apart.
template <typename T, typename Open, typename Ok>
T alonglist(const char* list, const char* name, T fail, Open open, Ok ok) {
  walker w;
  w.start(list);
  T r = fail;
  int err = ENOENT;
  for (const char* c = w.next(name); c; c = w.next(name)) {
    if (!*c) continue;
    r = open(c);
    if (ok(r)) return r;
    err = errno;
  }
  errno = err;
  return fail;
}
}  // namespace

const char* pathexp(const char* list, const char* name) {
  if (list) shared.start(list);
  return shared.next(name);
}

int pthopn(const char* list, const char* name, int oflag, int xflag) {
  return alonglist<int>(
      list, name, -1, [&](const char* p) { return opnfil(p, oflag, xflag, 0666); },
      [](int fd) { return fd >= 0; });
}

FILE* pthfopen(const char* list, const char* name, const char* mode, int xflag) {
  return alonglist<FILE*>(
      list, name, nullptr, [&](const char* p) { return opnstr(p, mode, xflag); },
      [](FILE* fp) { return fp != nullptr; });
}

int pthcreat(const char* list, const char* name, int unused, int xflag) {
  return alonglist<int>(
      list, name, -1, [&](const char* p) { return crtfil(p, unused, xflag); },
      [](int fd) { return fd >= 0; });
}

int dbname(char name[DBNAMESIZ]) {
  const char* v = std::getenv("DBNAME");
  if (!v || !*v) return 0;
  size_t n = std::strlen(v);
  if (n > DBNAMESIZ - 1) return -1;
  std::memcpy(name, v, n + 1);
  return std::strchr(v, '/') ? -1 : 0;
}
