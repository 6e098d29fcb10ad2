// The nested-loop join of one query block: the table masks of a where
// clause, the choice of the table that drives each level, the residual
// chains threaded through the nodes, the per-record step and the record
// selection of one table.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exec/eval.h"
#include "exec/exec.h"
#include "include/dict.h"
#include "include/loopstate.h"
#include "include/types.h"
#include "loop/intr.h"
#include "store/field.h"
#include "store/recio.h"
#include "store/sarg.h"
#include "store/select.h"
#include "support/errlog.h"

// State of the level being run. rowstep takes no arguments, being also the callback given to usel,
// so the table, its chain and the set to mark reach it through here.
evstate ev = {nullptr, nullptr, nullptr, nullptr, SETADD};

namespace {

// loadfields' record buffer (recbufsize bytes, null until first needed).
char* recbuf = nullptr;
// Zero while there is no buffer, so the first call of loadfields allocates one.
size_t recbufsize = 0;

int16_t nestof(const tabent* t) { return t->t_query != nullptr ? t->t_query->q_nest : 0; }

int16_t fieldmask(const fieldref* f) {
  return f != nullptr && f->fr_tab != nullptr ? tabbit(f->fr_tab) : 0;
}

// No table of t's own block in mask: the node is decided by constants,
// enclosing tables and subqueries alone, so every level of the block keeps it.
bool blockfree(int16_t mask, const tabent* t) {
  // A mask is an int16_t with one bit per tabpool slot, hence the limit of 16.
  for (int i = 0; i < tabcnt && i < 16; ++i)
    if ((mask & (1 << i)) && tabpool[i].t_query == t->t_query) return false;
  return true;
}

// The link is cleared first, since the node may still carry one from the chain of another level.
void append(node* n) {
  n->n_chain = nullptr;
  if (ev.tail != nullptr)
    ev.tail->n_chain = n;
  else
    ev.chain = n;
  ev.tail = n;
}

bool isunary(const node* n) { return n->n_kind == K_OPER && n->n_ref.o->o_style == ST_UNARY; }

}  // namespace

// Reads the mask that blockmasks stored, so that must have run for q before.
int16_t querymask(const query* q) {
  return q != nullptr ? static_cast<int16_t>(q->q_xwork[0]) : 0;
}

// Joins the masks of the where clause, the select items and the having clause. Tables of enclosing
// blocks named inside q are included, which lets an outer node know that its subquery depends on
// them.
int16_t blockmasks(query* q) {
  int16_t m = tablemasks(q->q_where);
  for (selitem* s = q->q_fsel; s != nullptr && s <= q->q_lsel; ++s)
    if (s->s_expr != nullptr) m = static_cast<int16_t>(m | tablemasks(s->s_expr));
  m = static_cast<int16_t>(m | tablemasks(q->q_having));
  q->q_xwork[0] = m;
  return m;
}

// Works bottom-up and stores a mask in every node it visits: with x in slot 0 and y in slot 1,
// x.id = y.id gets 1 | 2 = 3. buildchain and unbound read these stored masks, so this must come
// first.
int16_t tablemasks(node* n) {
  if (n == nullptr) return 0;
  int16_t m = 0;
  switch (n->n_kind) {
    case K_FIELD:
      m = fieldmask(n->n_ref.f);
      break;
    case K_OPER:
    case K_CONV:
      m = static_cast<int16_t>(tablemasks(n->n_left) | tablemasks(n->n_right));
      break;
    case K_TSPEC: {
      tspec* ts = n->n_ref.t;
      if (ts != nullptr && ts->ts_kind == TS_QUERY && ts->ts_ref.q != nullptr) {
        m = blockmasks(ts->ts_ref.q);
      } else if (ts != nullptr && ts->ts_kind == TS_FLIST && ts->ts_ref.fl != nullptr) {
        for (fieldref* f = ts->ts_ref.fl->fl_first; f != nullptr && f <= ts->ts_ref.fl->fl_last; ++f)
          m = static_cast<int16_t>(m | fieldmask(f));
      }
      break;
    }
    default:
      break;
  }
  n->n_tabmask = m;
  return m;
}

// Returns -1 when the node needs a table, other than t, that has no current record yet. Tables of
// deeper blocks are skipped, as they get their records only while the subquery runs. While x
// drives and y waits, x.id = y.id + 1 is unbound.
int unbound(node* n, tabent* t, int16_t extra) {
  int16_t m = static_cast<int16_t>((n != nullptr ? n->n_tabmask : 0) | extra);
  for (int i = 0; i < tabcnt && i < 16; ++i) {
    if (!(m & (1 << i))) continue;
    tabent* e = &tabpool[i];
    if (e == t || nestof(e) > nestof(t)) continue;
    if (e->t_cur == 0) return -1;
  }
  return 0;
}

