// STRING comparisons: equality as a pattern match of the left value (the
// data) against the right (the pattern), and membership against the values
// of a subquery, each of which is a pattern.
#include <cstdlib>

#include "exec/driver.h"
#include "exec/eval.h"
#include "include/le.h"
#include "include/types.h"
#include "support/errlog.h"
#include "support/patterns.h"

namespace {

// 1 when data matches pattern; an empty pattern matches only empty data.
int16_t strmatch(const char* data, const char* pattern) {
  if (pattern[0] == '\0') return data[0] == '\0';
  return static_cast<int16_t>(patmat(data, pattern));
}

}  // namespace

void strop(void* l, void* r, int16_t op, int16_t style, void* res) {
  if ((op != OP_EQ && op != OP_NE) || l == nullptr || r == nullptr) return;
  const char* data = static_cast<const char*>(l);
  int16_t hit = 0;
  if (style == ST_TABLE) {
    query* q = static_cast<tspec*>(r)->ts_ref.q;
    doquerr(q);
    FILE* fp = q->q_resfp;
    char* buf = static_cast<char*>(xalloc(STRBUFSIZ, nullptr));
    if (fp != nullptr) {
      std::fseek(fp, 0, SEEK_SET);
      while (!isnoval(readval(fp, buf, T_STRING, STRBUFSIZ))) {
        if (strmatch(data, buf)) {
          hit = 1;
          break;
        }
      }
    }
    std::free(buf);
  } else {
    hit = strmatch(data, static_cast<const char*>(r));
  }
  putw16(res, op == OP_EQ ? hit : static_cast<int16_t>(1 - hit));
}
