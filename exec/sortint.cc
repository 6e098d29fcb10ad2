// Sorting a query block's intermediate file through the external program
// ksort: the command lines built from the unique flag, the order-by items
// and the group-by fields, their runs, and the reopening of the sorted file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "exec/exec.h"
#include "exec/group.h"
#include "include/dict.h"
#include "include/types.h"
#include "loop/intr.h"
#include "support/errlog.h"
#include "support/extprog.h"
#include "support/openlayer.h"

namespace {

// The pieces of the command lines; \011 stands on the line as the four
// characters that ksort reads as the TAB separator.
constexpr const char* UNIQCMD = "ksort -ut\\011 -o %s %s";
constexpr const char* KEYCMD = "ksort -t\\011 ";
constexpr const char* ORDKEY = "+%d%s%s -%d ";
constexpr const char* GRPKEY = "+%d%s -%d ";
constexpr const char* KEYEND = "-o %s %s";
constexpr int PIECEMAX = 64;  // one formatted key piece

// Numbers sort numerically; TIME texts and strings as text.
bool numeric(const fieldref* f) {
  if (f == nullptr || f->fr_fld < 1 || f->fr_fld > nfld || static_cast<size_t>(f->fr_fld) >= fldtab.size())
    return false;
  switch (fldtab[f->fr_fld].f_typ) {
    case T_INTEGER: case T_LONG: case T_DATE: case T_AMOUNT: case T_DAMOUNT: case T_FLOAT:
      return true;
  }
  return false;
}

std::string fmt(const char* f, const char* a, const char* b) {
  int n = std::snprintf(nullptr, 0, f, a, b);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(s.data(), s.size() + 1, f, a, b);
  return s;
}

std::string ordpiece(const orditem& o) {
  char buf[PIECEMAX];
  int n = o.or_sortfld;
  std::snprintf(buf, sizeof buf, ORDKEY, n, o.or_dir ? "r" : "", numeric(o.or_field) ? "n" : "", n + 1);
  return buf;
}

std::string grppiece(const fieldref& f) {
  char buf[PIECEMAX];
  int n = f.fr_sortfld;
  std::snprintf(buf, sizeof buf, GRPKEY, n, numeric(&f) ? "n" : "", n + 1);
  return buf;
}

}  // namespace

std::vector<std::string> sortcmds(const query* q) {
  std::vector<std::string> out;
  const char* name = q->q_intname != nullptr ? q->q_intname : "";
  if (q->q_unique) out.push_back(fmt(UNIQCMD, name, name));
  if (q->q_nest == 0 && ordcnt > 0 && ordpool != nullptr) {
    std::string c = KEYCMD;
    for (int16_t i = 0; i < ordcnt; ++i) c += ordpiece(ordpool[i]);
    out.push_back(c + fmt(KEYEND, name, name));
  }
  if (q->q_group != nullptr && q->q_group->fl_first != nullptr) {
    std::string c = KEYCMD;
    for (fieldref* f = q->q_group->fl_first; f != nullptr && f <= q->q_group->fl_last; ++f) c += grppiece(*f);
    out.push_back(c + fmt(KEYEND, name, name));
  }
  return out;
}

void sortint(query* q) {
  std::vector<std::string> cmds = sortcmds(q);
  // The command buffer: its usual size, or what a long key list needs.
  size_t size = static_cast<size_t>(sqlordcnt > 0 ? sqlordcnt : 0) * SORTKEYSIZ + SORTCMDBASE;
  for (const std::string& c : cmds)
    if (c.size() + 1 > size) size = c.size() + 1;
  // Freed however the statement ends (Ctrl-C unwinds through here).
  std::unique_ptr<char, void (*)(void*)> hold(static_cast<char*>(std::malloc(size)), std::free);
  char* buf = hold.get();
  if (buf == nullptr) {
    std::fputs("SQL: There is insufficient memory\n", stderr);
    kexit(1);
  }
  if (q->q_intfp != nullptr) {
    std::fflush(q->q_intfp);
    if (clsstr(q->q_intfp) < 0) std::fclose(q->q_intfp);
    q->q_intfp = nullptr;
  }
  // ksort's exit status is not examined: the sorted file is whatever it
  // leaves behind.
  for (const std::string& c : cmds) {
    std::memcpy(buf, c.c_str(), c.size() + 1);
    sortrun(buf);
  }
  // A Ctrl-C that stopped the sort (or its child) abandons the statement
  // here rather than over a file left unsorted, unless a record selection
  // runs beneath: that one stops at once and the statement unwinds there.
  if (inusel == 0) intrpoll();
  const char* name = q->q_intname != nullptr ? q->q_intname : "";
  q->q_intfp = opnstr(name, "r", 0);
  if (q->q_intfp == nullptr) {
    std::fprintf(stderr, "Can't open intermediate file: %s\n", name);
    sqlerr("sortint");
  }
}