// Appends the part of n that can be decided at t's level, operands before their operator, and
// returns -1 if nothing was. For x.k > 5 and x.id = y.id with x driving first, only x.k > 5 is
// chained; the other side follows at y's level.
int buildchain(node* n, tabent* t, int16_t extra) {
  if (n == nullptr) return -1;
  if (n->n_kind == K_OPER && n->n_ref.o->o_code == OP_AND) {
    int16_t bit = tabbit(t);
    int got = 0;
    for (node* side : {n->n_left, n->n_right}) {
      if (side == nullptr) continue;
      int16_t m = static_cast<int16_t>(side->n_tabmask | extra);
      if (((m & bit) || blockfree(m, t)) && buildchain(side, t, extra) == 0) ++got;
    }
    if (got == 0) return -1;
    // The AND combines two results, so it joins the chain only when both sides did; otherwise the
    // one side's result stands for the whole.
    if (got == 2) append(n);
    return 0;
  }
  if (n->n_kind == K_OPER) {
    if (unbound(n, t, extra)) return -1;
    // Below an OR or a NOT every side of an AND stays, t's own bit
    // included: an operand missing from the chain would leave the OR
    // evaluating whatever lies on the stack.
    int16_t code = n->n_ref.o->o_code;
    if (code == OP_OR || code == OP_NOT) extra = static_cast<int16_t>(extra | n->n_tabmask | tabbit(t));
  }
  if (n->n_kind == K_OPER || n->n_kind == K_CONV) {
    if (n->n_left != nullptr) buildchain(n->n_left, t, extra);
    if (n->n_kind == K_OPER && !isunary(n) && n->n_right != nullptr) buildchain(n->n_right, t, extra);
  }
  append(n);
  return 0;
}

// A null n leaves the chain empty, which rowstep takes as true.
void newchain(node* n, tabent* t, int16_t extra) {
  ev.chain = ev.tail = nullptr;
  if (n != nullptr) buildchain(n, t, extra);
}

void loadfields(tabent* t) {
  int16_t rt = t->t_rt;
  if (rt < 1 || rt > nrec) return;
  int16_t words = reclen[rt];
  // reclen counts two-byte words: 250 words make 500 bytes.
  size_t bytes = 2 * static_cast<size_t>(words > 0 ? words : 0);
  // The record buffer is kept from row to row, taken again only when a
  // longer record needs more room.
  if (bytes + 2 > recbufsize) {
    char* grown = static_cast<char*>(xalloc(bytes + 2, "There is insufficient memory for the record buffer"));
    std::free(recbuf);
    recbuf = grown;
    recbufsize = bytes + 2;
  }
  char* rec = recbuf;
  const std::vector<fieldcopy>& copies = fieldcopies(t, bytes);
  if (words > 0) gett(rt, 1, rec, words);
  // Each field buffer needs c_size + 1 bytes, for the terminator.
  for (const fieldcopy& c : copies) {
    std::memcpy(c.c_ref->fr_buf, rec + c.c_off, c.c_size);
    c.c_ref->fr_buf[c.c_size] = '\0';
  }
  fieldsloaded(t);
}


// Handles the current record of ev.cur: loads it, tests it, then either marks it in a set or
// passes it on to a delete, an update, the next join level or the output.
void rowstep() {
  if (inusel == 0) intrpoll();
  // The levels below overwrite ev, so it is put back before the set is marked and the position
  // restored.
  evstate saved = ev;
  tabent* t = ev.cur;
  t->t_cur = loc(t->t_rt, nullptr);
  loadfields(t);
  int16_t h = ev.chain != nullptr ? evalchain(ev.chain) : 1;
  if (ev.collect == nullptr && h != 0) {
    query* q = t->t_query;
    if (q->q_nest == 0 && qmode == 3) {
      delqueue(t);
    } else if (q->q_nest == 0 && qmode == 2) {
      // Testing the record may have run a subquery that moved the position, so it is set back
      // first.
      rloc(t->t_rt, t->t_cur);
      writeupd();
    } else {
      rloc(t->t_rt, t->t_cur);
      // -2 means that every table of the block is already driving a level: the row is complete.
      if (dolevel(q) == -2) {
        emitrow(q);
      } else {
        // A node has a single chain link, and the inner level has rethreaded it. This rebuilds the
        // links for t's level; restoring ev afterwards brings back the head.
        ev.chain = ev.tail = nullptr;
        buildchain(q->q_where, t, 0);
      }
    }
    t->t_found = 1;
  }
  ev = saved;
  if (ev.collect != nullptr) {
    if (ev.setop == SETADD && h != 0) rsmark(ev.collect, t->t_cur, 1);
    if (ev.setop == SETDROP && h == 0) rsmark(ev.collect, t->t_cur, 0);
  }
  // Leaves the scan on this record, so that the caller's next step continues from it.
  if (ev.cur != nullptr) rloc(ev.cur->t_rt, ev.cur->t_cur);
}

