// Logical transaction groups and the records of changes: txbegin, txend,
// txnote (each under the database lock), txdelrec for a deleted record
// (inside the lock delete holds), txrecord for the loader's records and
// the note of a rolled-back unit (txrolledback, txrecover).
#include <cerrno>
#include <cstring>
#include <string>

#include "include/dict.h"
#include "include/le.h"
#include "store/changes.h"
#include "store/locks.h"
#include "store/recio.h"
#include "store/txlogint.h"
#include "store/txlognote.h"
#include "support/journal.h"

namespace {
// Status and level cleared, the lock taken, logging checked: 0 go on, -1
// off (lock released again).
int opening() {
  txs.status = 0;
  txs.level = 0;
  startrans();
  if (txactive() == 1) {
    txs.status = -1;
    endtrans();
    return -1;
  }
  return 0;
}
}  // namespace

int txbegin() {
  if (opening() != 0) return -1;
  unsigned char rec[TXRECMAX];
  if (txs.ingroup) {
    txprep(rec, TXHEAD, TXK_END);
    putl32(rec + TXR_ENDF, -1);
    txwrite(rec, TXHEAD);
    if (txs.status == 0) txs.status = 4;
  }
  txs.ingroup = 1;
  txs.group += 1;
  txprep(rec, TXHEAD, TXK_BEGIN);
  txwrite(rec, TXHEAD);
  endtrans();
  if (txs.status == 4) return -2;
  if (txs.status == 0) return 0;
  txs.ingroup = 0;
  return -3;
}

int txend() {
  if (opening() != 0) return -1;
  if (!txs.ingroup) {
    txs.status = 3;
    endtrans();
    return -2;
  }
  unsigned char rec[TXRECMAX];
  txprep(rec, TXHEAD, TXK_END);
  txwrite(rec, TXHEAD);
  endtrans();
  txs.ingroup = 0;
  return txs.status != 0 ? -3 : 0;
}

int txnote(const char* text) {
  if (opening() != 0) return -1;
  if (!txs.ingroup) {
    txs.status = 3;
    endtrans();
    return -2;
  }
  unsigned char rec[TXRECMAX];
  size_t n = text ? strnlen(text, TXRECMAX - TXHEAD - 1) : 0;
  int len = TXHEAD + static_cast<int>(n) + 1;
  txprep(rec, len, TXK_MESSAGE);
  if (n > 0) std::memcpy(rec + TXHEAD, text, n);
  txwrite(rec, len);
  endtrans();
  return txs.status != 0 ? -3 : 0;
}

void txdelrec(int16_t rt) {
  txs.status = 0;
  txs.level = 0;
  dbmark();
  if (txactive() == 1) {
    txs.status = -1;
    return;
  }
  txrecord(TXK_DELETED, rt, loc(rt, nullptr));
}

void txrecord(int32_t kind, int16_t rt, int32_t r) {
  if (txactive() == 1) return;
  unsigned char rec[TXRECMAX];
  txprep(rec, TXHEAD, kind);
  putl32(rec + TXR_RT, rt);
  putl32(rec + TXR_REC, r);
  txwrite(rec, TXHEAD);
}

void txrolledback(const char* prog, const std::string& journal) {
  if (txactive() == 1) return;
  if (prog == nullptr) prog = program_invocation_short_name;
  std::string text = std::string(prog) + ": rolled back an unfinished change found in " + journal;
  if (txs.ingroup) {
    // A program that has begun its group (the loader's run) notes it there.
    txnote(text.c_str());
    txreport();
    return;
  }
  if (txbegin() != 0) {  // -3 only: no group was current, logging is on
    txreport();
    return;
  }
  if (txnote(text.c_str()) != 0) txreport();  // before txend clears the status
  txend();
  txreport();
}

int txrecover(const char* dbpath, std::string* why, const char* prog) {
  int r = jrecover(dbpath, why);
  if (r == JR_ROLLEDBACK) {
    std::string j = jname(dbpath);
    size_t slash = j.rfind('/');
    txrolledback(prog, slash == std::string::npos ? j : j.substr(slash + 1));
  }
  return r;
}
