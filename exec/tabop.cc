// Table comparison (operation class 101): a field list in angle brackets
// against the rows of a subquery; true when some row equals the list's
// fields one by one, compared on stored values.
#include <cstdlib>
#include <cstring>

#include "exec/driver.h"
#include "exec/eval.h"
#include "include/dict.h"
#include "include/le.h"
#include "include/types.h"
#include "store/field.h"
#include "store/recio.h"
#include "support/dates.h"
#include "support/errlog.h"

namespace {

// The value read for field f equals the stored value v (fieldsize bytes).
// A STRING text stands for its stored form: an empty text for the null
// string (all zero bytes), any other text blank padded to the field's
// length (a longer text matches only when the rest is blanks).
bool sameval(int16_t f, const char* text, const char* v) {
  int16_t size = fieldsize(f);
  if (size <= 0) return true;
  if (fldtab[f].f_typ != T_STRING) return std::memcmp(text, v, static_cast<size_t>(size)) == 0;
  size_t n = std::strlen(text);
  if (n == 0) return isnull(v, T_STRING, size) != 0;
  for (int16_t i = 0; i < size; ++i) {
    char c = static_cast<size_t>(i) < n ? text[i] : ' ';
    if (c != v[i]) return false;
  }
  for (size_t i = static_cast<size_t>(size); i < n; ++i)
    if (text[i] != ' ') return false;
  return true;
}

// Skips the rest of the current row.
void skiprow(FILE* fp) {
  int c = rvterm;
  while (c != '\n' && c != EOF) c = std::fgetc(fp);
  if (c == EOF) std::clearerr(fp);
}

}  // namespace

void tabop(void* l, void* r, int16_t, int16_t, void* res) {
  tspec* lt = static_cast<tspec*>(l);
  tspec* rt = static_cast<tspec*>(r);
  if (lt == nullptr || rt == nullptr || lt->ts_kind != TS_FLIST || rt->ts_kind != TS_QUERY)
    sqlerr("unexpected combo in tabop");
  putw16(res, 0);
  query* q = rt->ts_ref.q;
  doquerr(q);
  flist* fl = lt->ts_ref.fl;
  for (fieldref* f = fl->fl_first; f <= fl->fl_last; ++f) {
    tabent* t = f->fr_tab;
    rloc(t->t_rt, t->t_cur);
    gfield(f->fr_fld, f->fr_buf);
  }
  FILE* fp = q->q_resfp;
  if (fp == nullptr) return;
  std::fseek(fp, 0, SEEK_SET);
  char* buf = static_cast<char*>(xalloc(TABBUFSIZ, nullptr));
  for (;;) {
    bool equal = true;
    bool rowend = false;
    for (fieldref* f = fl->fl_first; f <= fl->fl_last; ++f) {
      if (rowend) {  // the row has fewer values than the list
        equal = false;
        break;
      }
      std::memset(buf, 0, TABBUFSIZ);
      if (isnoval(readval(fp, buf, fldtab[f->fr_fld].f_typ, TABBUFSIZ))) {
        std::free(buf);
        return;
      }
      rowend = rvterm != '\t';
      if (equal && !sameval(f->fr_fld, buf, f->fr_buf)) equal = false;
    }
    if (!rowend) skiprow(fp);
    if (equal) {
      putw16(res, 1);
      break;
    }
  }
  std::free(buf);
}
