// Copying the sorted intermediate file of an ordered or unique query to
// its result stream: a subquery's rows field by field, the top query's rows
// rearranged from their intermediate positions to their output columns
// (or, with page length 0, packed and joined by the separator, as rows
// written directly are), every DATE turned from its day number back into
// its date text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// One value of the row: its column in the intermediate row and in the
// output line, the column's width, where the value's text starts within
// the column and how wide it is, and its type.
struct span {
  int from, to, colw, shift, textw;
  int16_t type;
};

int lim() { return sqlpbufsiz - 1; }

// The columns of record type rt as putrec lays them out; col is the
// running entry of the column-width list.
int recspans(int16_t rt, int from, int to, int16_t& col, std::vector<span>& out) {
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
    out.push_back(span{from + w, to + w, colw, shift, width - 1, fe.f_typ});
    w += colw;
  }
  return w;
}

void spansof(query* q, std::vector<span>& out) {
  int16_t col = 0;
  if (q->q_star) {
    int pos = 0;
    for (tabent* t = q->q_ftab; t != nullptr && t <= q->q_ltab; ++t) pos += recspans(t->t_rt, pos, pos, col, out);
    return;
  }
  for (selitem* s = q->q_fsel; s != nullptr && s <= q->q_lsel; ++s) {
    if (s->s_expr == nullptr) {
      if (s->s_tab != nullptr) recspans(s->s_tab->t_rt, s->s_rowpos, s->s_col, col, out);
      continue;
    }
    int16_t type = s->s_expr->n_type;
    int w = taken(type, strlength(s->s_expr));
    out.push_back(span{s->s_rowpos, s->s_col, w, 0, w - 1, type});
  }
}

// The text of a span: the row's bytes, or for a DATE the date text of its
// day number (a four-digit year for the bulk loader).
std::string spantext(const span& s, const char* row, int rowlen, bool load) {
  int a = s.from + s.shift;
  if (a < 0 || a >= rowlen) return std::string(static_cast<size_t>(s.textw > 0 ? s.textw : 0), ' ');
  if (s.type == T_DATE) {
    char text[DATE4TEXT + 1];
    int16_t dn = workdate(row + a);
    if (load) return std::string(text, static_cast<size_t>(fmtdate4(dn, text)));
    fmtdate(dn, text);
    return std::string(text, DATETEXT);
  }
  int n = s.textw;
  if (a + n > rowlen) n = rowlen - a;
  return n > 0 ? std::string(row + a, static_cast<size_t>(n)) : std::string();
}

// Copies n bytes of the row from `from` to the line at `to`, within both.
void copyspan(const char* row, int rowlen, int from, int to, int n) {
  for (int i = 0; i < n; ++i) {
    if (from + i < 0 || from + i >= rowlen || to + i < 0 || to + i >= lim()) continue;
    outline[to + i] = row[from + i];
  }
}

// The line of one row at the output columns, ended at the heading width.
void columns(query* q, const std::vector<span>& spans, const char* row, int rowlen) {
  lineclear();
  if (q->q_star) copyspan(row, rowlen, 0, 0, hdwidth);
  for (const span& s : spans) {
    copyspan(row, rowlen, s.from, s.to, s.colw);
    if (s.type == T_DATE) {
      std::string d = spantext(s, row, rowlen, false);
      int at = s.to + s.shift;
      if (at >= 0 && at + static_cast<int>(d.size()) <= lim()) std::memcpy(outline + at, d.data(), d.size());
    }
  }
}

// A subquery's sorted rows go to its result file field by field, each
// field without the blanks that pad it to its column (a field of blanks
// keeps one), as result rows written directly are.
void subrows(FILE* in, FILE* out) {
  char* row = nullptr;
  size_t cap = 0;
  ssize_t got;
  std::string ln;
  while ((got = getline(&row, &cap, in)) > 0) {
    ln.clear();
    size_t start = 0, n = static_cast<size_t>(got);
    if (row[n - 1] == '\n') --n;
    for (size_t i = 0; i <= n; ++i) {
      if (i < n && row[i] != '\t') continue;
      size_t e = i;
      while (e > start && row[e - 1] == ' ') --e;
      if (e == start && i > start) e = start + 1;
      ln.append(row + start, e - start);
      ln += i < n ? '\t' : '\n';
      start = i + 1;
    }
    std::fwrite(ln.data(), 1, ln.size(), out);
  }
  std::free(row);
}

}  // namespace

void copysorted(query* q) {
  FILE* in = q->q_intfp;
  FILE* out = q->q_resfp;
  if (in == nullptr || out == nullptr) return;
  if (q->q_nest != 0) {
    subrows(in, out);
    return;
  }
  std::vector<span> spans;
  spansof(q, spans);
  bool load = formof(q, false) == RF_LOAD;
  char* row = nullptr;
  size_t cap = 0;
  ssize_t got;
  while ((got = getline(&row, &cap, in)) > 0) {
    int rowlen = static_cast<int>(got);
    if (pagelines == 0) {
      std::string ln;
      for (const span& s : spans) {
        std::string text = spantext(s, row, rowlen, load);
        ln.append(text.data(), text.size());
        ln.push_back(sepchar);
      }
      if (ln.empty())
        ln.push_back('\n');
      else
        ln.back() = '\n';
      std::fwrite(ln.data(), 1, ln.size(), out);
    } else {
      columns(q, spans, row, rowlen);
      pagestep(out);
      int end = hdwidth - 1;
      if (end > lim()) end = lim();
      if (end < 0) end = 0;
      for (int i = 0; i < end; ++i) {
        char& c = outline[i];
        if (c == '\t' || c == '\n' || c == '\0') c = ' ';
        if (headline != nullptr && headline[i] == sepchar) c = sepchar;
      }
      std::fwrite(outline, 1, static_cast<size_t>(end), out);
      std::fputc('\n', out);
    }
    if (std::ferror(out)) {
      std::free(row);
      sqlerr("Temp file write error");
    }
  }
  std::free(row);
  lineclear();
}
