// kaldo, the administration tool: a dispatcher over its subcommands.
#include "tools/kaldo/kaldo.h"

#include <cstdio>
#include <cstring>

namespace {
struct subcmd {
  const char* name;
  int (*run)(int argc, char** argv);
};
constexpr subcmd subcmds[] = {
    {"create", kaldo_create},
};
}  // namespace

int kaldo_usage() {
  std::fprintf(stderr, "usage: kaldo create SCHEMA [--force]\n");
  return KX_USAGE;
}

int main(int argc, char** argv) {
  if (argc < 2) return kaldo_usage();
  for (const subcmd& c : subcmds)
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  return kaldo_usage();
}
