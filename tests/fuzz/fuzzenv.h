// Shared by the fuzz targets: a scratch database directory named by DBPATH,
// and an exit operation that unwinds back to the target instead of ending
// the process, so that a file refused with a fatal report is one more
// input handled.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "support/errlog.h"

namespace fuzzenv {

struct fuzzexit {
  int status;
};

[[noreturn]] inline void throwexit(int status) { throw fuzzexit{status}; }

// Make the scratch directory (once), point DBPATH at it and install the
// unwinding exit operation; returns the directory.
inline const std::string& scratch() {
  static std::string dir;
  if (!dir.empty()) return dir;
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(base) + "/kaldo-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  dir = tmpl;
  setenv("DBPATH", dir.c_str(), 1);
  unsetenv("DBNAME");
  setexit(throwexit);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  return dir;
}

// Replace file name of the scratch directory by bytes.
inline void putfile(const char* name, const void* bytes, size_t n) {
  std::string path = scratch() + "/" + name;
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) std::abort();
  if (n != 0 && std::fwrite(bytes, 1, n, fp) != n) std::abort();
  if (std::fclose(fp) != 0) std::abort();
}

}  // namespace fuzzenv
