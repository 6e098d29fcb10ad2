// TBLOAD's transaction-log records: the run is one logical transaction
// group, begun with the log text as a message, then one record per row
// applied (kind 1 inserted, kind 2 updated: record type and record number),
// then the group's end; the report of problems follows on standard output.
#include <cstdlib>

#include "store/changes.h"
#include "tools/tbload/tblock.h"

namespace {
bool logging = false;  // the run's group is open
}  // namespace

void tblogbegin(tbsession& s, const tbargs& a) {
  txreset();  // each run decides afresh (runs may share a process)
  txsetdb(a.db.c_str());
  if (txactive() != 0) return;
  dbmark();  // before the database is read: the loader's cache keeps the mark
  txbegin();
  txnote(a.logtext.c_str());
  s.ts_logging = logging = true;
}

void tblogend(tbsession& s) {
  if (!s.ts_logging) return;
  txend();
  txreport();
  s.ts_logging = logging = false;
}

int32_t tbrecof(const tbctx& ctx, tbmode mode, const char* line, size_t n) {
  if (mode == TB_INSERT) {
    const rthdr& h = ctx.d.hdr[static_cast<size_t>(ctx.rt)];
    return h.freehead > 0 ? h.freehead : h.nextrec;
  }
  int64_t r = 0;
  size_t i = 0;
  while (i < n && line[i] == ' ') ++i;
  for (; i < n && line[i] >= '0' && line[i] <= '9' && r < INT32_MAX; ++i) r = r * 10 + (line[i] - '0');
  return r > INT32_MAX ? 0 : static_cast<int32_t>(r);
}

void tblogrow(const tbctx& ctx, tbmode mode, int32_t r) {
  if (!logging) return;
  txrecord(mode == TB_INSERT ? TXK_INSERTED : TXK_UPDATED, ctx.rt, r);
}
