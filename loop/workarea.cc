// The sizing table of the work areas, wrksize and qreset.
#include "loop/workarea.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "include/loopstate.h"
#include "include/tree.h"
#include "include/types.h"
#include "language/checks_stub.h"
#include "language/parse.h"

int16_t sqlpbufsiz = DEFPBUFSIZ;
char* outline = nullptr;
char* headline = nullptr;

__attribute__((weak)) void exreset() {}

namespace {

// The table, in allocation order.
wrkrow wrktab[] = {
    {"SQLNODECNT", &sqlnodecnt, sizeof(node), reinterpret_cast<void**>(&nodepool)},
    {"SQLFLDCNT", &sqlfldcnt, sizeof(fieldref), reinterpret_cast<void**>(&fldpool)},
    {"SQLTABCNT", &sqltabcnt, sizeof(tabent), reinterpret_cast<void**>(&tabpool)},
    {"SQLCONCNT", &sqlconcnt, sizeof(constant), reinterpret_cast<void**>(&conpool)},
    {"SQLSELCNT", &sqlselcnt, sizeof(selitem), reinterpret_cast<void**>(&selpool)},
    {"SQLORDCNT", &sqlordcnt, sizeof(orditem), reinterpret_cast<void**>(&ordpool)},
    {"SQLPBUFSIZ", &sqlpbufsiz, 1, reinterpret_cast<void**>(&outline)},
    {"SQLPBUFSIZ", &sqlpbufsiz, 1, reinterpret_cast<void**>(&headline)},
};
constexpr int NWRK = sizeof wrktab / sizeof wrktab[0];

[[noreturn]] void nomem(const char* var) {
  std::fprintf(stderr, "SQL: There is insufficient memory for %s\n", var);
  sqlexit(X_STARTUP);
}

}  // namespace

// Goes through wrktab row by row: takes the count from the environment if set, checks it, then
// allocates the area and puts it in the row's slot. May be called again; the old areas are then
// replaced.
void wrksize() {
  bool usable[NWRK];
  for (int i = 0; i < NWRK; ++i) {
    wrkrow& w = wrktab[i];
    // Compares with the previous row only, so rows sharing a variable must stay adjacent;
    // otherwise its message would be printed twice.
    bool shared = i > 0 && std::strcmp(w.w_var, wrktab[i - 1].w_var) == 0;
    if (shared) {
      usable[i] = usable[i - 1];
    } else {
      usable[i] = true;
      if (const char* v = std::getenv(w.w_var)) {
        // strtol sets errno on overflow but never clears it, so an old error would reject a good
        // value.
        errno = 0;
        long n = std::strtol(v, nullptr, 10);
        // The upper limit is that of the int16_t count. "abc" reads as 0 and is refused, while
        // "20x" reads as 20.
        usable[i] = errno == 0 && n >= 1 && n <= INT16_MAX;
        if (usable[i]) *w.w_count = static_cast<int16_t>(n);
        // Clamped to int for %d; 40000 is still shown in full although it is refused.
        int shown = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int>(n);
        std::fprintf(stderr, "SQL: %s set to %d\n", w.w_var, shown);
      }
    }
    if (!usable[i]) nomem(w.w_var);
    size_t bytes = static_cast<size_t>(*w.w_count) * w.w_elsize;
    void* area = std::calloc(bytes, 1);
    if (area == nullptr) nomem(w.w_var);
    // The old area goes only once the new one is there; on the first call the slot is null, which
    // free accepts.
    std::free(*w.w_slot);
    *w.w_slot = area;
  }
  // Set after the loop, because headline has just received a new address.
  hdline = headline;
  hdlinesize = sqlpbufsiz;
  poolreset();
}

void qreset() {
  // Must precede poolreset, which sets fldcnt to zero: afterwards the loop would find no buffers
  // to release.
  for (int16_t i = 0; i < fldcnt; ++i) {
    std::free(fldpool[i].fr_buf);
    fldpool[i].fr_buf = nullptr;
  }
  poolreset();
  chkreset();
  exreset();
  // The buffers are null until wrksize has run. The fill covers the full length and leaves no
  // terminating zero.
  if (headline != nullptr) std::memset(headline, ' ', sqlpbufsiz);
  if (outline != nullptr) std::memset(outline, '\t', sqlpbufsiz);
  selptr = seltext;
  std::memset(seltext, 0, sizeof seltext);
  selstate = 0;
  nestlevel = 0;
}
