// The transaction log's machinery: whether logging is on (txactive, from
// kaldo.conf), writing one record to a log file, device or tape pipe
// (txwrite) with the fill warnings (txwarn) and failure notes (txfail) on
// the error device, the user's report (txreport) and the logged mark of
// the database file (dbmark).  The record and configuration layouts are
// in store/changes.h.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "include/le.h"
#include "store/changes.h"
#include "store/dbopen.h"
#include "store/txlogint.h"
#include "support/fileio.h"
#include "support/openlayer.h"

// Appends checksummed records to a transaction log and warns as the log fills, with all state held
// in txs. A caller first asks txactive, which loads the configuration that txwrite then relies on,
// has txprep clear and head the buffer, fills in the body and calls txwrite. Fill levels and
// failures pass through txwarn and txfail, which write to the error device and leave a level or
// status behind for txreport to print. Warning flags, the on/off state and the log position go
// back to the configuration file, so they outlast the process.
txstate txs;

namespace {
constexpr const char* DBLIST = "$DBPATH:";
constexpr const char* OWNDB = "kaldo.db";  // the product's own dictionary database
constexpr const char* CONSOLE = "/dev/tty";
constexpr const char* NODEVNOTE = "Can not open the transaction error device\n ";
constexpr int NODEVNOTELEN = 43;
static_assert(sizeof("Can not open the transaction error device\n ") - 1 == NODEVNOTELEN);
constexpr int BLOCK = 512;

// Indexed by level, where a lower number means a fuller log; entry 0 is unused.
const char* const warntext[TXLEVELS + 1] = {
    nullptr,
    "Transaction log is 100 percent full (Transaction logging is off)\n\r",
    "Transaction log is 90 percent full\n\r",
    "Transaction log is 80 percent full\n\r",
    "Transaction log is 50 percent full\n\r",
};
const char* const failtext[3] = {
    nullptr,
    "Unable to open transaction device (pid = %ld)\n\r",
    "Unable to write transaction (pid = %ld)\n\r",
};
const char* const codetext[5] = {
    nullptr,
    "Unable to open the transaction logging device\n",
    "Unable to write to transaction log\n",
    "There is no logical transaction group current\n",
    "A logical transaction group was forced to end\n",
};
// These go through printf as formats, hence the doubled percent signs; codetext is printed with
// fputs.
const char* const leveltext[TXLEVELS + 1] = {
    nullptr,
    "The transaction log is now 100%% full.\nNo further transactions will be logged\n",
    "The transaction log is now 90%% full.\n",
    "The transaction log is now 80%% full.\n",
    "The transaction log is now 50%% full.\n",
};

// A zero-terminated text of the configuration, at most n bytes.
std::string conftext(int off, int n) {
  // The bound matters when a text fills its field to the last byte and leaves no room for a zero.
  const char* p = reinterpret_cast<const char*>(txs.conf + off);
  return std::string(p, strnlen(p, static_cast<size_t>(n)));
}

// The handle stays open in txs for later calls until closeconf.
void confput() {
  if (txs.conffd < 0) txs.conffd = pthcreat(DBLIST, TXCONFNAME, 0, X_BINARY);
  if (txs.conffd >= 0) fio_pwrite(txs.conffd, txs.conf, TXCONFSIZE, 0);
}

void closeconf() {
  if (txs.conffd >= 0) clsfil(txs.conffd);
  txs.conffd = -1;
}

// The error device opened at its end, else the console after its note;
// null when neither opens (the console's failure is shown when loud).
FILE* errdevice(bool loud) {
  std::string dev = conftext(TXC_ERRDEV, TXERRDEVLEN);
  FILE* fp = dev.empty() ? nullptr : opnstr(dev.c_str(), "a", 0);
  if (fp != nullptr) return fp;
  fp = opnstr(CONSOLE, "w", 0);
  if (fp == nullptr) {
    if (loud) std::fputs("Unable to open the transaction error device\n", stderr);
    return nullptr;
  }
  std::fwrite(NODEVNOTE, 1, NODEVNOTELEN, fp);
  return fp;
}

void closedev(FILE* fp) {
  if (clsstr(fp) < 0) std::fclose(fp);
}

int openlog(int kind) {
  if (kind == TXK_PIPE) {
    // A pipe without a reader is a failed open, not a hang.
    int fd = pthopn(DBLIST, TXPIPENAME, O_WRONLY | O_NONBLOCK, X_BINARY);
    // Back to blocking mode, so that a full pipe makes writeall wait instead of failing with
    // EAGAIN.
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  std::string name = conftext(TXC_LOGNAME, TXLOGNAMELEN);
  if (name.empty()) return -1;
  // Only a relative log file name is searched for along DBPATH; absolute names and device names
  // are opened as they stand.
  if (kind == TXK_FILE && name[0] != '/') return pthopn(DBLIST, name.c_str(), O_RDWR, X_BINARY);
  return opnfil(name.c_str(), O_RDWR, X_BINARY, 0);
}

// Sequential write of a pipe: true when every byte went.
bool writeall(int fd, const unsigned char* p, int n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, static_cast<size_t>(n));
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, otherwise the loop might never end.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<int>(w);
  }
  return true;
}

