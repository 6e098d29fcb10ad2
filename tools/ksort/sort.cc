// The sort itself: inputs read in large blocks into one arena (lines from
// the bottom, their records from the top), records sorted in memory, full
// arenas written as runs, runs merged level by level within the budget.
//
// Invariants:
//  1. Records describe lines in input order of their offsets, so the
//     offset breaks ties and the sort is stable (kssortrecs).
//  2. Runs of a higher level are older than every run of a lower one, and
//     each level holds fewer than the fan-in (cascade).
//  3. The output is opened only after every input has been read.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/ksort/ksort.h"

namespace {
constexpr size_t KS_PAGE = 4096;
constexpr size_t KS_MAXARENA = size_t{1} << 32;  // record offsets are 32 bits

// The arena: an anonymous mapping whose untouched pages cost nothing.
struct ksarena {
  char* a_base = nullptr;
  size_t a_size = 0;
  size_t a_dend = 0;   // bytes of input held
  size_t a_dpar = 0;   // start of the line not yet recorded
  size_t a_nrec = 0;   // records below the top
  ksrec* top() const { return reinterpret_cast<ksrec*>(a_base + a_size); }
  ksrec* recs() const { return top() - a_nrec; }
  size_t room() const { return static_cast<size_t>(reinterpret_cast<char*>(recs()) - (a_base + a_dend)); }
};

void release(ksarena& a) {
  if (a.a_base) munmap(a.a_base, a.a_size);
  a.a_base = nullptr;
}

int reserve(ksarena& a, size_t size) {
  size = (size + KS_PAGE - 1) / KS_PAGE * KS_PAGE;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    kserror("out of memory");
    return -1;
  }
  if (a.a_base) {
    std::memcpy(p, a.a_base, a.a_dend);  // only ever grown when no record is held
    release(a);
  }
  a.a_base = static_cast<char*>(p);
  a.a_size = size;
  return 0;
}

struct ksstate {
  const ksopts& s_o;
  ksarena s_a;
  std::vector<std::vector<ksrun>> s_levels;
  size_t s_wbuf;     // writer buffer
  size_t s_chunk;    // largest read
  size_t s_asize;    // arena size within the budget
  int s_fan;
};

// The arena's records in order into w: a run file (torun) or the output.
void writerecs(const ksopts& o, const ksarena& a, kswriter& w, bool torun) {
  const ksrec* r = a.recs();
  const ksrec* prev = nullptr;
  constexpr size_t ahead = 16;  // lines fetched ahead: sorted order jumps through the arena
  for (size_t i = 0; i < a.a_nrec && !w.w_bad; ++i) {
    if (i % KS_STOPROWS == 0 && ksstopped(o)) {
      w.w_bad = true;  // given up: the writer refuses the rest, silently
      return;
    }
    if (i + ahead < a.a_nrec) __builtin_prefetch(a.a_base + r[i + ahead].r_off);
    const char* line = a.a_base + r[i].r_off;
    if (o.o_uniq && prev &&
        kssame(o, prev->r_pfx, prev->r_len & KS_EXACT, a.a_base + prev->r_off, ksreclen(*prev), r[i].r_pfx,
               r[i].r_len & KS_EXACT, line, ksreclen(r[i])))
      continue;
    if (torun)
      ksputrun(w, line, r[i].r_len, r[i].r_pfx);
    else
      ksput(w, line, ksreclen(r[i]));
    prev = &r[i];
  }
}

// Merge runs into a new run file.
int mergeto(ksstate& st, std::vector<ksrun>& runs, ksrun& out /*out*/) {
  int fd = ksmkrun();
  if (fd < 0) {
    for (ksrun& u : runs) ::close(u.u_fd);
    runs.clear();
    return -1;
  }
  kswriter w;
  w.w_fd = fd;
  w.w_name = "a temporary file";
  w.w_buf.assign(st.s_wbuf, 0);
  size_t share = (static_cast<size_t>(st.s_o.o_budget) - st.s_wbuf) / (runs.size() + 1);
  size_t rbuf = std::clamp<size_t>(share, KS_MINRBUF, KS_MAXIO);
  struct stat sb;
  if (ksmerge(st.s_o, runs, w, rbuf, true) != 0 || ksflush(w) != 0) {
    ::close(fd);
    return -1;
  }
  if (fstat(fd, &sb) != 0) {
    kserror("cannot stat a temporary file: %s", std::strerror(errno));
    ::close(fd);
    return -1;
  }
  out = ksrun{fd, sb.st_size};
  return 0;
}

