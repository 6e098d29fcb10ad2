// kaldo log: a transaction log printed as text, one record a line: where
// it starts, when, which process, group and user, and what it records
// (--pipe: a stream of the tape pipe, each record behind its length word).
// Damage (a length that cannot be, a wrong check value) is shown and makes
// the exit status 1.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "include/le.h"
#include "store/changes.h"
#include "support/fileio.h"
#include "support/openlayer.h"
#include "tools/kaldo/kaldo.h"

// One record as a line (without the line end).
std::string txline(const unsigned char* rec, int len, int64_t off);

namespace {
constexpr int64_t CHUNK = 1 << 16;

std::string quoted(const unsigned char* p, int n) {
  std::string s = "\"";
  for (int i = 0; i < n && p[i] != 0; ++i) {
    unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      s += b;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

bool readall(int fd, std::string& out) {
  std::vector<char> b(static_cast<size_t>(CHUNK));
  int64_t off = 0, got;
  while ((got = fio_pread(fd, b.data(), CHUNK, off)) > 0) {
    out.append(b.data(), static_cast<size_t>(got));
    off += got;
  }
  return got == 0;
}

// The log that kaldo.conf names, with the bytes of it to read (-1: all).
int confdlog(std::string& name /*out*/, int64_t& upto /*out*/) {
  int fd = pthopn("$DBPATH:", TXCONFNAME, O_RDONLY, X_BINARY);
  if (fd < 0) {
    std::fprintf(stderr, "kaldo: no %s; name the log file\n", TXCONFNAME);
    return -1;
  }
  unsigned char c[TXCONFSIZE];
  bool ok = fio_pread(fd, c, TXCONFSIZE, 0) == TXCONFSIZE;
  clsfil(fd);
  if (!ok) {
    std::fprintf(stderr, "kaldo: %s is too short\n", TXCONFNAME);
    return -1;
  }
  int kind = getw16(c + TXC_KIND);
  name.assign(reinterpret_cast<const char*>(c + TXC_LOGNAME),
              strnlen(reinterpret_cast<const char*>(c + TXC_LOGNAME), TXLOGNAMELEN));
  upto = kind == TXK_DEVICE ? getl32(c + TXC_LOGPOS) : -1;
  if (kind == TXK_PIPE || name.empty()) {
    std::fprintf(stderr, "kaldo: the log goes to the tape server; name the log file\n");
    return -1;
  }
  if (kind == TXK_FILE && name[0] != '/') {
    // Along the search list, as the program finds it.
    for (const char* p = pathexp("$DBPATH:", name.c_str()); p; p = pathexp(nullptr, name.c_str())) {
      int t = *p ? opnfil(p, O_RDONLY, X_BINARY, 0) : -1;
      if (t >= 0) {
        clsfil(t);
        name = p;
        break;
      }
    }
  }
  return 0;
}
}  // namespace

std::string txline(const unsigned char* rec, int len, int64_t off) {
  char head[160];
  time_t t = static_cast<time_t>(getl32(rec + TXR_TIME));
  struct tm tm {};
  gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  std::string user(reinterpret_cast<const char*>(rec + TXR_USER), TXUSERLEN);
  std::snprintf(head, sizeof head, "%lld: %s pid %ld group %ld user %s ", static_cast<long long>(off),
                when, static_cast<long>(getl32(rec + TXR_PID)),
                static_cast<long>(getl32(rec + TXR_GROUP)), user.c_str());
  std::string s = head;
  int32_t kind = getl32(rec + TXR_KIND);
  char what[96];
  switch (kind) {
    case TXK_BEGIN:
      s += "begin";
      break;
    case TXK_END:
      s += getl32(rec + TXR_ENDF) == -1 ? "end (forced)" : "end";
      break;
    case TXK_MESSAGE:
      s += "message " + quoted(rec + TXHEAD, len - TXHEAD);
      break;
    case TXK_DELETED:
    case TXK_INSERTED:
    case TXK_UPDATED:
      std::snprintf(what, sizeof what, "%s record %ld of type %ld",
                    kind == TXK_DELETED ? "deleted" : kind == TXK_INSERTED ? "inserted" : "updated",
                    static_cast<long>(getl32(rec + TXR_REC)), static_cast<long>(getl32(rec + TXR_RT)));
      s += what;
      break;
    default:
      std::snprintf(what, sizeof what, "kind %ld", static_cast<long>(kind));
      s += what;
  }
  if (txcheck(rec, len) != getl32(rec + TXR_CHECK)) s += " [check value wrong]";
  return s;
}

int kaldo_log(int argc, char** argv) {
  bool piped = argc > 0 && std::strcmp(argv[0], "--pipe") == 0;
  if (piped) {
    --argc;
    ++argv;
  }
  if (argc > 1 || (argc == 1 && argv[0][0] == '-') || (piped && argc == 0)) {
    std::fprintf(stderr, "usage: kaldo log [[--pipe] LOGFILE]\n");
    return KX_USAGE;
  }
  std::string name;
  int64_t upto = -1;
  if (argc == 1)
    name = argv[0];
  else if (confdlog(name, upto) != 0)
    return KX_FAIL;
  int fd = fio_open(name.c_str(), O_RDONLY, 0);
  std::string data;
  if (fd < 0 || !readall(fd, data)) {
    if (fd >= 0) fio_close(fd);
    std::fprintf(stderr, "kaldo: cannot read %s\n", name.c_str());
    return KX_FAIL;
  }
  fio_close(fd);
  if (upto >= 0 && upto < static_cast<int64_t>(data.size())) data.resize(static_cast<size_t>(upto));
  int status = KX_OK;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  int64_t off = 0, size = static_cast<int64_t>(data.size());
  while (off < size) {
    // A stream taken from the tape server's pipe has each record's length
    // as a word before it.
    int64_t word = -1;
    if (piped) {
      word = size - off >= 2 ? getw16(p + off) : -1;
      off += 2;
    }
    int64_t len = size - off >= TXHEAD ? getl32(p + off + TXR_LEN) : -1;
    if (len < TXHEAD || len > TXRECMAX || len % 2 != 0 || len > size - off ||
        (piped && word != len)) {
      std::printf("%lld: damaged record (length %lld); the rest is not shown\n",
                  static_cast<long long>(off), static_cast<long long>(len));
      return KX_FAIL;
    }
    std::string line = txline(p + off, static_cast<int>(len), off);
    if (line.find("[check value wrong]") != std::string::npos) status = KX_FAIL;
    std::printf("%s\n", line.c_str());
    off += len;
  }
  return status;
}
