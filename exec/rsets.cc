// Record sets of query execution: building a table's set from a sargable
// where clause (mkset) by direct access, from the value list of a subquery
// (insub) or by filtering (filterset); creating, clearing, combining and
// removing the set files; duplicate removal of a subquery's result file.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exec/eval.h"
#include "exec/exec.h"
#include "exec/group.h"
#include "include/dict.h"
#include "include/types.h"
#include "loop/intr.h"
#include "store/field.h"
#include "store/recio.h"
#include "store/sarg.h"
#include "store/select.h"
#include "support/errlog.h"
#include "support/extprog.h"
#include "support/fileio.h"
#include "support/openlayer.h"

int64_t setsbuilt = 0;

namespace {

constexpr int SORTCMDSIZ = DEFORDCNT * 12 + 79;  // the ksort command line
constexpr int SUBVALSIZ = 512;                     // one value of a subquery row

// A private set of one AND, removed however its scope ends.
struct privset {
  rset* s = nullptr;
  char* name = nullptr;
  ~privset() {
    if (s != nullptr) rsfree(s, name);
    std::free(name);
  }
};

bool isfield(const node* n) { return n != nullptr && n->n_kind == K_FIELD && n->n_ref.f != nullptr; }

}  // namespace

rset* rsnew(int16_t rt, char** name, bool heap) {
  std::string path = tmpname();
  int fd = crtfil(path.c_str(), 0, 0);
  if (fd >= 0) clsfil(fd);
  fd = opnfil(path.c_str(), O_RDWR, 0, 0);
  if (fd < 0) {
    std::fprintf(stderr, "Can't open temp file: %s\n", path.c_str());
    sqlerr("mkset");
  }
  if (heap) {
    *name = static_cast<char*>(xalloc(path.size() + 1, "There is insufficient memory"));
    std::memcpy(*name, path.c_str(), path.size() + 1);
  } else {
    *name = vstr(path.c_str());
  }
  rset* s = new rset;
  s->rs_fd = fd;
  s->rs_buf = static_cast<unsigned char*>(xalloc(RSBLOCK, "There is insufficient memory for this query"));
  std::memset(s->rs_buf, 0, RSBLOCK);
  s->rs_blk = -1;
  s->rs_rt = rt;
  if (!heap) {
    hdrread(rt);
    int32_t next = hdrcached(rt).nextrec;
    unsigned char zero = 0;
    rswrite(fd, &zero, 1, static_cast<int64_t>(next > 0 ? next : 0) / 8 + RSHEAD);
    rsclear(s);
  }
  ++setsbuilt;
  return s;
}

void rsclear(rset* s) {
  if (s == nullptr) return;
  rsflush(s);
  s->rs_blk = -1;
  s->rs_dirty = 0;
  int64_t size = fio_size(s->rs_fd);
  if (size < 0) error("Unable to read a record set work file", 0);
  if (size <= RSHEAD) return;
  std::vector<unsigned char> zero(static_cast<size_t>(size - RSHEAD), 0);
  rswrite(s->rs_fd, zero.data(), static_cast<int64_t>(zero.size()), RSHEAD);
}

namespace {

// s becomes s AND other (and == true) or s OR other, from byte RSHEAD on;
// bytes of s beyond the end of other count other's as zeros.
void rscombine(rset* s, rset* other, bool both) {
  rsflush(s);
  rsflush(other);
  s->rs_blk = other->rs_blk = -1;
  int64_t size = fio_size(s->rs_fd);
  int64_t osize = fio_size(other->rs_fd);
  if (size < 0 || osize < 0) error("Unable to read a record set work file", 0);
  if (!both && osize > size) size = osize;  // a union may reach further
  if (size <= RSHEAD) return;
  std::vector<unsigned char> a(static_cast<size_t>(size), 0);
  std::vector<unsigned char> b(static_cast<size_t>(size), 0);
  rsread(s->rs_fd, a.data(), size, 0);
  if (osize > 0) rsread(other->rs_fd, b.data(), std::min(size, osize), 0);
  for (size_t i = RSHEAD; i < a.size(); ++i) a[i] = both ? (a[i] & b[i]) : (a[i] | b[i]);
  rswrite(s->rs_fd, a.data() + RSHEAD, size - RSHEAD, RSHEAD);
}

}  // namespace

void rsand(rset* s, rset* other) { rscombine(s, other, true); }
void rsor(rset* s, rset* other) { rscombine(s, other, false); }

void rsfree(rset* s, const char* name) {
  if (s == nullptr) return;
  rsclose(&s->rs_fd);
  if (name != nullptr) rmfil(name);
  std::free(s->rs_buf);
  delete s;
}

void sortuniq(query* q) {
  char* cmd = static_cast<char*>(std::malloc(SORTCMDSIZ + 2 * 64));
  if (cmd == nullptr) {
    std::fputs("SQL: There is insufficient memory\n", stderr);
    std::exit(1);
  }
  if (q->q_resfp != nullptr) clsstr(q->q_resfp);
  q->q_resfp = nullptr;
  std::snprintf(cmd, SORTCMDSIZ + 2 * 64, "ksort -ut\\011 -o %s %s", q->q_resname, q->q_resname);
  sortrun(cmd);
  std::free(cmd);
  if (inusel == 0) intrpoll();  // a Ctrl-C that stopped the sort abandons the statement (see sortint)
  q->q_resfp = opnstr(q->q_resname, "r", 0);
  if (q->q_resfp == nullptr) {
    std::fprintf(stderr, "Can't open intermediate file: %s\n", q->q_resname);
    sqlerr("sortint");
  }
}

