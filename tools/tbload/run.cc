// A whole TBLOAD run: open the database along "$DBPATH:", read its
// dictionary and the field list, load the data file row by row, write the
// cache back and report.  Rows that are refused are named on the error
// stream; the counts go to standard output.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/changes.h"
#include "store/txlognote.h"
#include "support/dates.h"
#include "support/fileio.h"
#include "support/journal.h"
#include "support/openlayer.h"
#include "tools/tbload/progress.h"
#include "tools/tbload/tbint.h"
#include "tools/tbload/tblock.h"

namespace {
constexpr int64_t READCHUNK = 1 << 20;  // bytes of the data file read at once

// The whole of a (small) text file through the descriptor interface.
bool slurp(const std::string& path, std::string& out) {
  int fd = fio_open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  out.clear();
  std::vector<char> b(static_cast<size_t>(READCHUNK));
  int64_t off = 0, got;
  while ((got = fio_pread(fd, b.data(), READCHUNK, off)) > 0) {
    out.append(b.data(), static_cast<size_t>(got));
    off += got;
  }
  fio_close(fd);
  return got == 0;
}

int fail(const std::string& msg) {
  std::fprintf(stderr, "TBLOAD: %s\n", msg.c_str());
  return TB_FAILED;
}

std::string dirof(const std::string& path) {
  size_t s = path.rfind('/');
  return s == std::string::npos ? std::string() : path.substr(0, s == 0 ? 1 : s);
}

// Rows ahead of the one being loaded for which the loader is told what to
// bring towards the processor; on each later row it follows them up by a
// step, the last one on the row just before it is loaded.
constexpr int HINTAHEAD = 6;
static_assert(HINTAHEAD < TBHINTRING, "the hints of the rows ahead must all be held");
static_assert(TBFOLLOWSTEPS < HINTAHEAD, "every step of a row comes before it is loaded");

// Feeds the data file to the loader line by line (line end and a carriage
// return before it removed).  Rows of one read are told ahead to hint
// (row text, row number) and follow (row number, step).  Returns 0 at the end,
// -1 on a read error, 1 when the loader stopped.
template <class F, class H, class G>
int eachline(int fd, F&& row, H&& hint, G&& follow) {
  std::vector<char> b(static_cast<size_t>(READCHUNK));
  std::vector<piece> spans;  // the lines that end in this read
  std::string carry;
  int64_t off = 0, line = 0;
  for (;;) {
    int64_t got = fio_pread(fd, b.data(), READCHUNK, off);
    if (got < 0) return -1;
    if (got == 0) break;
    off += got;
    spans.clear();
    size_t start = 0;
    const char* const base = b.data();
    for (const char* nl; (nl = static_cast<const char*>(
                              std::memchr(base + start, '\n', static_cast<size_t>(got) - start))) != nullptr;) {
      const size_t i = static_cast<size_t>(nl - base);
      spans.push_back(piece{start, i - start});
      start = i + 1;
    }
    // The first line began in an earlier read when something was carried.
    const bool carried = !carry.empty();
    const int64_t first = line;  // the number of this read's first line
    auto text = [&](size_t j, const char*& p, size_t& n) {
      p = b.data() + spans[j].p_at;
      n = spans[j].p_len;
      if (n > 0 && p[n - 1] == '\r') --n;
    };
    auto ahead = [&](size_t j) {
      if (j >= spans.size() || (j == 0 && carried)) return;
      const char* p;
      size_t n;
      text(j, p, n);
      hint(p, n, first + static_cast<int64_t>(j));
    };
    for (size_t j = 0; j < static_cast<size_t>(HINTAHEAD); ++j) ahead(j);
    for (size_t j = 0; j < spans.size(); ++j) {
      ahead(j + HINTAHEAD);
      for (int k = 1; k <= TBFOLLOWSTEPS; ++k) {
        const size_t r = j + static_cast<size_t>(HINTAHEAD - k);  // the row that takes step k
        if (r < spans.size()) follow(first + static_cast<int64_t>(r), k);
      }
      const char* p;
      size_t n;
      if (j == 0 && carried) {
        carry.append(b.data() + spans[0].p_at, spans[0].p_len);
        p = carry.data();
        n = carry.size();
        if (n > 0 && p[n - 1] == '\r') --n;
      } else {
        text(j, p, n);
      }
      ++line;
      if (!row(p, n)) return 1;
      if (j == 0 && carried) carry.clear();
    }
    carry.append(b.data() + start, static_cast<size_t>(got) - start);
  }
  if (!carry.empty()) {
    size_t n = carry.size();
    if (carry[n - 1] == '\r') --n;
    if (!row(carry.data(), n)) return 1;
  }
  return 0;
}

// A run that does not complete changes nothing, and its log group says so
// before it ends (its row records name changes that were undone).
void rollednote(const tbsession& s) {
  if (s.ts_logging) txnote("TBLOAD: the run was rolled back");
}

}  // namespace

