// The loader's side of B-tree index maintenance: finding out from the
// index directory field.idx which record types have indexes, and the one
// call per loaded record through which their entries will be kept.
//
// field.idx:  0 hasbt (0: no index), 2 defsz, 4 highbt, 6 lstsz, 8 hashsz,
//             10 maxfld, 12 btdefs[defsz] _btmapp[highbt + 1] fldlst[lstsz]
//             (words), then the field hash table.  A definition is the
//             admap word and the key fields in order, the last negated.
#include <fcntl.h>

#include <cstdlib>
#include <vector>

#include "include/le.h"
#include "support/fileio.h"
#include "tools/tbload/tbint.h"

namespace {
constexpr int FHDRSIZE = 12;  // bytes of the field.idx header
}

int idxcount(const std::string& dir, const tbdict& d, int16_t rt, std::string& msg) {
  std::string path = (dir.empty() ? std::string() : dir + "/") + "field.idx";
  int fd = fio_open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    msg = "cannot open " + path;
    return -1;
  }
  auto fail = [&](const char* why) {
    fio_close(fd);
    msg = path + ": " + why;
    return -1;
  };
  unsigned char h[FHDRSIZE];
  int64_t got = fio_pread(fd, h, FHDRSIZE, 0);
  if (got < 2) return fail("cannot read the header");
  if (getw16(h) == 0) {
    fio_close(fd);
    return 0;
  }
  if (got < FHDRSIZE) return fail("header cut off");
  int defsz = getw16(h + 2), highbt = getw16(h + 4);
  if (defsz < 0 || highbt < 0) return fail("negative sizes");
  std::vector<unsigned char> w(static_cast<size_t>(2 * (defsz + highbt + 1)));
  if (fio_pread(fd, w.data(), static_cast<int64_t>(w.size()), FHDRSIZE) !=
      static_cast<int64_t>(w.size()))
    return fail("definitions cut off");
  fio_close(fd);
  int count = 0;
  for (int id = 1; id <= highbt; ++id) {
    int at = getw16(&w[static_cast<size_t>(2 * (defsz + id))]);
    if (at < 0) continue;
    if (at + 1 >= defsz) {
      msg = path + ": definition of index " + std::to_string(id) + " lies outside the pool";
      return -1;
    }
    int f = std::abs(getw16(&w[static_cast<size_t>(2 * (at + 1))]));
    if (f < 1 || f > d.nfld) {
      msg = path + ": index " + std::to_string(id) + " names field " + std::to_string(f);
      return -1;
    }
    if (d.fldtab[static_cast<size_t>(f)].f_rt == rt) ++count;
  }
  return count;
}

int idxrow(tbctx&, int, int16_t, int32_t, const unsigned char*, const unsigned char*, std::string&) {
  // Record types with indexes are refused before the first row, so there
  // is no entry to keep yet.
  return ROW_DONE;
}