// Put a finished run on level `lev`; a full level merges into the next.
int addrun(ksstate& st, ksrun run, size_t lev) {
  for (;;) {
    if (st.s_levels.size() <= lev) st.s_levels.resize(lev + 1);
    st.s_levels[lev].push_back(run);
    if (static_cast<int>(st.s_levels[lev].size()) < st.s_fan) return 0;
    // The arena keeps only its unrecorded tail while runs merge.
    ksarena& a = st.s_a;
    size_t keep = (a.a_dend + KS_PAGE - 1) / KS_PAGE * KS_PAGE;
    if (a.a_base && keep < a.a_size) madvise(a.a_base + keep, a.a_size - keep, MADV_DONTNEED);
    std::vector<ksrun> runs;
    runs.swap(st.s_levels[lev]);
    if (mergeto(st, runs, run) != 0) return -1;
    ++lev;
  }
}

// Sort the arena's records, write them as a run, keep the unrecorded tail.
int spill(ksstate& st) {
  ksarena& a = st.s_a;
  kssortrecs(st.s_o, a.a_base, a.recs(), a.a_nrec);
  int fd = ksmkrun();
  if (fd < 0) return -1;
  kswriter w;
  w.w_fd = fd;
  w.w_name = "a temporary file";
  w.w_buf.assign(st.s_wbuf, 0);
  writerecs(st.s_o, a, w, true);
  struct stat sb;
  if (ksflush(w) != 0 || fstat(fd, &sb) != 0) {
    if (!w.w_bad) kserror("cannot stat a temporary file: %s", std::strerror(errno));
    ::close(fd);
    return -1;
  }
  std::memmove(a.a_base, a.a_base + a.a_dpar, a.a_dend - a.a_dpar);
  a.a_dend -= a.a_dpar;
  a.a_dpar = 0;
  a.a_nrec = 0;
  if (a.a_size > st.s_asize && a.a_dend <= st.s_asize / 2) {  // back to the budget after a long line
    void* p = mmap(nullptr, st.s_asize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      std::memcpy(p, a.a_base, a.a_dend);
      release(a);
      a.a_base = static_cast<char*>(p);
      a.a_size = st.s_asize;
    }
  }
  return addrun(st, ksrun{fd, sb.st_size}, 0);
}

// Record the line [a_dpar, a_dpar + len); false when no record fits.
bool record(ksstate& st, size_t len, size_t next) {
  ksarena& a = st.s_a;
  if (a.room() < sizeof(ksrec)) return false;
  ksrec& r = a.recs()[-1];
  bool exact;
  r.r_pfx = ksprefix(st.s_o, a.a_base + a.a_dpar, len, exact);
  r.r_off = static_cast<uint32_t>(a.a_dpar);
  r.r_len = static_cast<uint32_t>(len) | (exact ? KS_EXACT : 0);
  ++a.a_nrec;
  a.a_dpar = next;
  return true;
}

// Make room: spill the records, or grow the arena for one long line.
int makeroom(ksstate& st) {
  ksarena& a = st.s_a;
  if (a.a_nrec > 0) return spill(st);
  if (a.a_size >= KS_MAXARENA) {
    kserror("line too long");
    return -1;
  }
  return reserve(a, std::min(a.a_size * 2, KS_MAXARENA));
}

// Record the next line, of len bytes and `skip` more (its line end),
// making room as needed.
int addline(ksstate& st, size_t len, size_t skip, const std::string& name) {
  if (len > KS_MAXLINE) {
    kserror("line too long in %s", name.c_str());
    return -1;
  }
  while (!record(st, len, st.s_a.a_dpar + len + skip))
    if (makeroom(st) != 0) return -1;
  return 0;
}

int readinput(ksstate& st, int fd, const std::string& name) {
  ksarena& a = st.s_a;
  for (;;) {
    if (ksstopped(st.s_o)) return -1;
    // Record every complete line held.
    for (;;) {
      const char* p = a.a_base + a.a_dpar;
      const void* q = std::memchr(p, '\n', a.a_dend - a.a_dpar);
      if (!q) break;
      size_t len = static_cast<size_t>(static_cast<const char*>(q) - p);
      if (addline(st, len, 1, name) != 0) return -1;
    }
    if (a.room() < sizeof(ksrec) + 1 && makeroom(st) != 0) return -1;
    size_t want = std::min(a.room() - sizeof(ksrec), st.s_chunk);
    ssize_t n = ::read(fd, a.a_base + a.a_dend, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      kserror("read error on %s: %s", name.c_str(), std::strerror(errno));
      return -1;
    }
    if (n == 0) break;
    a.a_dend += static_cast<size_t>(n);
  }
  // A last line without a line end is a line all the same.
  if (a.a_dpar < a.a_dend) return addline(st, a.a_dend - a.a_dpar, 0, name);
  return 0;
}

