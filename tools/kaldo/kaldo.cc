// kaldo, the administration tool: a dispatcher over its subcommands.
#include "tools/kaldo/kaldo.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "support/fileio.h"
#include "support/openlayer.h"

// Subcommands whose files join the program through their own CMake lists;
// one that is not built is not offered.
int kaldo_check(int argc, char** argv) __attribute__((weak));
int kaldo_passwd(int argc, char** argv) __attribute__((weak));
int kaldo_log(int argc, char** argv) __attribute__((weak));
int kaldo_conf(int argc, char** argv) __attribute__((weak));
int kaldo_export(int argc, char** argv) __attribute__((weak));
int kaldo_recover(int argc, char** argv) __attribute__((weak));

namespace {
struct subcmd {
  const char* name;
  // Null when the command is not linked in, because a weak function without a definition has
  // address 0; main must test this before it calls.
  int (*run)(int argc, char** argv);
};
constexpr subcmd subcmds[] = {
    {"create", kaldo_create},
    {"check", kaldo_check},
    {"passwd", kaldo_passwd},
    {"log", kaldo_log},
    {"conf", kaldo_conf},
    {"export", kaldo_export},
    {"recover", kaldo_recover},
};
}  // namespace

int kaldo_usage() {
  // Each %s gets a command's text or an empty string by the same address test that main makes, so
  // the line offers just what can run.
  std::fprintf(stderr, "usage: kaldo create SCHEMA [--force]%s%s%s%s%s%s\n",
               kaldo_check ? " | check" : "",
               kaldo_passwd ? " | passwd RECORD.FIELD [--read] [--write] [--read-group KEY] [--write-group KEY] [--clear]" : "",
               kaldo_log ? " | log [[--pipe] LOGFILE]" : "",
               kaldo_conf ? " | conf [OPTION...]" : "",
               kaldo_export ? " | export [--format sqlite|postgres|csv] [--out PATH] [RECORD...]" : "",
               kaldo_recover ? " | recover" : "");
  return KX_USAGE;
}

int main(int argc, char** argv) {
  if (argc < 2) return kaldo_usage();
  // A command that is not linked in is passed over and ends in the usage line. For "kaldo log x"
  // the handler sees argc 1 and argv[0] "x".
  for (const subcmd& c : subcmds)
    if (c.run && std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  return kaldo_usage();
}

std::string kaldo_dbfile(char name[DBNAMESIZ]) {
  std::strcpy(name, "file.db");
  if (dbname(name) != 0) {
    std::fprintf(stderr, "kaldo: invalid DBNAME\n");
    return "";
  }
  std::string path;
  // The first pathexp call starts the walk and the null calls continue it. The first file that
  // opens for reading ends it; the descriptor serves only as that test and is closed again.
  for (const char* c = pathexp("$DBPATH:", name); c != nullptr && path.empty();
       c = pathexp(nullptr, name)) {
    if (*c == '\0') continue;
    int fd = fio_open(c, O_RDONLY, 0);
    if (fd >= 0) {
      path = c;
      fio_close(fd);
    }
  }
  if (path.empty()) std::fprintf(stderr, "kaldo: cannot open database %s\n", name);
  return path;
}
