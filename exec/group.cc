// The grouping pass over a sorted intermediate file: group changes found by
// the text of the group-by fields, the having test of each finished group,
// one result row per group (or the single row of the outer or ungrouped
// aggregates).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "exec/eval.h"
#include "exec/exec.h"
#include "exec/group.h"
#include "exec/output.h"
#include "include/dict.h"
#include "include/le.h"
#include "include/tree.h"
#include "include/types.h"
#include "loop/exechooks.h"
#include "loop/intr.h"
#include "loop/workarea.h"
#include "support/errlog.h"

namespace {

constexpr int64_t POLLROWS = 4096;  // rows between two looks for Ctrl-C

// The width of a group-by field's text in the row, 0 for a field unknown
// to the dictionary.
int keywidth(const fieldref* f) {
  if (f->fr_fld < 1 || f->fr_fld > nfld || static_cast<size_t>(f->fr_fld) >= fldtab.size()) return 0;
  const fldent& fe = fldtab[f->fr_fld];
  int w = taken(fe.f_typ, fe.f_len) - 1;
  return w > 0 ? w : 0;
}

// One row buffer: every row of an intermediate file has the same length;
// the buffers are never smaller than the line buffer, so that a carried
// value read from a row (or from the cleared buffer, when no row came)
// stays inside it.
struct rowbuf {
  char* b = nullptr;
  size_t size = 0;  // bytes, the last two always NUL
  size_t used = 0;  // bytes of the current row
  explicit rowbuf(size_t n) : b(static_cast<char*>(xalloc(n, nullptr))), size(n) { std::memset(b, 0, n); }
  ~rowbuf() { std::free(b); }
  rowbuf(const rowbuf&) = delete;
  rowbuf& operator=(const rowbuf&) = delete;
  // Takes one row (its line end kept), truncated to the buffer.
  void take(const char* row, size_t n) {
    if (n > size - 2) n = size - 2;
    std::memcpy(b, row, n);
    if (used > n) std::memset(b + n, 0, used - n);
    used = n;
  }
  // Exchanges the two buffers (of the same size): what copying the row
  // across would leave in this one, without moving it.
  void swap(rowbuf& o) {
    std::swap(b, o.b);
    std::swap(size, o.size);
    std::swap(used, o.used);
  }
};

// The rows of an intermediate file, read a large block at a time: each row
// is handed out with its line end, as getline gives it (a last row without
// one included).  A row longer than the block widens it.
constexpr size_t ROWBLOCK = 64 * 1024;  // below the size malloc maps on its own
struct rowreader {
  FILE* in;
  char* b;
  size_t cap = ROWBLOCK;
  size_t beg = 0, end = 0;  // the bytes read and not yet handed out
  size_t seen = 0;          // bytes from beg known to hold no line end
  bool eof = false;
  explicit rowreader(FILE* f) : in(f), b(static_cast<char*>(xalloc(ROWBLOCK, nullptr))) {}
  ~rowreader() { std::free(b); }
  rowreader(const rowreader&) = delete;
  rowreader& operator=(const rowreader&) = delete;
  // The next row (valid until the next call) and its length; false at the
  // end of the file.
  bool next(const char*& row, size_t& n) {
    for (;;) {
      const char* from = b + beg + seen;
      const void* nl = std::memchr(from, '\n', end - beg - seen);
      if (nl != nullptr) {
        row = b + beg;
        n = static_cast<size_t>(static_cast<const char*>(nl) - row) + 1;
        beg += n;
        seen = 0;
        return true;
      }
      seen = end - beg;
      if (eof) {
        if (beg == end) return false;
        row = b + beg;
        n = end - beg;
        beg = end;
        seen = 0;
        return true;
      }
      if (beg > 0) {
        std::memmove(b, b + beg, end - beg);
        end -= beg;
        beg = 0;
      }
      if (end == cap) {
        char* wider = static_cast<char*>(xalloc(cap * 2, nullptr));
        std::memcpy(wider, b, end);
        std::free(b);
        b = wider;
        cap *= 2;
      }
      size_t got = std::fread(b + end, 1, cap - end, in);
      if (got == 0) eof = true;
      end += got;
    }
  }
};

// Accumulates the row into every outermost aggregate of the tree (mode 0
// for a row, 1 for a group's inner values at a group change).  Each
// aggregate is reached on its own, so that one operand still accumulating
// does not keep the aggregates beside it from their rows.
void accumulate(node* n, char* row, int mode) {
  if (n == nullptr) return;
  if (isagg(n)) {
    comival(n, row, mode);
    return;
  }
  if (n->n_carried || n->n_kind == K_TSPEC) return;
  accumulate(n->n_left, row, mode);
  accumulate(n->n_right, row, mode);
}

bool hasagg(const node* n) {
  if (n == nullptr) return false;
  if (isagg(n)) return true;
  if (n->n_kind == K_TSPEC) return false;
  return hasagg(n->n_left) || hasagg(n->n_right);
}

int16_t truth(void* v) { return v == nullptr || isnoval(v) ? 0 : getw16(v); }

bool rowitem(const selitem* s) { return s->s_expr != nullptr; }

// The value of a select item as a row shows it: its expression's type,
// at its output column, a STRING in its declared length.
void putitem(query* q, selitem* s, void* v) {
  rowform = formof(q, false);
  putval(v, s->s_col, s->s_expr->n_type, strlength(s->s_expr));
}

void emit(query* q) {
  if (q->q_nest == 0) pagestep(q->q_resfp);
  fline(q->q_resfp);
}

}  // namespace