std::string dbfilename() {
  if (!txs.dbname.empty()) return txs.dbname;
  char name[DBNAMESIZ] = "file.db";
  if (dbname(name) < 0) return std::string();
  return name;
}
}  // namespace

// XORs the sign-extended bytes in 16 bits, taking the four check bytes as zero, so a reader can
// recompute the sum over a finished record. Bytes 0x01 and 0x80 give 0x0001 ^ 0xFF80 = 0xFF81,
// returned as -127.
int32_t txcheck(const unsigned char* rec, int len) {
  int16_t x = 0;
  for (int i = 0; i < len; ++i) {
    int16_t b = static_cast<int8_t>(rec[i]);
    if (i >= TXR_CHECK && i < TXR_CHECK + 4) b = 0;
    x = static_cast<int16_t>(x ^ b);
  }
  return x;
}

void txsetdb(const char* name) { txs.dbname = name ? name : ""; }

// The handles must be closed before the state is replaced, since their numbers are lost with it.
void txreset() {
  closeconf();
  if (txs.logfd >= 0) clsfil(txs.logfd);
  txs = txstate{};
}

// Answers 0 when logging is on and 1 when it is off. An "off" read from the configuration, or a
// failure to read it, sticks in txs.possible until txreset; while logging is on, the configuration
// is read afresh on every call.
int txactive() {
  if (txs.possible != 1) return 1;
  std::string db = txs.dbname;
  if (db.empty() && dbopened() != nullptr) db = dbopened();
  if (db == OWNDB) return 1;
  if (txs.conffd < 0) txs.conffd = pthopn(DBLIST, TXCONFNAME, O_RDWR, X_BINARY);
  if (txs.conffd < 0 || fio_pread(txs.conffd, txs.conf, TXCONFSIZE, 0) != TXCONFSIZE) {
    txs.possible = 0;
    closeconf();
    return 1;
  }
  txs.possible = getw16(txs.conf + TXC_STATE);
  if (txs.possible != 1) {
    closeconf();
    return 1;
  }
  return 0;
}

// Clears TXRECMAX bytes whatever len is, so the buffer must be that large and the body must be
// stored after this call.
void txprep(unsigned char* rec, int len, int32_t kind) {
  std::memset(rec, 0, TXRECMAX);
  putl32(rec + TXR_LEN, len);
  putl32(rec + TXR_KIND, kind);
  putl32(rec + TXR_TIME, static_cast<int32_t>(std::time(nullptr)));
}

