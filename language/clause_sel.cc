// The select list of a query block: resolution and typing of its items,
// the aggregate rules, the positions of the carried values in the row and,
// for the top query block, the column headings and output columns.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "include/dict.h"
#include "include/loopstate.h"
#include "include/tree.h"
#include "include/types.h"
#include "language/checks.h"
#include "language/parse.h"

namespace {

// The headings of the top select list: the captured text split at its
// commas.  next() never reads past the capture buffer.
struct headings {
  // The pointer walks through the capture buffer itself, without copying. splitheadings() has to
  // run before the first cur(), or the whole list would come back as one heading.
  const char* at = seltext;
  const char* end = seltext + SELTEXTSIZE;
  const char* cur() const { return at < end ? at : ""; }
  void next() {
    if (at < end) at += strnlen(at, static_cast<size_t>(end - at)) + 1;
  }
};

void splitheadings() {
  // The length is taken before the first comma becomes a NUL; measured again inside the loop it
  // would end at the first piece. A comma inside a literal cuts as well, so 'a,b' gives two
  // pieces.
  size_t n = strnlen(seltext, SELTEXTSIZE);
  for (size_t i = 0; i < n; ++i) {
    if (seltext[i] == ',') seltext[i] = 0;
    else if (seltext[i] == '\n') seltext[i] = ' ';
  }
}

bool plainfld(int f, int16_t rt) {
  return f >= 1 && static_cast<size_t>(f) < fldtab.size() && fldtab[f].f_rt == rt && fldtab[f].f_typ != T_COMBINED;
}

bool rdlocked(int f) { return static_cast<size_t>(f) < rdlock.size() && rdlock[f] != 0; }

void colrecord(int16_t w) {
  // ncols, not colwid.size(), tells how many columns are recorded: the vector grows here on demand
  // and is not shortened.
  if (colwid.size() <= static_cast<size_t>(ncols)) colwid.resize(static_cast<size_t>(ncols) + 1);
  colwid[ncols++] = w;
}

int lockmsg(int f) {
  char name[FLDNAMEBUF];
  fldcomp(static_cast<int16_t>(f), name);
  std::fprintf(stderr, "Field: %s requires a password, use 'unlock.'\n", name);
  return -1;
}

// name.* in a subquery: the widths of the record type's fields.
int rtwidth(int16_t rt, int16_t* width /*out*/) {
  *width = 0;
  if (rt < 1 || static_cast<size_t>(rt) >= fldrange.size()) return 0;
  for (int f = fldrange[rt].first; f >= 1 && f <= fldrange[rt].last; ++f) {
    if (!plainfld(f, rt)) continue;
    if (rdlocked(f)) return lockmsg(f);
    *width = static_cast<int16_t>(*width + typewidth(fldtab[f].f_typ, fldtab[f].f_len));
    ++nfields;
  }
  return 0;
}

// name.* in the top block: one column per field, titled with its name;
// *column receives the column after them.
int rtcolumns(int16_t rt, int16_t* column /*in-out*/) {
  if (rt < 1 || static_cast<size_t>(rt) >= fldrange.size()) return 0;
  char name[FLDNAMEBUF];
  for (int f = fldrange[rt].first; f >= 1 && f <= fldrange[rt].last; ++f) {
    if (!plainfld(f, rt)) continue;
    if (rdlocked(f)) return lockmsg(f);
    fldcomp(static_cast<int16_t>(f), name);
    int16_t title = static_cast<int16_t>(std::strlen(name) + 1);
    // colwid keeps the width of the title and its separator, not that of the column: an INTEGER
    // field dept of length 4 records 5, while its values make the column 7 wide.
    colrecord(title);
    int16_t w = std::max(title, typewidth(fldtab[f].f_typ, fldtab[f].f_len));
    headplace(name, *column, fldtab[f].f_typ);
    ++nfields;
    *column = static_cast<int16_t>(*column + w);
  }
  return 0;
}

// The first match in from order wins. An alias does not hide the table's own name, so with "emp e"
// both e.* and emp.* find the table. No match gives null.
tabent* itemtable(query* b, const char* name) {
  for (tabent* t = b->q_ftab; t != nullptr && t <= b->q_ltab; ++t)
    if ((t->t_alias != nullptr && std::strcmp(t->t_alias, name) == 0) || std::strcmp(t->t_name, name) == 0) return t;
  return nullptr;
}

}  // namespace

