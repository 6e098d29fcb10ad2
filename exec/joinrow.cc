// The row actions of the record search: one row of the output, result or
// intermediate file for each qualifying combination (emitrow), and one
// line of the update file for each record an update selects (writeupd).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "exec/eval.h"
#include "exec/exec.h"
#include "exec/output.h"
#include "include/dict.h"
#include "include/le.h"
#include "include/loopstate.h"
#include "include/types.h"
#include "store/field.h"
#include "store/recio.h"
#include "support/dates.h"
#include "support/errlog.h"

int64_t rowsemitted = 0;
int outtty = 0;

namespace {

constexpr int UPDVALSIZ = 256;  // a set item's first subquery value

// An order-by field of its table's current record at its row position.
void putorder(orditem* o) {
  fieldref* f = o->or_field;
  if (f == nullptr || f->fr_tab == nullptr || f->fr_buf == nullptr || f->fr_fld < 1 || f->fr_fld > nfld)
    return;
  rloc(f->fr_tab->t_rt, f->fr_tab->t_cur);
  // The record step copied the field already; a locked field reads as null.
  int16_t fl = f->fr_fld;
  if (static_cast<size_t>(fl) >= rdlock.size() || rdlock[fl] != 0 || !loadedvalue(f)) gfield(fl, f->fr_buf);
  int16_t type = fldtab[f->fr_fld].f_typ;
  putval(f->fr_buf, o->or_rowpos, type == T_DATE ? T_INTEGER : type, fldtab[f->fr_fld].f_len);
}

// One value of the update file in the loader's form.
void updval(FILE* fp, const void* v, int16_t type) {
  unsigned char zero[8] = {};
  if (v == nullptr) v = zero;
  switch (type) {
    case T_INTEGER:
      std::fprintf(fp, "%6d", getw16(v));
      break;
    case T_LONG:
      std::fprintf(fp, "%9ld", static_cast<long>(getl32(v)));
      break;
    case T_DATE: {
      // Four digits of the year: the loader reads the year back.
      char text[DATE4TEXT + 1];
      fmtdate4(getw16(v), text);
      std::fputs(text, fp);
      break;
    }
    case T_AMOUNT: {
      int64_t a = getl32(v);
      int64_t s = 1;
      if (a < 0) {
        s = -1;
        a = -a;
      }
      char work[40];
      std::snprintf(work, sizeof work, "%12ld.%02ld", static_cast<long>(s * (a / 100)),
                    static_cast<long>(a % 100));
      if (a / 100 == 0 && s == -1) work[10] = '-';
      std::fputs(work, fp);
      break;
    }
    case T_STRING:
      std::fputs(static_cast<const char*>(v), fp);
      break;
    case T_DAMOUNT:
      std::fprintf(fp, "%15.2f", getf64(v));
      break;
    case T_TIME: {
      int16_t t = getw16(v);
      std::fprintf(fp, "%02d:%02d", t / 100, t % 100);
      break;
    }
    case T_FLOAT:
      std::fprintf(fp, "%15.5f", getf64(v));
      break;
  }
}

// Ctrl-C held back while a row goes to a terminal: the handler would cut
// the write short (it does not restart system calls) and the write error
// would end the program; the interrupt arrives when the row is out.
struct intrhold {
  sigset_t old;
  bool on;
  explicit intrhold(bool hold) : on(hold) {
    if (!on) return;
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigprocmask(SIG_BLOCK, &s, &old);
  }
  ~intrhold() {
    if (on) sigprocmask(SIG_SETMASK, &old, nullptr);
  }
};

}  // namespace

void emitrow(query* q) {
  bool inter = q->q_intfp != nullptr;
  int32_t savelines = pagelines;
  rowform = formof(q, inter);
  FILE* fp = inter ? q->q_intfp : q->q_resfp;
  if (inter) pagelines = 4;
  intrhold hold(outtty != 0 && fp == outfp);
  if (!inter && q->q_nest == 0 && pagelines != 0) pagestep(fp);
  colnext = 0;
  if (q->q_star) {
    int16_t pos = 0;
    for (tabent* t = q->q_ftab; t != nullptr && t <= q->q_ltab; ++t) pos = putrec(t, pos);
  } else {
    for (selitem* s = q->q_fsel; s != nullptr && s <= q->q_lsel; ++s) {
      if (s->s_expr == nullptr) {
        if (s->s_tab != nullptr) putrec(s->s_tab, inter ? s->s_rowpos : s->s_col);
        continue;
      }
      node* e = s->s_expr;
      if (!inter)
        putval(evalexp(e), s->s_col, e->n_type, strlength(e));
      else if (s->s_carried)
        putval(evalexp(e), s->s_rowpos, e->n_type, strlength(e));
      else
        putcarried(e);
    }
  }
  if (inter) {
    if (q->q_group != nullptr)
      for (fieldref* f = q->q_group->fl_first; f != nullptr && f <= q->q_group->fl_last; ++f) putsortfld(f);
    if (q->q_nest == 0)
      for (int i = 0; i < ordcnt; ++i) putorder(&ordpool[i]);
    putcarried(q->q_having);
  }
  ++rowsemitted;
  fline(fp);
  pagelines = savelines;
}

void writeupd() {
  query* top = &qrypool[0];
  tabent* t = top->q_ftab;
  FILE* fp = top->q_resfp;
  if (t == nullptr || fp == nullptr) return;
  std::fprintf(fp, "%9ld%c", static_cast<long>(t->t_cur), sepchar);
  for (int i = 0; i < setcnt; ++i) {
    setitem* si = &setpool[i];
    int16_t f = si->si_field != nullptr ? si->si_field->fr_fld : 0;
    if (si->si_expr != nullptr) {
      updval(fp, evalexp(si->si_expr), si->si_expr->n_type);
    } else if (si->si_query != nullptr && f >= 1 && f <= nfld) {
      char buf[UPDVALSIZ] = {};
      query* q = si->si_query;
      blockmasks(q);
      doquerr(q);
      if (q->q_resfp != nullptr) {
        std::fseek(q->q_resfp, 0, SEEK_SET);
        if (isnoval(readval(q->q_resfp, buf, fldtab[f].f_typ, UPDVALSIZ))) std::memset(buf, 0, sizeof buf);
      }
      updval(fp, buf, fldtab[f].f_typ);
    }
    std::fputc(sepchar, fp);
  }
  std::fputc('\n', fp);
  ++rowsemitted;
  if (std::ferror(fp)) sqlerr("Temp file write error");
}
