// into NAME after a query: the result goes into a new file of that name
// for the rest of the statement.  An existing file is never opened, so a
// query can never overwrite or truncate one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "include/loopstate.h"
#include "loop/semcmds.h"
#include "support/openlayer.h"

namespace {
constexpr int OUTPERM = 0666;  // a result file as any other the user makes (umask applies)
}  // namespace

int outfile(const char* name) {
  int fd = opnfil(name, O_WRONLY | O_CREAT | O_EXCL, 1, OUTPERM);
  if (fd < 0) {
    if (errno == EEXIST && ::access(name, R_OK | W_OK) == 0)
      std::fprintf(stderr, "The file '%s' already exists.\n", name);
    else
      std::fprintf(stderr, "Can't create '%s'.\n", name);
    return -1;
  }
  FILE* fp = ::fdopen(fd, "w");
  if (fp == nullptr) {
    clsfil(fd);
    ::unlink(name);
    std::fprintf(stderr, "Can't create '%s'.\n", name);
    return -1;
  }
  savedout = outfp;
  outfp = fp;
  return 0;
}
