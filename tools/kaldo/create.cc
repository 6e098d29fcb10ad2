// kaldo create SCHEMA [--force]: a new, empty database in $DBPATH (the
// current directory when unset) named file.db or $DBNAME.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/kaldo/kaldo.h"
#include "tools/kaldo/mkdb.h"

int kaldo_create(int argc, char** argv) {
  const char* schema = nullptr;
  bool force = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--force") == 0 && !force) {
      force = true;
    } else if (argv[i][0] != '-' && schema == nullptr) {
      schema = argv[i];
    } else {
      return kaldo_usage();
    }
  }
  if (schema == nullptr) return kaldo_usage();
  mkdbopt opt;
  std::string msg;
  if (!mkdbenv(opt, msg)) {
    std::fprintf(stderr, "kaldo: %s\n", msg.c_str());
    return KX_FAIL;
  }
  opt.force = force;
  if (mkdb(schema, opt, msg) != MK_OK) {
    std::fprintf(stderr, "kaldo: %s\n", msg.c_str());
    return KX_FAIL;
  }
  return KX_OK;
}
