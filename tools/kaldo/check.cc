// kaldo check: finds the database along $DBPATH as every program does,
// runs every family of checks and prints one line per problem, or
// "kaldo check: no problems found".  Exit status 0 when clean, 1 otherwise.
#include <fcntl.h>

#include <cstdio>

#include "support/fileio.h"
#include "support/journal.h"
#include "support/openlayer.h"
#include "tools/kaldo/check.h"
#include "tools/kaldo/kaldo.h"

namespace {
std::string dirof(const std::string& path) {
  size_t s = path.rfind('/');
  return s == std::string::npos ? std::string() : path.substr(0, s == 0 ? 1 : s);
}
}  // namespace

int ckdb(const std::string& path, ckstate& st) {
  int fd = fio_open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    st.problem("cannot open " + path);
    return -1;
  }
  struct closer {
    int fd;
    ~closer() { fio_close(fd); }
  } close{fd};
  st.dir = dirof(path);
  st.filesize = fio_size(fd);
  std::string msg;
  if (bc_init(st.t.bc, fd, BCDEFBLOCKS) != 0 || dictload(st.t.bc, st.t.d, msg) != 0) {
    st.problem("dictionary: " + (msg.empty() ? "cannot read " + path : msg));
    return -1;
  }
  ckdict(st);
  ckrecs(st);
  ckhash(st);
  ckchains(st);
  ckindexes(st);
  return 0;
}

int kaldo_check(int argc, char**) {
  if (argc != 0) return kaldo_usage();
  char name[DBNAMESIZ];
  std::string path = kaldo_dbfile(name);
  if (path.empty()) return KX_FAIL;
  // Files under a journal hold a change cut short: they are what recovery
  // rolls back, not what the database is, so they are not checked.
  if (jpresent(path.c_str())) {
    std::printf("journal %s is present: a change was cut short (kaldo recover rolls it back)\n",
                jname(path).c_str());
    return KX_FAIL;
  }
  ckstate st;
  ckdb(path, st);
  for (const std::string& p : st.probs) std::printf("%s\n", p.c_str());
  if (st.probs.empty()) std::printf("kaldo check: no problems found\n");
  return st.probs.empty() ? KX_OK : KX_FAIL;
}