// Goes through the items once, in select order, moving the shared rowpos, headpos and nfields past
// each. A failure does not end the loop: later items are still resolved so that their messages
// appear too, but expression items are no longer laid out.
int selcheck(query* b) {
  bool top = nestlevel == 0;
  headings h;
  if (top) splitheadings();
  bool fail = false;
  bool anyagg = false;
  int prevd = 0;
  for (selitem* s = b->q_fsel; s != nullptr && s <= b->q_lsel; ++s) {
    if (s->s_expr == nullptr) {  // name.*
      s->s_carried = 1;
      s->s_rowpos = rowpos;
      s->s_col = headpos;
      s->s_tab = itemtable(b, s->s_name);
      if (s->s_tab == nullptr) {
        std::fprintf(stderr, "Invalid record type specification in the 'select' clause: %s\n", s->s_name);
        fail = true;
        continue;
      }
      if (!top) {
        int16_t w;
        if (rtwidth(s->s_tab->t_rt, &w) < 0) fail = true;
        rowpos = static_cast<int16_t>(rowpos + w);
        headpos = static_cast<int16_t>(headpos + w);
      } else {
        int16_t column = headpos;
        if (rtcolumns(s->s_tab->t_rt, &column) < 0) fail = true;
        headpos = rowpos = column;
        // name.* is a single piece of the captured text however many columns it opens, so the
        // headings advance by one.
        h.next();
      }
      continue;
    }
    node* e = s->s_expr;
    bool bad = exprres(e, b) < 0 || settyp(e) < 0;
    // aggdepth() can move rowpos and nfields. An item without an aggregate is carried whole and
    // placed further down, so for depth 0 both are put back first; otherwise its space would be
    // counted twice.
    int16_t rp = rowpos, nf = nfields;
    int d = aggdepth(e);
    if (d == 0) {
      rowpos = rp;
      nfields = nf;
    } else {
      anyagg = true;
    }
    // From one aggregate item to the next the depth may stay or fall but not rise: 2 then 1
    // passes, 1 then 2 fails. Plain items leave prevd alone.
    if (prevd != 0 && prevd < d) {
      std::fprintf(stderr, "Aggregate function imbalance in the 'select' clause.\n");
      fail = true;
    } else {
      if (bad) fail = true;
      if (d != 0) prevd = d;
    }
    if (d > 2) {
      std::fprintf(stderr, "Aggregate functions nested too deeply in the 'select' clause.\n");
      fail = true;
    } else if (d == 2 && b->q_group == nullptr) {
      std::fprintf(stderr, "Aggregate functions may not be nested without a 'group by' clause.\n");
      fail = true;
    }
    if (fail) continue;
    int16_t width = iexwdth(e);
    int16_t hw = 0;
    if (top) {
      s->s_col = headplace(h.cur(), headpos, e->n_type);
      hw = static_cast<int16_t>(std::strlen(h.cur()) + 1);
    } else {
      s->s_col = headpos;
    }
    // The output column must hold the title as well as the value, while rowpos grows by the value
    // alone. With the title dept+dept+dept, headpos moves by 15 and rowpos by the value's 7, so
    // the two positions may differ from here on.
    headpos = static_cast<int16_t>(headpos + std::max(hw, width));
    if (top) h.next();
    if (d != 0) {
      b->q_agglev = static_cast<int16_t>(d);
    } else {
      s->s_carried = 1;
      s->s_rowpos = rowpos;
      ++nfields;
      rowpos = static_cast<int16_t>(rowpos + width);
    }
  }
  if (b->q_agglev == 0) b->q_agglev = b->q_unique ? 1 : 0;
  // A having clause excuses the missing aggregate in the select list.
  if (!anyagg && b->q_group != nullptr && b->q_having == nullptr) {
    std::fprintf(stderr, "An aggregate function is required when using a 'group by' clause.\n");
    fail = true;
  }
  if (anyagg && b->q_unique) {
    std::fprintf(stderr, "Warning: 'unique' may not be used with aggregate functions.\n");
    std::fprintf(stderr, "The 'unique' specification will be ignored\n");
    b->q_unique = 0;
  }
  return fail ? -1 : 0;
}

// Lays out select * from the tables themselves, in from order. Title widths count only in the top
// block with a page length set; otherwise the value widths alone move the positions. Unlike
// selcheck(), it returns at the first locked field.
int starcheck(query* b) {
  bool top = nestlevel == 0;
  char name[FLDNAMEBUF];
  for (tabent* t = b->q_ftab; t != nullptr && t <= b->q_ltab; ++t) {
    int16_t rt = t->t_rt;
    if (rt < 1 || static_cast<size_t>(rt) >= fldrange.size()) continue;
    for (int f = fldrange[rt].first; f >= 1 && f <= fldrange[rt].last; ++f) {
      if (!plainfld(f, rt)) continue;
      if (rdlocked(f)) return lockmsg(f);
      int16_t w = 0;
      if (top && pagelines != 0) {
        fldcomp(static_cast<int16_t>(f), name);
        headplace(name, headpos, fldtab[f].f_typ);
        w = static_cast<int16_t>(std::strlen(name) + 1);
        colrecord(w);
      }
      w = std::max(w, typewidth(fldtab[f].f_typ, fldtab[f].f_len));
      rowpos = static_cast<int16_t>(rowpos + w);
      headpos = static_cast<int16_t>(headpos + w);
      ++nfields;
    }
  }
  if (b->q_agglev == 0) b->q_agglev = b->q_unique ? 1 : 0;
  return 0;
}