void closeruns(ksstate& st) {
  for (auto& lev : st.s_levels)
    for (ksrun& u : lev) ::close(u.u_fd);
  st.s_levels.clear();
}

int sortall(ksstate& st, const std::vector<int>& fds) {
  const ksopts& o = st.s_o;
  if (reserve(st.s_a, st.s_asize) != 0) return -1;
  st.s_asize = st.s_a.a_size;
  for (size_t i = 0; i < fds.size(); ++i)
    if (readinput(st, fds[i], o.o_files[i] == "-" ? std::string("standard input") : o.o_files[i]) != 0)
      return -1;
  kswriter w;
  if (st.s_levels.empty()) {  // everything fitted in memory
    kssortrecs(o, st.s_a.a_base, st.s_a.recs(), st.s_a.a_nrec);
    // The output is no longer than the input held (and a last line end).
    size_t wbuf = std::min(st.s_wbuf, std::max(st.s_a.a_dend + 1, KS_PAGE));
    if (ksstopped(o) || ksopenout(o, w, wbuf) != 0) return -1;
    writerecs(o, st.s_a, w, false);
    return ksfinish(w);
  }
  if (st.s_a.a_nrec > 0 && spill(st) != 0) return -1;
  release(st.s_a);
  std::vector<ksrun> all;  // oldest first
  for (size_t lev = st.s_levels.size(); lev-- > 0;) {
    all.insert(all.end(), st.s_levels[lev].begin(), st.s_levels[lev].end());
    st.s_levels[lev].clear();
  }
  st.s_levels.clear();
  while (static_cast<int>(all.size()) > st.s_fan) {
    std::vector<ksrun> group(all.end() - st.s_fan, all.end());
    all.resize(all.size() - st.s_fan);
    ksrun run;
    if (mergeto(st, group, run) != 0) {
      st.s_levels.push_back(all);
      return -1;
    }
    all.push_back(run);
  }
  if (ksopenout(o, w, st.s_wbuf) != 0) {
    st.s_levels.push_back(all);
    return -1;
  }
  size_t share = (static_cast<size_t>(o.o_budget) - st.s_wbuf) / all.size();
  if (ksmerge(o, all, w, std::clamp<size_t>(share, KS_MINRBUF, KS_MAXIO), false) != 0) {
    ksabandon(w);
    return -1;
  }
  return ksfinish(w);
}
}  // namespace

namespace {
// A line of a prefix group with the bytes of its first key.
struct ksref {
  ksrec f_rec;
  ksspan f_key;
};

constexpr size_t KS_RADIXMIN = 1024;  // fewer records are sorted by comparison
constexpr int KS_RADIXSHARE = 4;      // the radix sort's copy takes at most budget / this
constexpr int KS_PFXBYTES = 8;

// Records into prefix order, equal prefixes in offset order.  The records
// come in offset order (or its reverse, as they are added below the top of
// the arena): then a stable radix sort on the prefix bytes, passing over
// the bytes every record shares; otherwise a comparison sort.
void byprefix(const ksopts& o, ksrec* recs, size_t n) {
  auto less = [](const ksrec& a, const ksrec& b) {
    return a.r_pfx != b.r_pfx ? a.r_pfx < b.r_pfx : a.r_off < b.r_off;
  };
  bool asc = true, desc = true;
  for (size_t i = 1; i < n && (asc || desc); ++i) {
    if (recs[i].r_off <= recs[i - 1].r_off) asc = false;
    if (recs[i].r_off >= recs[i - 1].r_off) desc = false;
  }
  if (n < KS_RADIXMIN || !(asc || desc) ||
      n * sizeof(ksrec) > static_cast<size_t>(o.o_budget) / KS_RADIXSHARE) {
    std::sort(recs, recs + n, less);
    return;
  }
  if (!asc) std::reverse(recs, recs + n);
  std::vector<size_t> cnt(KS_PFXBYTES * 256, 0);
  for (size_t i = 0; i < n; ++i) {
    uint64_t p = recs[i].r_pfx;
    for (int b = 0; b < KS_PFXBYTES; ++b) ++cnt[static_cast<size_t>(b) * 256 + ((p >> (8 * b)) & 0xff)];
  }
  std::vector<ksrec> tmp(n);
  ksrec* src = recs;
  ksrec* dst = tmp.data();
  for (int b = 0; b < KS_PFXBYTES; ++b) {
    size_t* c = cnt.data() + static_cast<size_t>(b) * 256;
    int shift = 8 * b;
    if (c[(src[0].r_pfx >> shift) & 0xff] == n) continue;  // one value: order kept as it is
    size_t sum = 0;
    for (int d = 0; d < 256; ++d) {
      size_t k = c[d];
      c[d] = sum;
      sum += k;
    }
    for (size_t i = 0; i < n; ++i) dst[c[(src[i].r_pfx >> shift) & 0xff]++] = src[i];
    std::swap(src, dst);
  }
  if (src != recs) std::copy(src, src + n, recs);
}
}  // namespace