void runsel(tabent* t) {
  if (t->t_sargs == nullptr) addsarg(0, nullptr, 0, t);  // allocates the list
  // A zeroed entry ends the list.
  t->t_sargs[t->t_nsarg] = sarg{};
  bool handled = intrhandled();
  int16_t prev = intrsel();
  if (handled) setintrsel(1);
  int32_t selected = 0;
  // While this count is above zero rowstep does not poll for Ctrl-C; the outermost runsel does so
  // at the end, after its list is freed.
  ++inusel;
  int16_t r = usel(t->t_rt, t->t_sargs, &selected, rowstep);
  --inusel;
  setintrsel(prev);
  sargfree(t);
  if (r == -7 && handled && inusel == 0) intrpoll();
}

// Returns -1 before pass 2 when no condition can be tested at t's level, so that another table may
// drive first. Pass 2 accepts a scan without conditions.
int scantab(node* w, tabent* t, int pass) {
  newchain(w, t);
  if (pass < 2 && ev.chain == nullptr) return -1;
  ev.setop = SETADD;
  ev.collect = nullptr;
  ev.cur = t;
  if (w != nullptr && direct(w, t)) {
    // Keeps the chain built above for rowstep, whatever makesargs does to ev.
    evstate keep = ev;
    makesargs(w, t);
    ev = keep;
    noseqscan = 0;
    runsel(t);
    return 0;
  }
  int16_t rt = t->t_rt;
  for (int16_t r = seqacc(rt, SQ_FIRST); r == 0; r = seqacc(rt, SQ_NEXT)) {
    ev.cur = t;
    rowstep();
    // Inner levels may have moved the position; SQ_NEXT must go on from this record.
    rloc(rt, t->t_cur);
  }
  return 0;
}

// Returns 0 when a record was found, -2 when none was, and -1 when t should not drive in this
// pass. Pass 0 takes only sargable tables for which mkset succeeds.
int drivetab(query* q, tabent* t, int pass) {
  t->t_found = 0;
  node* w = q->q_where;
  int16_t bit = tabbit(t);
  bool sarg = false, dir = false;
  if (w != nullptr) {
    dir = direct(w, t) != 0;
    w->n_dirmask = static_cast<int16_t>(dir ? (w->n_dirmask | bit) : (w->n_dirmask & ~bit));
    w->n_anamask = static_cast<int16_t>(w->n_anamask | bit);
    sarg = sargable(w, t) != 0;
    w->n_sargmask = static_cast<int16_t>(sarg ? (w->n_sargmask | bit) : (w->n_sargmask & ~bit));
  }
  if (sarg) {
    if (mkset(w, nullptr, t) != 0) {
      w->n_anamask = static_cast<int16_t>(w->n_anamask & ~bit);
      if (pass == 0) return -1;
    } else {
      if (!dir && t->t_rs != nullptr) {
        int16_t rt = t->t_rt;
        if (rsfirst(t->t_rs) != 1) return -2;
        do {
          t->t_cur = loc(rt, nullptr);
          ev.cur = t;
          // Records in the set get an empty chain, so rowstep accepts them without another test.
          ev.chain = ev.tail = nullptr;
          ev.collect = nullptr;
          rowstep();
          t->t_found = 1;
          rloc(rt, t->t_cur);
        } while (rsnext(t->t_rs) == 1);
      }
      return t->t_found ? 0 : -2;
    }
  } else if (pass == 0) {
    if (w != nullptr) w->n_anamask = static_cast<int16_t>(w->n_anamask & ~bit);
    return -1;
  }
  if (scantab(w, t, pass) == -1) {
    if (w != nullptr) w->n_anamask = static_cast<int16_t>(w->n_anamask & ~bit);
    return -1;
  }
  return t->t_found ? 0 : -2;
}

// Picks a free table of q and drives it, trying the rest when one declines and starting a new pass
// when all have. It ends by pass 2, where drivetab no longer declines. Returns -2 if no table was
// free, -1 if no record was found, else 0.
int dolevel(query* q) {
  int pass = 0;
  tabent* t = nullptr;
  for (;;) {
    tabent* next = nullptr;
    for (tabent* e = t != nullptr ? t + 1 : q->q_ftab; e != nullptr && e <= q->q_ltab; ++e) {
      if (!e->t_inuse) {
        next = e;
        break;
      }
    }
    if (next == nullptr) {
      if (t == nullptr) return -2;
      ++pass;
      t = nullptr;
      continue;
    }
    t = next;
    // Keeps the dolevel calls made from rowstep from choosing t again.
    t->t_inuse = 1;
    int r = drivetab(q, t, pass);
    t->t_inuse = 0;
    // Zero marks t as unbound again, which the rebuilt chain of the enclosing level depends on.
    t->t_cur = 0;
    if (r == -1) continue;
    return r == -2 ? -1 : 0;
  }
}
