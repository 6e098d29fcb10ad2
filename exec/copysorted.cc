// Copying the sorted intermediate file of an ordered or unique query to
// its result stream: a subquery's rows field by field, the top query's rows
// rearranged from their intermediate positions to their output columns
// (or, with page length 0, packed and joined by the separator, as rows
// written directly are), every DATE turned from its day number back into
// its date text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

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

// Date texts by day number, kept as they are made: sorted rows meet the
// same few thousand dates over and over.  Direct-mapped on the day number,
// so a run of consecutive days never evicts itself.
constexpr int DATESLOTS = 4096;
constexpr int DATESLOTTEXT = 16;  // room for any text fmtdate4 gives
struct datecache {
  struct slot {
    int32_t dn = INT32_MIN;  // none yet
    int len = 0;
    char text[DATESLOTTEXT];
  };
  std::vector<slot> slots = std::vector<slot>(DATESLOTS);
  bool load = false;  // four-digit years, for the bulk loader
  const char* text(int16_t dn, int& len /*out*/) {
    slot& s = slots[static_cast<uint16_t>(dn) % DATESLOTS];
    if (s.dn != dn) {
      char t[DATE4TEXT + 1 + DATESLOTTEXT];
      int n = DATETEXT;
      if (load)
        n = fmtdate4(dn, t);
      else
        fmtdate(dn, t);
      if (n > DATESLOTTEXT) n = DATESLOTTEXT;
      std::memcpy(s.text, t, static_cast<size_t>(n));
      s.len = n;
      s.dn = dn;
    }
    len = s.len;
    return s.text;
  }
};

// Rows gathered for one write to the result stream; a write error ends the
// program as fline's does.  On a terminal every row goes out as it is
// made, as the stream itself would send it.
constexpr size_t OUTBUFSIZ = 64 * 1024;
struct outbuf {
  FILE* o_fp;
  std::vector<char> o_b = std::vector<char>(OUTBUFSIZ);
  size_t o_n = 0;
  bool o_tty;
  explicit outbuf(FILE* fp) : o_fp(fp), o_tty(isatty(fileno(fp)) != 0) {}
  // The end of a row.
  void rowend() {
    if (o_tty) flush();
  }
  // Room for k more bytes at the end; the caller adds them to o_n.
  char* room(size_t k) {
    if (o_n + k > o_b.size()) flush();
    if (k > o_b.size()) o_b.resize(k);
    return o_b.data() + o_n;
  }
  void add(const char* p, size_t k) {
    std::memcpy(room(k), p, k);
    o_n += k;
  }
  void flush() {
    if (o_n > 0) std::fwrite(o_b.data(), 1, o_n, o_fp);
    o_n = 0;
    if (std::ferror(o_fp)) sqlerr("Temp file write error");
  }
};

// The sorted rows read a large block at a time (a few system calls for the
// whole file); each line as getline gives it, its line end included.
constexpr size_t INBUFSIZ = 64 * 1024;
struct linereader {
  FILE* l_fp;
  std::vector<char> l_b = std::vector<char>(INBUFSIZ);
  size_t l_beg = 0, l_end = 0;
  bool l_eof = false;
  explicit linereader(FILE* fp) : l_fp(fp) {}
  // The next line, or false at the end of the file.
  bool next(const char*& line /*out*/, size_t& len /*out*/) {
    for (size_t scan = l_beg;;) {
      const void* nl = std::memchr(l_b.data() + scan, '\n', l_end - scan);
      if (nl != nullptr || (l_eof && l_end > l_beg)) {
        size_t stop = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - l_b.data()) + 1 : l_end;
        line = l_b.data() + l_beg;
        len = stop - l_beg;
        l_beg = stop;
        return true;
      }
      if (l_eof) return false;
      // Keep the part line, make room after it and read on.
      std::memmove(l_b.data(), l_b.data() + l_beg, l_end - l_beg);
      l_end -= l_beg;
      l_beg = 0;
      scan = l_end;
      if (l_end == l_b.size()) l_b.resize(l_b.size() * 2);  // a line longer than the buffer
      size_t got = std::fread(l_b.data() + l_end, 1, l_b.size() - l_end, l_fp);
      l_end += got;
      if (got == 0) l_eof = true;
    }
  }
};