void txwrite(unsigned char* rec, int len) {
  if (txs.pid == -1) txs.pid = static_cast<int32_t>(getpid());
  putl32(rec + TXR_PID, txs.pid);
  if (txs.ingroup) {
    putl32(rec + TXR_GROUP, txs.group);
  } else {
    putl32(rec + TXR_GROUP, -1);
    // The record is still written; the status only lets txreport mention the missing group, and a
    // later failure in this call overwrites it.
    txs.status = 3;
  }
  // Rounded up to an even length, 101 becoming 102; the added byte is part of the checksum and of
  // the write.
  len = (len + 1) & ~1;
  putl32(rec + TXR_LEN, len);
  putl32(rec + 24, 0);
  const char* user = std::getenv("UUID");
  char u[TXUSERLEN];
  std::memset(u, ' ', TXUSERLEN);
  if (user == nullptr)
    std::memset(u, '?', TXUSERLEN);
  else
    std::memcpy(u, user, strnlen(user, TXUSERLEN));
  std::memcpy(rec + TXR_USER, u, TXUSERLEN);
  putl32(rec + TXR_CHECK, 0);
  // Must follow every other change to the record, because the sum covers the whole of it.
  putl32(rec + TXR_CHECK, txcheck(rec, len));

  int kind = getw16(txs.conf + TXC_KIND);
  // The handle is kept for later records; after a failed open the next call tries again.
  if (txs.logfd < 0) {
    txs.logfd = openlog(kind);
    if (txs.logfd < 0) txfail(1);
  }
  int64_t fill = 0, at = 0;
  if (kind == TXK_FILE) {
    at = txs.logfd >= 0 ? fio_size(txs.logfd) : -1;
    // Whole blocks in use before this record: a file of 7679 bytes gives 14, one of 7680 gives 15.
    fill = at / BLOCK;
  } else {
    int32_t pos = getl32(txs.conf + TXC_LOGPOS);
    at = pos;
    pos += len;
    putl32(txs.conf + TXC_LOGPOS, pos);
    confput();
    // Here the new record is already counted: from position 922 a record of 100 bytes gives (1022
    // + 2) / 512 = 2.
    fill = (int64_t(pos) + 2) / BLOCK;
  }
  int64_t cap = getl32(txs.conf + TXC_CAPACITY);
  int level = 0, code = 0;
  // A full log drops the record without a failure code; a capacity of zero is full from the start.
  if (cap <= fill) {
    level = 1;
  } else {
    // Thresholds round down: with a capacity of 15 blocks, level 4 starts at 7, level 3 at 12 and
    // level 2 at 13.
    level = fill >= cap * 9 / 10 ? 2 : fill >= cap * 8 / 10 ? 3 : fill >= cap * 5 / 10 ? 4 : 0;
    if (kind == TXK_PIPE) {
      // A pipe has no record positions, so the length goes ahead of the record as a 16-bit word.
      unsigned char w[2];
      putw16(w, static_cast<int16_t>(len));
      if (txs.logfd < 0 || !writeall(txs.logfd, w, 2) || !writeall(txs.logfd, rec, len)) code = 2;
    } else if (txs.logfd < 0 || at < 0 || fio_pwrite(txs.logfd, rec, len, at) != len) {
      code = 2;
    }
  }
  if (level != 0) txwarn(level);
  if (code != 0) txfail(code);
}

// The level is noted for txreport even if the device was warned before. The flag in the
// configuration limits the device to one warning per level, and is set only once a device could be
// opened.
void txwarn(int level) {
  txs.level = level;
  if (level < 1 || level > TXLEVELS) return;
  unsigned char* flag = txs.conf + TXC_WARNED + 2 * (level - 1);
  if (getw16(flag) != 0) return;
  FILE* fp = errdevice(true);
  if (fp == nullptr) return;
  std::fputs(warntext[level], fp);
  closedev(fp);
  // The next txactive reads this state and answers that logging is off.
  if (level == 1) putw16(txs.conf + TXC_STATE, -1);
  putw16(flag, 1);
  confput();
}

void txfail(int code) {
  txs.status = code;
  if (code < 1 || code > 2) return;
  FILE* fp = errdevice(false);
  if (fp == nullptr) return;
  if (txs.pid == -1) txs.pid = static_cast<int32_t>(getpid());
  std::fprintf(fp, failtext[code], static_cast<long>(txs.pid));
  closedev(fp);
}

// Shows a given text once until txreset, then clears both values so that the next report starts
// afresh.
void txreport() {
  if (txs.status >= 1 && txs.status <= 4 && !txs.codeshown[txs.status]) {
    txs.codeshown[txs.status] = true;
    std::fputs(codetext[txs.status], stdout);
  }
  if (txs.level >= 1 && txs.level <= TXLEVELS && !txs.levelshown[txs.level]) {
    txs.levelshown[txs.level] = true;
    std::printf(leveltext[txs.level]);
  }
  txs.status = 0;
  txs.level = 0;
}

void dbmark() {
  if (txs.marked) return;
  std::string name = dbfilename();
  if (name.empty()) return;
  int fd = pthopn(DBLIST, name.c_str(), O_RDWR, X_BINARY);
  if (fd < 0) return;
  unsigned char w[2];
  if (fio_pread(fd, w, 2, 0) == 2) {
    // Sets the top bit of the file's first word and keeps the rest: 0x0001 becomes 0x8001.
    // txs.marked is set only after a full write, so a failed attempt is repeated on the next call.
    putw16(w, static_cast<int16_t>(getw16(w) | 0x8000));
    if (fio_pwrite(fd, w, 2, 0) == 2) txs.marked = true;
  }
  clsfil(fd);
}
