// Merging sorted runs: one buffered reader per run, a heap of the runs'
// current lines ordered by key and then by run (so equal keys keep input
// order across runs), and duplicate removal against the last line written.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "tools/ksort/ksort.h"

namespace {
struct ksreader {
  int d_fd;
  int64_t d_off = 0;   // next byte to read
  int64_t d_left;      // bytes not yet read
  std::vector<char> d_buf;
  size_t d_pos = 0, d_end = 0;
  const char* d_line = nullptr;
  size_t d_len = 0;
  uint64_t d_pfx = 0;
  bool d_exact = false;
};

// The next line of a run, with the length, exact flag and prefix of its
// header: 1, 0 at its end, -1 on a read error (reported).
int nextline(ksreader& r) {
  for (;;) {
    char* b = r.d_buf.data();
    size_t avail = r.d_end - r.d_pos;
    size_t need = KS_RUNHDR;
    if (avail >= KS_RUNHDR) {
      const unsigned char* h = reinterpret_cast<const unsigned char*>(b + r.d_pos);
      uint32_t lenx = 0;
      for (int i = 3; i >= 0; --i) lenx = (lenx << 8) | h[i];
      size_t len = lenx & ~KS_EXACT;
      need = KS_RUNHDR + len;
      if (avail >= need) {
        uint64_t pfx = 0;
        for (int i = 11; i >= 4; --i) pfx = (pfx << 8) | h[i];
        r.d_line = b + r.d_pos + KS_RUNHDR;
        r.d_len = len;
        r.d_pfx = pfx;
        r.d_exact = (lenx & KS_EXACT) != 0;
        r.d_pos += need;
        return 1;
      }
    }
    if (r.d_left == 0) {
      if (avail == 0) return 0;
      kserror("read error on a temporary file: %s", "file shrank");
      return -1;
    }
    std::memmove(b, b + r.d_pos, avail);
    r.d_end = avail;
    r.d_pos = 0;
    if (need > r.d_buf.size()) r.d_buf.resize(std::max(need, 2 * r.d_buf.size()));  // a line longer than the buffer
    size_t want = r.d_buf.size() - r.d_end;
    if (static_cast<int64_t>(want) > r.d_left) want = static_cast<size_t>(r.d_left);
    ssize_t n = ::pread(r.d_fd, r.d_buf.data() + r.d_end, want, r.d_off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      kserror("read error on a temporary file: %s", n < 0 ? std::strerror(errno) : "file shrank");
      return -1;
    }
    r.d_end += static_cast<size_t>(n);
    r.d_off += n;
    r.d_left -= n;
  }
}

// Does run a's line come before run b's?
bool before(const ksopts& o, const std::vector<ksreader>& rs, int a, int b) {
  const ksreader& x = rs[a];
  const ksreader& y = rs[b];
  if (x.d_pfx != y.d_pfx) return x.d_pfx < y.d_pfx;
  int c;
  if (x.d_exact && y.d_exact)
    c = o.o_keys.size() == 1 ? 0 : kscompare(o, 1, x.d_line, x.d_len, y.d_line, y.d_len);
  else
    c = kscompare(o, 0, x.d_line, x.d_len, y.d_line, y.d_len);
  return c != 0 ? c < 0 : a < b;
}

void siftdown(const ksopts& o, const std::vector<ksreader>& rs, std::vector<int>& h, size_t i) {
  size_t n = h.size();
  int v = h[i];
  for (;;) {
    size_t c = 2 * i + 1;
    if (c >= n) break;
    if (c + 1 < n && before(o, rs, h[c + 1], h[c])) ++c;
    if (!before(o, rs, h[c], v)) break;
    h[i] = h[c];
    i = c;
  }
  h[i] = v;
}
}  // namespace

bool kssame(const ksopts& o, uint64_t pa, bool xa, const char* a, size_t an, uint64_t pb, bool xb,
            const char* b, size_t bn) {
  if (pa != pb) return false;
  if (xa && xb) return o.o_keys.size() == 1 || kscompare(o, 1, a, an, b, bn) == 0;
  return kscompare(o, 0, a, an, b, bn) == 0;
}

int ksfanin(int64_t budget) {
  int64_t f = budget / KS_MINRBUF - 1;
  return f < 2 ? 2 : (f > KS_MAXFAN ? KS_MAXFAN : static_cast<int>(f));
}

int ksmerge(const ksopts& o, std::vector<ksrun>& runs, kswriter& w, size_t rbuf, bool torun) {
  std::vector<ksreader> rs;
  rs.reserve(runs.size());
  for (const ksrun& u : runs) {
    rs.push_back(ksreader{u.u_fd, 0, u.u_size, {}, 0, 0, nullptr, 0, 0, false});
    rs.back().d_buf.resize(rbuf);
  }
  runs.clear();
  int rc = 0;
  std::vector<int> h;
  for (int i = 0; i < static_cast<int>(rs.size()) && rc == 0; ++i) {
    int k = nextline(rs[i]);
    if (k < 0) rc = -1;
    else if (k > 0) h.push_back(i);
  }
  for (size_t i = h.size() / 2; i-- > 0;) siftdown(o, rs, h, i);
  std::vector<char> last;  // the last line written, under -u
  uint64_t lpfx = 0;
  bool lexact = false, haslast = false;
  auto put = [&](const ksreader& r) {
    if (torun)
      ksputrun(w, r.d_line, static_cast<uint32_t>(r.d_len) | (r.d_exact ? KS_EXACT : 0), r.d_pfx);
    else
      ksput(w, r.d_line, r.d_len);
  };
  for (size_t done = 0; rc == 0 && !h.empty() && !w.w_bad; ++done) {
    if (done % KS_STOPROWS == 0 && ksstopped(o)) {
      rc = -1;  // given up, silently
      break;
    }
    ksreader& r = rs[h[0]];
    if (!o.o_uniq) {
      put(r);
    } else if (!haslast || !kssame(o, lpfx, lexact, last.data(), last.size(), r.d_pfx, r.d_exact,
                                   r.d_line, r.d_len)) {
      put(r);
      last.assign(r.d_line, r.d_line + r.d_len);
      lpfx = r.d_pfx;
      lexact = r.d_exact;
      haslast = true;
    }
    int k = nextline(r);
    if (k < 0) rc = -1;
    if (k <= 0) {
      h[0] = h.back();
      h.pop_back();
    }
    if (!h.empty()) siftdown(o, rs, h, 0);
  }
  for (ksreader& r : rs) ::close(r.d_fd);
  return rc == 0 && !w.w_bad ? 0 : -1;
}