int directset(node* n, rset* s, tabent* t, int16_t extra) {
  int r = makesargs(n, t);
  if (r == -2) {
    sargfree(t);
    return 0;
  }
  ev.collect = s;
  ev.setop = SETADD;
  noseqscan = 1;
  ev.cur = t;
  newchain(n, t, extra);
  if (r == 1) {
    sargfree(t);
    noseqscan = 0;
    rowstep();
    return 0;
  }
  if (t->t_nsarg == 0) {
    sargfree(t);
    noseqscan = 0;
    return -1;
  }
  runsel(t);
  if (noseqscan) {
    noseqscan = 0;
    return -1;
  }
  return 0;
}

void filterset(rset* s, node* n, tabent* t, int16_t extra) {
  ev.collect = s;
  ev.setop = SETDROP;
  newchain(n, t, extra);
  if (ev.chain == nullptr) return;
  ev.cur = t;
  for (int16_t r = rsfirst(s); r == 1; r = rsnext(s)) {
    ev.cur = t;
    rowstep();
  }
}

int insub(node* cmp, node* left, query* sub, rset* s, tabent* t) {
  doquerr(sub);
  sortuniq(sub);
  // The left fields, in order.
  std::vector<fieldref*> fields;
  if (isfield(left)) {
    fields.push_back(left->n_ref.f);
  } else {
    flist* fl = left->n_ref.t->ts_ref.fl;
    for (fieldref* f = fl->fl_first; f <= fl->fl_last; ++f) fields.push_back(f);
  }
  // Strings compare as patterns and a null string only with a null one:
  // the comparison itself then decides each record found.
  bool retest = false;
  for (fieldref* f : fields)
    if (fldtab[f->fr_fld].f_typ == T_STRING) retest = true;
  // The value list, read whole first: the comparison may run the subquery
  // again while records are selected.
  std::vector<std::vector<char>> rows;
  FILE* fp = sub->q_resfp;
  if (fp != nullptr) {
    std::fseek(fp, 0, SEEK_SET);
    std::vector<char> buf(SUBVALSIZ);
    for (;;) {
      std::vector<char> row;
      bool end = false;
      for (fieldref* f : fields) {
        std::fill(buf.begin(), buf.end(), 0);
        if (isnoval(readval(fp, buf.data(), fldtab[f->fr_fld].f_typ, SUBVALSIZ))) {
          end = true;
          break;
        }
        row.insert(row.end(), buf.begin(), buf.end());
      }
      if (end) break;
      int c = rvterm;
      while (c != '\n' && c != EOF) c = std::fgetc(fp);
      if (c == EOF) std::clearerr(fp);
      rows.push_back(std::move(row));
    }
  }
  for (const std::vector<char>& row : rows) {
    ev.collect = s;
    ev.setop = SETADD;
    ev.cur = t;
    if (retest)
      newchain(cmp, t);
    else
      ev.chain = ev.tail = nullptr;
    noseqscan = 1;
    for (size_t i = 0; i < fields.size(); ++i)
      addsarg(fields[i]->fr_fld, row.data() + i * SUBVALSIZ, OP_EQ, t);
    runsel(t);
    if (noseqscan) {
      noseqscan = 0;
      return -1;
    }
  }
  return 0;
}

namespace {

// Builds the records of n into s.  fresh: s is known to be empty, so an
// AND may clear, filter and intersect it in place; otherwise (a side of an
// OR adding to what the other sides found) the AND is built on its own and
// added.  extra: below an OR every part of an AND that can be evaluated for
// t decides the records (t's bit), not only the parts that refer to t; at
// the top the parts without t are decided at their own tables' levels.
int mkinto(node* n, rset* s, tabent* t, bool fresh, int16_t extra) {
  int16_t bit = tabbit(t);
  if (n == nullptr || !(n->n_sargmask & bit)) return -1;
  if (n->n_dirmask & bit) return directset(n, s, t, extra);
  switch (n->n_astyle) {
    case AS_OR: {
      int16_t below = static_cast<int16_t>(extra | bit);
      int a = mkinto(n->n_left, s, t, fresh, below);
      int b = a == 0 ? mkinto(n->n_right, s, t, false, below) : -1;
      return a == 0 && b == 0 ? 0 : -1;
    }
    case AS_AND: {
      if (!fresh) {
        privset whole;
        whole.s = rsnew(t->t_rt, &whole.name, true);
        if (mkinto(n, whole.s, t, true, extra) != 0) return -1;
        rsor(s, whole.s);
        return 0;
      }
      int a = mkinto(n->n_left, s, t, true, extra);
      if (a != 0) {
        rsclear(s);
        if (mkinto(n->n_right, s, t, true, extra) != 0) return -1;
        filterset(s, n->n_left, t, extra);
        return 0;
      }
      privset p;
      p.s = rsnew(t->t_rt, &p.name, true);
      if (mkinto(n->n_right, p.s, t, true, extra) == 0)
        rsand(s, p.s);
      else
        filterset(s, n->n_right, t, extra);
      return 0;
    }
    case AS_SUBLIST:
      return insub(n, n->n_left, n->n_right->n_ref.t->ts_ref.q, s, t) == 0 ? 0 : -1;
  }
  return -1;
}

}  // namespace

int mkset(node* n, rset* s, tabent* t) {
  int16_t bit = tabbit(t);
  if (n == nullptr || !(n->n_sargmask & bit)) return -1;
  if (n->n_dirmask & bit) return directset(n, s, t);
  bool fresh = s == nullptr;
  if (s == nullptr) {
    if (t->t_rs != nullptr) {
      rsclear(t->t_rs);
    } else {
      t->t_rs = rsnew(t->t_rt, &t->t_setname, false);
    }
    s = t->t_rs;
  }
  return mkinto(n, s, t, fresh, 0);
}
