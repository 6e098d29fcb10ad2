// The query driver: runs one query block to completion (doquerr) with its
// result, intermediate and update files, the post-processing of the
// intermediate file (finish), and the removal of every work file of the
// block or of the whole statement (cleanup).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exec/eval.h"
#include "exec/exec.h"
#include "exec/group.h"
#include "exec/output.h"
#include "include/dict.h"
#include "include/loopstate.h"
#include "include/tree.h"
#include "loop/intr.h"
#include "store/changes.h"
#include "store/recio.h"
#include "store/select.h"
#include "support/errlog.h"
#include "support/openlayer.h"

namespace {

// Blocks being run by doquerr: a cleanup of the top query while one runs
// comes from an interrupt, which abandons the statement's update file too.
int running = 0;

// Records a delete selected, deleted once the search is over, so that no
// access path walks an index or a chain that the delete is changing.
struct delrec {
  int16_t rt;
  int32_t r;
};
std::vector<delrec> delq;

void delrun() {
  std::vector<delrec> q;
  q.swap(delq);
  for (const delrec& d : q) {
    rloc(d.rt, d.r);
    if (recdelete(d.rt) == DEL_DONE)
      ++deldel;
    else
      ++delsel;
    txreport();
  }
}

void closeres(query* q) {
  if (q->q_resfp != nullptr && q->q_resfp != outfp) {
    if (clsstr(q->q_resfp) < 0) std::fclose(q->q_resfp);
    if (q->q_resname != nullptr) rmfil(q->q_resname);
  }
  q->q_resfp = nullptr;
}

// The stream for writing into a file just created empty: "w" would
// truncate it once more, and the file system, seeing an empty file
// truncated, writes the file out when it is closed (the sort and the
// removal of the file then wait for that disk write).  Opened for update
// instead, from its start; "w" when that fails.
FILE* openempty(const char* name) {
  FILE* fp = opnstr(name, "r+", 0);
  return fp != nullptr ? fp : opnstr(name, "w", 0);
}

void closeint(query* q) {
  if (q->q_intfp != nullptr) {
    if (clsstr(q->q_intfp) < 0) std::fclose(q->q_intfp);
    if (q->q_intname != nullptr) rmfil(q->q_intname);
  }
  q->q_intfp = nullptr;
}

}  // namespace

void delqueue(tabent* t) { delq.push_back(delrec{t->t_rt, t->t_cur}); }

int uncorrelated(query* q) {
  int16_t m = querymask(q);
  for (int i = 0; i < tabcnt && i < 16; ++i) {
    if (!(m & (1 << i))) continue;
    const tabent& e = tabpool[i];
    if (e.t_query != nullptr && e.t_query->q_nest < q->q_nest) return 0;
  }
  return 1;
}

int doquerr(query* q) {
  if (q == nullptr) return 0;
  evstate saved = ev;
  bool top = q->q_nest == 0;
  if (top && tabcnt > MASKTABS) {
    std::fprintf(stderr, "A statement may name at most %d record types.\n", MASKTABS);
    return 0;
  }
  blockmasks(q);
  if (q->q_resfp != nullptr && q->q_resfp != outfp) {
    if (uncorrelated(q)) return 1;
    clsstr(q->q_resfp);
    q->q_resfp = nullptr;
    rmfil(q->q_resname);
  } else if (!top || qmode == 2) {
    q->q_resname = vstr(tmpname().c_str());
  } else {
    if (outfp == nullptr) {
      std::fputs("Standard output is zero\n", stderr);
      sqlerr("doquerr");
    }
    q->q_resfp = outfp;
  }
  if (q->q_resfp != outfp) {
    q->q_resfp = opnstr(q->q_resname, "w", 0);
    if (q->q_resfp == nullptr) {
      std::fprintf(stderr, "Can't open temp file: %s\n", q->q_resname);
      sqlerr("doquerr");
    }
  }
  if (q->q_agglev != 0) {
    if (q->q_intname == nullptr)
      q->q_intname = vstr(tmpname().c_str());
    else
      rmfil(q->q_intname);
    int fd = crtfil(q->q_intname, 0, 0);
    if (fd >= 0) clsfil(fd);
    q->q_intfp = fd >= 0 ? openempty(q->q_intname) : nullptr;
    if (q->q_intfp == nullptr) {
      std::fprintf(stderr, "Can't open intermediate file: %s\n", q->q_intname);
      sqlerr("doquerr");
    }
  }
  for (tabent* t = q->q_ftab; t != nullptr && t <= q->q_ltab; ++t) t->t_inuse = 0;
  if (top) {
    delq.clear();
    outtty = isterm(outfp);
  }
  ++running;
  int r = dolevel(q);
  if (r == -1 && top) std::fputs("There were no records selected.\n", stderr);
  if (top && qmode == 3) delrun();
  finish(q);
  --running;
  cleanup(q);
  ev = saved;
  return 0;
}

void finish(query* q) {
  if (q->q_intfp == nullptr) return;
  sortint(q);
  if ((q->q_nest == 0 && ordcnt > 0) || (q->q_unique && q->q_group == nullptr))
    copysorted(q);
  else
    grouppass(q);
}

void cleanup(query* q) {
  bool top = q->q_nest == 0;
  bool interrupted = top && running > 0;
  if (top) {
    running = 0;
    delq.clear();
    for (int i = 0; i < tabcnt; ++i) {
      tabent* e = &tabpool[i];
      if (e->t_rs != nullptr) rsfree(e->t_rs, e->t_setname);
      e->t_rs = nullptr;
      if (e->t_sargs != nullptr) sargfree(e);
    }
  }
  if (q->q_resfp == outfp) {
    if (outfp != nullptr) std::fflush(outfp);
    q->q_resfp = nullptr;
  } else if (interrupted) {
    closeres(q);
  } else if (q->q_resfp != nullptr) {
    clsstr(q->q_resfp);
    q->q_resfp = opnstr(q->q_resname, "r", 0);
    if (q->q_resfp == nullptr) {
      std::fprintf(stderr, "Can't open temp file: %s\n", q->q_resname);
      sqlerr("cleanup");
    }
  }
  if (top) {
    for (int i = 0; i < qrycnt && i < QRYMAX; ++i) {
      query* b = &qrypool[i];
      if (b == q) continue;
      closeres(b);
      closeint(b);
    }
  }
  closeint(q);
  lineclear();
}