int tbmain(int argc, const char* const* argv) {
  tbargs a;
  std::string msg;
  if (tbparse(argc, argv, a, msg) != 0) {
    std::fprintf(stderr, "%s\n", msg.c_str());
    return TB_FAILED;
  }
  const char* dt = std::getenv("DATETP");
  if (dt != nullptr && dt[0] != '\0') {
    datetp[0] = dt[0];
    datetp[1] = dt[1];
  }

  // The database, found along the search list.
  int fd = -1;
  std::string path;
  for (const char* c = pathexp("$DBPATH:", a.db.c_str()); c != nullptr && fd < 0;
       c = pathexp(nullptr, a.db.c_str())) {
    if (*c == '\0') continue;
    fd = fio_open(c, O_RDWR, 0);
    if (fd >= 0) path = c;
  }
  if (fd < 0) return fail("cannot open database " + a.db);
  struct closer {
    int fd;
    ~closer() { fio_close(fd); }
  } dbclose{fd};
  tbsession session;  // the database lock and the log group of the run
  if (tbstart(session, fd, path, a, msg) != 0) return fail(msg);
  // Under the lock: a journal left by a run or statement that died is
  // rolled back before anything is read (and noted in the transaction
  // log); the run is then one unit of the journal, rolled back on every
  // way out but the complete one.
  if (txrecover(path.c_str(), &msg, "TBLOAD") == JR_FAILED)
    return fail("cannot roll back the journal of " + path + ": " + msg);
  if (jbegin(path.c_str()) != 0) return fail("cannot start the journal of " + path);
  struct unitend {
    const tbsession& s;
    ~unitend() {
      if (jactive() && jrollback() == 0) rollednote(s);
    }
  } unit{session};

  tbctx ctx;
  ctx.sep = a.sep;
  if (bc_init(ctx.bc, fd, BCDEFBLOCKS) != 0) return fail("cannot read " + path);
  if (dictload(ctx.bc, ctx.d, msg) != 0) return fail(path + ": " + msg);
  for (int16_t rt = 1; rt <= ctx.d.nrec && ctx.rt == 0; ++rt)
    if (ctx.d.rtname[static_cast<size_t>(rt)] == a.rtname) ctx.rt = rt;
  if (ctx.rt == 0) return fail("no record type " + a.rtname + " in " + path);
  if (idxopen(ctx, dirof(path), msg) != 0) return fail(msg);
  struct idxcloser {
    tbctx& ctx;
    ~idxcloser() { idxclose(ctx); }
  } ixclose{ctx};

  std::string text;
  if (!slurp(a.fieldlist, text)) return fail("cannot read field list " + a.fieldlist);
  if (fldlist(text, a.sep, ctx.d, ctx.rt, ctx.flds, msg) != 0) return fail(a.fieldlist + ": " + msg);
  if (tbprep(ctx) != 0) return fail(path + ": " + ctx.dberr);

  int dfd = fio_open(a.datafile.c_str(), O_RDONLY, 0);
  if (dfd < 0) return fail("cannot open data file " + a.datafile);
  int64_t lineno = 0, done = 0, refused = 0;
  bool dberr = false;
  std::string reason;
  tbprog prog;
  tbproginit(prog, fio_size(dfd), 2, tbprogwanted(2));
  int rd = eachline(dfd, [&](const char* p, size_t n) {
    ++lineno;
    tbprogstep(prog, static_cast<int64_t>(n) + 1, 1);
    int32_t logrec = tbrecof(ctx, a.mode, p, n);
    ctx.rowline = lineno - 1;  // rows are hinted under their number from 0
    int r = a.mode == TB_INSERT ? insrow(ctx, p, n, reason) : updrow(ctx, p, n, reason);
    if (r == ROW_DONE) {
      ++done;
      tblogrow(ctx, a.mode, logrec);
    } else if (r == ROW_REFUSED) {
      ++refused;
      tbprogwipe(prog);
      std::fprintf(stderr, "TBLOAD: line %lld: %s\n", static_cast<long long>(lineno), reason.c_str());
    } else {
      dberr = true;
      tbprogwipe(prog);
      std::fprintf(stderr, "TBLOAD: line %lld: %s: %s\n", static_cast<long long>(lineno),
                   path.c_str(), ctx.dberr.c_str());
      return false;
    }
    return true;
  }, [&](const char* p, size_t n, int64_t line) {
    if (a.mode == TB_INSERT) inshint(ctx, p, n, line);
  }, [&](int64_t line, int step) {
    if (a.mode == TB_INSERT) insfollow(ctx, line, step);
  });
  fio_close(dfd);
  tbprogwipe(prog);
  int status = dberr ? TB_FAILED : refused > 0 ? TB_SOMEREF : TB_ALLDONE;
  if (rd < 0) {
    std::fprintf(stderr, "TBLOAD: cannot read data file %s\n", a.datafile.c_str());
    status = TB_FAILED;
  }
  if (status == TB_FAILED) {
    // A row that failed part way may have left some of its changes, so
    // a failed run changes nothing: it is rolled back whole (the index
    // cache emptied first, into the unit that is dropped).
    idxclose(ctx);
    if (jrollback() != 0) {
      std::fprintf(stderr, "TBLOAD: cannot roll back the run on %s\n", path.c_str());
    } else {
      std::fprintf(stderr, "TBLOAD: %s unchanged: the run was rolled back\n", path.c_str());
      rollednote(session);
    }
    return TB_FAILED;
  }
  // The index blocks first: a record is never on disk without its entries.
  bool ixbad = idxclose(ctx) != 0;
  if (ixbad || bc_flush(ctx.bc) != 0 || fio_sync(fd) != 0) {
    // What reached the file is unknown: no count is claimed.
    std::fprintf(stderr, "TBLOAD: cannot write %s\n", path.c_str());
    return TB_FAILED;
  }
  if (jend() != 0) {
    std::fprintf(stderr, "TBLOAD: cannot complete the change of %s\n", path.c_str());
    return TB_FAILED;
  }
  std::printf("TBLOAD: %lld record(s) %s, %lld refused\n", static_cast<long long>(done),
              a.mode == TB_INSERT ? "inserted" : "updated", static_cast<long long>(refused));
  return status;
}