// One value of a packed row (page length 0): the row's bytes, or for a
// DATE the date text of its day number; blanks where the row is short.
void packedtext(const span& s, const char* row, int rowlen, datecache& dates, outbuf& ob) {
  int a = s.from + s.shift;
  if (a < 0 || a >= rowlen) {
    if (s.textw > 0) {
      std::memset(ob.room(static_cast<size_t>(s.textw)), ' ', static_cast<size_t>(s.textw));
      ob.o_n += static_cast<size_t>(s.textw);
    }
    return;
  }
  if (s.type == T_DATE) {
    int n;
    const char* t = dates.text(workdate(row + a), n);
    ob.add(t, static_cast<size_t>(n));
    return;
  }
  int n = s.textw;
  if (a + n > rowlen) n = rowlen - a;
  if (n > 0) ob.add(row + a, static_cast<size_t>(n));
}

// The steps that put one row at its output columns, in the order they are
// taken (a later step writes over an earlier one): copies of row bytes,
// and date texts made from the day numbers in the row.
struct colstep {
  int c_from, c_to, c_n;  // a copy of c_n bytes; for a date, c_from is where its day number is
  bool c_date;
  int c_textw;            // a date's width when the row holds no day number there
};

// True when step c writes nothing that the steps before it have not
// already left there: a copy in place of bytes that an
// earlier copy in place covers, with no step between them writing there.
bool redundant(const std::vector<colstep>& steps, const colstep& c) {
  if (c.c_date || c.c_from != c.c_to) return false;
  for (size_t i = steps.size(); i-- > 0;) {
    const colstep& e = steps[i];
    int ebeg = e.c_to, eend = e.c_date ? e.c_to + DATESLOTTEXT : e.c_to + e.c_n;
    bool overlaps = ebeg < c.c_to + c.c_n && c.c_to < eend;
    if (!e.c_date && e.c_from == e.c_to && e.c_to <= c.c_to && c.c_to + c.c_n <= e.c_to + e.c_n) return true;
    if (overlaps) return false;
  }
  return false;
}

std::vector<colstep> colsteps(const query* q, const std::vector<span>& spans) {
  std::vector<colstep> steps;
  auto add = [&](const colstep& c) {
    if (!redundant(steps, c)) steps.push_back(c);
  };
  if (q->q_star) add(colstep{0, 0, hdwidth, false, 0});
  for (const span& s : spans) {
    add(colstep{s.from, s.to, s.colw, false, 0});
    if (s.type == T_DATE) add(colstep{s.from + s.shift, s.to + s.shift, 0, true, s.textw});
  }
  return steps;
}

// What a row's line starts as, and how its bytes print: the line of a row
// that sets nothing (blanks, and sepchar wherever the heading has one),
// and the separator positions.  TAB, line end and NUL print as blanks.
struct linefix {
  int l_end;  // bytes printed before the line end
  std::vector<char> l_base;
  std::vector<int> l_seps;
};

void linefixof(linefix& f) {
  f.l_end = hdwidth - 1;
  if (f.l_end > lim()) f.l_end = lim();
  if (f.l_end < 0) f.l_end = 0;
  f.l_base.assign(static_cast<size_t>(f.l_end), ' ');
  for (int i = 0; i < f.l_end; ++i)
    if (headline != nullptr && headline[i] == sepchar) {
      f.l_base[static_cast<size_t>(i)] = sepchar;
      f.l_seps.push_back(i);
    }
}

// The bytes of w equal to the byte repeated in pat, each flagged by its
// high bit (exact: no borrow crosses between bytes).
uint64_t bytesof(uint64_t w, uint64_t pat) {
  constexpr uint64_t lows = 0x7f7f7f7f7f7f7f7full;
  uint64_t x = w ^ pat;
  return ~(((x & lows) + lows) | x | lows);
}

