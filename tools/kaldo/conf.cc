// kaldo conf: creates or changes kaldo.conf, the switch and settings of the
// transaction log, in the database directory ($DBPATH, else the current
// directory); without options it shows the settings.  A log file named
// for the file kind is created empty when it does not exist, since the
// program only appends to an existing one.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/le.h"
#include "store/changes.h"
#include "support/fileio.h"
#include "tools/kaldo/kaldo.h"

namespace {
constexpr const char* USAGE =
    "usage: kaldo conf [--on | --off] [--file NAME | --device NAME | --pipe] "
    "[--errdev NAME] [--capacity BLOCKS] [--reset]";
constexpr int32_t DEFCAPACITY = 2048;  // blocks of a new log: 1 MiB

int usage() {
  std::fprintf(stderr, "%s\n", USAGE);
  return KX_USAGE;
}

std::string text(const unsigned char* c, int off, int n) {
  const char* p = reinterpret_cast<const char*>(c + off);
  return std::string(p, strnlen(p, static_cast<size_t>(n)));
}

void show(const unsigned char* c) {
  static const char* const kinds[] = {"file", "device", "pipe"};
  int16_t st = getw16(c + TXC_STATE), kind = getw16(c + TXC_KIND);
  std::printf("state: %s (%d)\n", st == 1 ? "on" : "off", st);
  std::printf("kind: %s (%d)\n", kind >= 0 && kind <= 2 ? kinds[kind] : "unknown", kind);
  std::printf("log: %s\n", text(c, TXC_LOGNAME, TXLOGNAMELEN).c_str());
  std::printf("error device: %s\n", text(c, TXC_ERRDEV, TXERRDEVLEN).c_str());
  std::printf("capacity: %ld blocks\n", static_cast<long>(getl32(c + TXC_CAPACITY)));
  std::printf("written: %ld bytes\n", static_cast<long>(getl32(c + TXC_LOGPOS)));
  static const char* const levels[] = {"100%", "90%", "80%", "50%"};
  std::printf("warned:");
  for (int l = 0; l < TXLEVELS; ++l)
    std::printf(" %s %s", levels[l], getw16(c + TXC_WARNED + 2 * l) ? "yes" : "no");
  std::printf("\n");
}

bool setname(unsigned char* c, int off, int room, const char* v, const char* what) {
  size_t n = std::strlen(v);
  if (n == 0 || n >= static_cast<size_t>(room)) {
    std::fprintf(stderr, "kaldo: the %s name must have 1 to %d characters\n", what, room - 1);
    return false;
  }
  std::memset(c + off, 0, static_cast<size_t>(room));
  std::memcpy(c + off, v, n);
  return true;
}
}  // namespace

int kaldo_conf(int argc, char** argv) {
  const char* dp = std::getenv("DBPATH");
  // The first directory of DBPATH, else the current one.
  std::string dir(dp ? dp : "");
  dir.resize(std::min(dir.size(), dir.find(':')));
  if (dir.empty()) dir.push_back('.');
  std::string path = dir + "/" + TXCONFNAME;

  unsigned char c[TXCONFSIZE] = {};
  putl32(c + TXC_CAPACITY, DEFCAPACITY);
  bool exists = false;
  int fd = fio_open(path.c_str(), O_RDONLY, 0);
  if (fd >= 0) {
    exists = true;
    int64_t got = fio_pread(fd, c, TXCONFSIZE, 0);
    fio_close(fd);
    if (got != TXCONFSIZE) {
      std::fprintf(stderr, "kaldo: %s is not a configuration of %d bytes\n", path.c_str(), TXCONFSIZE);
      return KX_FAIL;
    }
  }
  if (argc == 0) {
    if (!exists) {
      std::fprintf(stderr, "kaldo: no %s\n", path.c_str());
      return KX_FAIL;
    }
    show(c);
    return KX_OK;
  }
  bool newfile = false;
  for (int i = 0; i < argc; ++i) {
    std::string o = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (o == "--on") {
      putw16(c + TXC_STATE, 1);
    } else if (o == "--off") {
      putw16(c + TXC_STATE, 0);
    } else if (o == "--pipe") {
      putw16(c + TXC_KIND, TXK_PIPE);
    } else if ((o == "--file" || o == "--device") && v) {
      if (!setname(c, TXC_LOGNAME, TXLOGNAMELEN, v, "log")) return KX_FAIL;
      putw16(c + TXC_KIND, o == "--file" ? TXK_FILE : TXK_DEVICE);
      newfile = o == "--file";
      ++i;
    } else if (o == "--errdev" && v) {
      if (!setname(c, TXC_ERRDEV, TXERRDEVLEN, v, "error device")) return KX_FAIL;
      ++i;
    } else if (o == "--capacity" && v) {
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      if (*end != '\0' || n < 1 || n > INT32_MAX / 512) return usage();
      putl32(c + TXC_CAPACITY, static_cast<int32_t>(n));
      ++i;
    } else if (o == "--reset") {
      putl32(c + TXC_LOGPOS, 0);
      std::memset(c + TXC_WARNED, 0, 2 * TXLEVELS);
    } else {
      return usage();
    }
  }
  if (newfile) {
    std::string log = text(c, TXC_LOGNAME, TXLOGNAMELEN);
    if (log[0] != '/') log = dir + "/" + log;
    int lf = fio_open(log.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
    if (lf < 0) {
      std::fprintf(stderr, "kaldo: cannot create %s: %s\n", log.c_str(), std::strerror(errno));
      return KX_FAIL;
    }
    fio_close(lf);
  }
  // Rewritten whole in place, as the program does: a running program keeps
  // its handle of the file and reads the change from there.
  int out = fio_open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  bool ok = out >= 0 && fio_pwrite(out, c, TXCONFSIZE, 0) == TXCONFSIZE &&
            fio_truncate(out, TXCONFSIZE) == 0 && fio_sync(out) == 0;
  if (out >= 0) ok = fio_close(out) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "kaldo: cannot write %s\n", path.c_str());
    return KX_FAIL;
  }
  show(c);
  return KX_OK;
}
