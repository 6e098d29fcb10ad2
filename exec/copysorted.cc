// Copying the sorted intermediate file of an ordered or unique query to
// its result stream: a subquery's rows whole, the top query's rows
// rearranged from their intermediate positions to their output columns,
// with every DATE turned from its day number back into its date text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/eval.h"
#include "exec/output.h"
#include "include/dict.h"
#include "include/loopstate.h"
#include "include/types.h"
#include "language/checks.h"
#include "loop/workarea.h"
#include "support/dates.h"
#include "support/errlog.h"

namespace {

int lim() { return sqlpbufsiz - 1; }

// Copies n bytes of the row from `from` to the line at `to`, within both.
void copyspan(const char* row, int rowlen, int from, int to, int n) {
  for (int i = 0; i < n; ++i) {
    if (from + i < 0 || from + i >= rowlen || to + i < 0 || to + i >= lim()) continue;
    outline[to + i] = row[from + i];
  }
}

// The day number at row[from] becomes the date text at line[to].
void datespan(const char* row, int rowlen, int from, int to) {
  if (from < 0 || from >= rowlen || to < 0 || to + DATETEXT > lim()) return;
  char text[DATETEXT];
  fmtdate(workdate(row + from), text);
  std::memcpy(outline + to, text, DATETEXT);
}

// Walks the columns of record type rt as putrec lays them out from pos:
// copies them from `from` (row) to `to` (line) with their dates
// converted; returns the total width.  col: the running column-width entry.
int recspan(int16_t rt, const char* row, int rowlen, int from, int to, int16_t& col) {
  int w = 0;
  if (rt < 1 || rt > nrec) return 0;
  for (int16_t f = fldrange[rt].first; f >= 1 && f <= fldrange[rt].last && f <= nfld; ++f) {
    const fldent& fe = fldtab[f];
    if (fe.f_typ == T_COMBINED) continue;
    int width = taken(fe.f_typ, fe.f_len);
    int colw = width, shift = 0;
    int16_t title = col < ncols && static_cast<size_t>(col) < colwid.size() ? colwid[col] : 0;
    ++col;
    if (title > width) {
      colw = title;
      if (fe.f_typ != T_STRING) shift = title - width;
    }
    copyspan(row, rowlen, from + w, to + w, colw);
    if (fe.f_typ == T_DATE) datespan(row, rowlen, from + w + shift, to + w + shift);
    w += colw;
  }
  return w;
}

}  // namespace

void copysorted(query* q) {
  FILE* in = q->q_intfp;
  FILE* out = q->q_resfp;
  if (in == nullptr || out == nullptr) return;
  if (q->q_nest != 0) {
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) std::fwrite(block, 1, n, out);
    return;
  }
  char* row = nullptr;
  size_t cap = 0;
  ssize_t got;
  while ((got = getline(&row, &cap, in)) > 0) {
    int rowlen = static_cast<int>(got);
    lineclear();
    int16_t col = 0;
    if (q->q_star) {
      copyspan(row, rowlen, 0, 0, hdwidth);
      int pos = 0;
      for (tabent* t = q->q_ftab; t != nullptr && t <= q->q_ltab; ++t)
        pos += recspan(t->t_rt, row, rowlen, pos, pos, col);
    } else {
      for (selitem* s = q->q_fsel; s != nullptr && s <= q->q_lsel; ++s) {
        if (s->s_expr == nullptr) {
          if (s->s_tab != nullptr) recspan(s->s_tab->t_rt, row, rowlen, s->s_rowpos, s->s_col, col);
          continue;
        }
        int16_t type = s->s_expr->n_type;
        copyspan(row, rowlen, s->s_rowpos, s->s_col, taken(type, strlength(s->s_expr)));
        if (type == T_DATE) datespan(row, rowlen, s->s_rowpos, s->s_col);
      }
    }
    pagestep(out);
    int end = hdwidth - 1;
    if (end > lim()) end = lim();
    if (end < 0) end = 0;
    for (int i = 0; i < end; ++i) {
      char& c = outline[i];
      if (c == '\t') c = pagelines != 0 ? ' ' : sepchar;
      if (c == '\n' || c == '\0') c = ' ';
      if (pagelines != 0 && headline != nullptr && headline[i] == sepchar) c = sepchar;
    }
    std::fwrite(outline, 1, static_cast<size_t>(end), out);
    std::fputc('\n', out);
    if (std::ferror(out)) {
      std::free(row);
      sqlerr("Temp file write error");
    }
  }
  std::free(row);
  lineclear();
}