// Copies n bytes from src to out at `to`, mapped as they print (TAB, line
// end and NUL as blanks), within the line buffer and the printed part;
// eight bytes at a time.
void putbytes(const linefix& f, const char* src, int n, int to, char* out) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  int k = to < 0 ? -to : 0;
  int k1 = std::min({n, lim() - to, f.l_end - to});
  char* d = out + to;
  for (; k + 8 <= k1; k += 8) {
    uint64_t w;
    std::memcpy(&w, src + k, 8);
    uint64_t hit = bytesof(w, ones * '\t') | bytesof(w, ones * '\n') | bytesof(w, 0);
    if (hit != 0) {
      uint64_t m = (hit >> 7) * 0xff;  // whole bytes
      w = (w & ~m) | (ones * ' ' & m);
    }
    std::memcpy(d + k, &w, 8);
  }
  for (; k < k1; ++k) {
    char c = src[k];
    d[k] = c == '\t' || c == '\n' || c == '\0' ? ' ' : c;
  }
}

// The printed line of one row and its line end into out (l_end + 1 bytes).
// Dates show as the date text (two-digit years) whatever the row form.
void columnrow(const std::vector<colstep>& steps, const linefix& f, const char* row, int rowlen,
               datecache& dates, char* out) {
  static const char blanks[DATESLOTTEXT + 1] = "                ";
  std::memcpy(out, f.l_base.data(), static_cast<size_t>(f.l_end));
  for (const colstep& c : steps) {
    if (!c.c_date) {
      int from = c.c_from, to = c.c_to, n = c.c_n;
      if (from < 0) {  // only bytes inside the row are copied
        n += from;
        to -= from;
        from = 0;
      }
      if (n > rowlen - from) n = rowlen - from;
      if (n > 0) putbytes(f, row + from, n, to, out);
      continue;
    }
    const char* t = blanks;
    int n = std::min(std::max(c.c_textw, 0), DATESLOTTEXT);
    if (c.c_from >= 0 && c.c_from < rowlen) t = dates.text(workdate(row + c.c_from), n);
    if (c.c_to >= 0 && c.c_to + n <= lim()) putbytes(f, t, n, c.c_to, out);
  }
  for (int p : f.l_seps) out[p] = sepchar;
  out[f.l_end] = '\n';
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
  std::vector<colstep> steps = colsteps(q, spans);
  datecache shown, packed;  // date texts of printed columns, of packed rows
  packed.load = formof(q, false) == RF_LOAD;
  linefix fix;
  linefixof(fix);
  std::string heading;  // the bytes prhead writes, made once
  if (pagelines != 0) headtext(heading);
  outbuf ob(out);
  linereader rows(in);
  const char* row;
  size_t got;
  while (rows.next(row, got)) {
    int rowlen = static_cast<int>(got);
    if (pagelines == 0) {
      // Values joined by sepchar; the one after the last value becomes the
      // line end (it is always the last byte added, whatever was written
      // out in between).
      for (const span& s : spans) {
        packedtext(s, row, rowlen, packed, ob);
        *ob.room(1) = sepchar;
        ++ob.o_n;
      }
      if (spans.empty()) {
        *ob.room(1) = '\n';
        ++ob.o_n;
      } else {
        ob.o_b[ob.o_n - 1] = '\n';
      }
      ob.rowend();
      continue;
    }
    // The pagination rule, the heading going into the same buffer.
    int32_t before = pageline++;
    if (before % pagelines == 0) {
      ob.add(heading.data(), heading.size());
      pageline = 4;
    }
    size_t n = static_cast<size_t>(fix.l_end) + 1;
    columnrow(steps, fix, row, rowlen, shown, ob.room(n));
    ob.o_n += n;
    ob.rowend();
  }
  ob.flush();
  lineclear();
}