int newgroup(const query* q, const char* cur, const char* prev) {
  if (q->q_group == nullptr) return 0;
  for (const fieldref* f = q->q_group->fl_first; f != nullptr && f <= q->q_group->fl_last; ++f) {
    int w = keywidth(f);
    if (f->fr_rowpos < 0 || w == 0) continue;
    if (std::memcmp(cur + f->fr_rowpos, prev + f->fr_rowpos, static_cast<size_t>(w)) != 0) return 1;
  }
  return 0;
}

void grouppass(query* q) {
  FILE* in = q->q_intfp;
  if (in == nullptr) return;
  rowreader rows(in);  // freed whichever way the pass ends (Ctrl-C unwinds through it)
  const char* row = nullptr;
  size_t got = 0;
  bool have = rows.next(row, got);
  size_t first = have ? got : 0;
  size_t size = (first > static_cast<size_t>(sqlpbufsiz) ? first : static_cast<size_t>(sqlpbufsiz)) + 2;
  // Room for the furthest group-by field of the layout as well.
  if (q->q_group != nullptr)
    for (const fieldref* f = q->q_group->fl_first; f != nullptr && f <= q->q_group->fl_last; ++f) {
      size_t end = static_cast<size_t>(f->fr_rowpos > 0 ? f->fr_rowpos : 0) + static_cast<size_t>(keywidth(f)) + 2;
      if (end > size) size = end;
    }
  rowbuf cur(size), prev(size);
  tablemasks(q->q_having);
  int lev = q->q_agglev == 2 ? 1 : 2;    // comival mode of a group's value
  int resetlev = q->q_agglev == 2 ? 0 : 1;
  bool any = false;
  int64_t nrows = 0;
  lineclear();
  for (; have; have = rows.next(row, got)) {
    if (++nrows % POLLROWS == 0 && inusel == 0) intrpoll();
    cur.take(row, got);
    int changed = any ? newgroup(q, cur.b, prev.b) : 0;
    bool rejected = false;
    if (changed && q->q_having != nullptr && truth(comival(q->q_having, prev.b, 2)) == 0) {
      rejected = true;
      for (selitem* s = q->q_fsel; s != nullptr && s <= q->q_lsel; ++s)
        if (rowitem(s)) aggreset(s->s_expr, resetlev);
    }
    bool suppress = !changed || rejected;
    for (selitem* s = q->q_fsel; s != nullptr && s <= q->q_lsel; ++s) {
      if (!rowitem(s)) continue;
      if (s->s_carried) {
        s->s_expr->n_carried = 1;
        s->s_expr->n_lineoff = s->s_rowpos;
      }
      if (changed && !rejected) {
        void* v;
        if (lev == 1 && hasagg(s->s_expr)) {
          accumulate(s->s_expr, prev.b, 1);  // the group's values feed the outer aggregates
          v = noval();
        } else {
          v = comival(s->s_expr, prev.b, lev);
        }
        if (isnoval(v))
          suppress = true;
        else if (!suppress)
          putitem(q, s, v);
      }
      accumulate(s->s_expr, cur.b, 0);
    }
    accumulate(q->q_having, cur.b, 0);
    if (suppress)
      lineclear();
    else
      emit(q);
    prev.swap(cur);  // the next row replaces the whole of cur
    any = true;
  }
  if (!any && q->q_group != nullptr) return;
  if (q->q_agglev != 2 && q->q_having != nullptr && truth(comival(q->q_having, prev.b, 2)) == 0) return;
  lineclear();
  for (selitem* s = q->q_fsel; s != nullptr && s <= q->q_lsel; ++s) {
    if (!rowitem(s)) continue;
    if (s->s_carried) {
      s->s_expr->n_carried = 1;
      s->s_expr->n_lineoff = s->s_rowpos;
    }
    if (q->q_agglev == 2) accumulate(s->s_expr, prev.b, 1);
    void* v = comival(s->s_expr, prev.b, 2);
    if (!isnoval(v)) putitem(q, s, v);
  }
  emit(q);
}
