// The value buffers of field references as the record step fills them:
// which fields it copies for each table entry (worked out once per
// statement), and the record whose values an entry's buffers hold, so that
// a later read of such a field for the same record can be spared.
#include <cstddef>
#include <vector>

#include "exec/exec.h"
#include "exec/output.h"
#include "include/dict.h"
#include "include/tree.h"

namespace {

// One table entry: the fields copied from its records, the record type
// and record size they were worked out for, and the record they were last
// copied from with its statement (0: none; statements count from 1).
struct tabplan {
  std::vector<fieldcopy> tp_copies;
  bool tp_made = false;
  int16_t tp_rt = -1;
  size_t tp_bytes = 0;
  uint32_t tp_stmt = 0;
  int32_t tp_rec = 0;
};

// The plans of one statement, dictionary, field pool and table pool.
struct fieldplan {
  uint32_t p_stmt = 0;
  const fldent* p_tab = nullptr;
  int16_t p_nfld = -1;
  const fieldref* p_pool = nullptr;
  int16_t p_fldcnt = -1;
  const tabent* p_tabs = nullptr;
  int16_t p_tabcnt = -1;
  std::vector<tabplan> p_bytab;         // by table pool index
  std::vector<unsigned char> p_copied;  // by field pool index: in its table's copies
} plan;

bool current() {
  return plan.p_stmt == stmtgen && plan.p_tab == fldtab.data() && plan.p_nfld == nfld && plan.p_pool == fldpool &&
         plan.p_fldcnt == fldcnt && plan.p_tabs == tabpool && plan.p_tabcnt == tabcnt;
}

void renew() {
  if (current()) return;
  plan.p_bytab.assign(static_cast<size_t>(tabcnt > 0 ? tabcnt : 0), tabplan{});
  plan.p_copied.assign(static_cast<size_t>(fldcnt > 0 ? fldcnt : 0), 0);
  plan.p_stmt = stmtgen;
  plan.p_tab = fldtab.data();
  plan.p_nfld = nfld;
  plan.p_pool = fldpool;
  plan.p_fldcnt = fldcnt;
  plan.p_tabs = tabpool;
  plan.p_tabcnt = tabcnt;
}

// The fields of the pool that belong to t and lie inside a record of
// `bytes` bytes; each one marked in `mark` (by pool index) when given.
void build(std::vector<fieldcopy>& out, const tabent* t, size_t bytes, std::vector<unsigned char>* mark) {
  out.clear();
  for (int i = 0; i < fldcnt; ++i) {
    fieldref* f = &fldpool[i];
    if (f->fr_tab != t || f->fr_buf == nullptr || f->fr_fld < 1 || f->fr_fld > nfld) continue;
    const fldent& fe = fldtab[f->fr_fld];
    int16_t size = fieldsize(f->fr_fld);
    size_t off = 2 * static_cast<size_t>(fe.f_off > 0 ? fe.f_off - 1 : 0);
    if (size <= 0 || off + static_cast<size_t>(size) > bytes) continue;
    out.push_back(fieldcopy{f, off, static_cast<size_t>(size)});
    if (mark != nullptr) (*mark)[static_cast<size_t>(i)] = 1;
  }
}

tabplan* planof(const tabent* t) {
  if (t == nullptr || tabpool == nullptr || t < tabpool || t >= tabpool + tabcnt) return nullptr;
  renew();
  return &plan.p_bytab[static_cast<size_t>(t - tabpool)];
}

}  // namespace

const std::vector<fieldcopy>& fieldcopies(const tabent* t, size_t bytes) {
  tabplan* p = planof(t);
  if (p == nullptr) {
    static std::vector<fieldcopy> loose;  // an entry outside the pool: worked out every time
    build(loose, t, bytes, nullptr);
    return loose;
  }
  if (!p->tp_made || p->tp_rt != t->t_rt || p->tp_bytes != bytes) {
    for (const fieldcopy& c : p->tp_copies) plan.p_copied[static_cast<size_t>(c.c_ref - fldpool)] = 0;
    build(p->tp_copies, t, bytes, &plan.p_copied);
    p->tp_made = true;
    p->tp_rt = t->t_rt;
    p->tp_bytes = bytes;
  }
  p->tp_stmt = 0;  // the buffers are being refilled
  return p->tp_copies;
}

void fieldsloaded(const tabent* t) {
  if (t->t_cur == 0) return;
  if (tabplan* p = planof(t)) {
    p->tp_stmt = stmtgen;
    p->tp_rec = t->t_cur;
  }
}

bool loadedvalue(const fieldref* f) {
  const tabent* t = f->fr_tab;
  if (t == nullptr || t->t_cur == 0 || !current() || f < fldpool || f >= fldpool + fldcnt) return false;
  if (t < tabpool || t >= tabpool + tabcnt) return false;
  const tabplan& p = plan.p_bytab[static_cast<size_t>(t - tabpool)];
  return p.tp_made && p.tp_stmt == stmtgen && p.tp_rec == t->t_cur && plan.p_copied[static_cast<size_t>(f - fldpool)];
}