void kssortrecs(const ksopts& o, const char* base, ksrec* recs, size_t n) {
  // First by prefix alone, which never touches the lines; then each group
  // of equal prefixes that the prefix does not settle, by the keys.  A
  // group's lines are fetched once and compared in cache.  Within a group
  // the records are in offset order, so a group already in key order (equal
  // keys, most often) needs one pass and no sort.
  byprefix(o, recs, n);
  bool onekey = o.o_keys.size() == 1;
  const kskey& k0 = o.o_keys[0];
  // Key order of two lines of one group, the offset left out.
  auto keyorder = [&](const ksrec& a, const ksspan& ka, const ksrec& b, const ksspan& kb) {
    int c = (a.r_len & b.r_len & KS_EXACT) ? 0 : kskeycmp(k0, ka, kb);
    if (c == 0 && !onekey) c = kscompare(o, 1, base + a.r_off, ksreclen(a), base + b.r_off, ksreclen(b));
    return c;
  };
  auto span = [&](const ksrec& r) { return ksfield(base + r.r_off, ksreclen(r), k0, o.o_sep); };
  std::vector<ksref> refs;
  constexpr size_t ahead = 32;  // lines fetched ahead of the group being sorted
  size_t fetched = 0;
  for (size_t i = 0, j; i < n; i = j) {
    if (!onekey)
      for (; fetched < n && fetched < i + ahead; ++fetched) __builtin_prefetch(base + recs[fetched].r_off);
    bool settled = onekey && (recs[i].r_len & KS_EXACT);
    for (j = i + 1; j < n && recs[j].r_pfx == recs[i].r_pfx; ++j) settled = settled && (recs[j].r_len & KS_EXACT);
    if (j - i < 2 || settled) continue;
    // With one key only the unsettled groups reach their lines: fetched
    // ahead here, as the group is walked.
    if (onekey)
      for (size_t m = i; m < j && m < i + ahead; ++m) __builtin_prefetch(base + recs[m].r_off);
    bool inorder = true;
    ksspan prev = span(recs[i]);
    for (size_t m = i + 1; m < j && inorder; ++m) {
      if (onekey && m + ahead < j) __builtin_prefetch(base + recs[m + ahead].r_off);
      ksspan cur = span(recs[m]);
      inorder = keyorder(recs[m - 1], prev, recs[m], cur) <= 0;
      prev = cur;
    }
    if (inorder) continue;
    if (j - i <= KS_SPANCAP) {
      refs.clear();
      for (size_t m = i; m < j; ++m) refs.push_back(ksref{recs[m], span(recs[m])});
      std::sort(refs.begin(), refs.end(), [&](const ksref& a, const ksref& b) {
        int c = keyorder(a.f_rec, a.f_key, b.f_rec, b.f_key);
        return c != 0 ? c < 0 : a.f_rec.r_off < b.f_rec.r_off;
      });
      for (size_t m = i; m < j; ++m) recs[m] = refs[m - i].f_rec;
    } else {
      std::sort(recs + i, recs + j, [&](const ksrec& a, const ksrec& b) {
        int c = keyorder(a, span(a), b, span(b));
        return c != 0 ? c < 0 : a.r_off < b.r_off;
      });
    }
  }
}

int kssort(const ksopts& o) {
  // Every input opens before anything is read or written.
  std::vector<int> fds;
  for (const std::string& f : o.o_files) {
    int fd = f == "-" ? 0 : ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      kserror("cannot open %s: %s", f.c_str(), std::strerror(errno));
      for (int d : fds)
        if (d > 0) ::close(d);
      return -1;
    }
    fds.push_back(fd);
  }
  ksstate st{o, {}, {}, 0, 0, 0, ksfanin(o.o_budget)};
  st.s_wbuf = std::clamp<size_t>(static_cast<size_t>(o.o_budget) / 16, KS_MINRBUF / 2, KS_MAXIO);
  st.s_asize = static_cast<size_t>(o.o_budget) - st.s_wbuf;
  st.s_chunk = std::clamp<size_t>(st.s_asize / static_cast<size_t>(st.s_fan + 1), KS_PAGE / 4, KS_MAXIO);
  int rc = sortall(st, fds);
  closeruns(st);
  release(st.s_a);
  for (int d : fds)
    if (d > 0) ::close(d);
  return rc;
}
