// The rows of an insert of literal tuples: each tuple becomes one row of
// the file that the bulk loader reads, its values formatted as result
// values are; an empty item writes an empty field in its place.
#include <cstring>

#include "exec/output.h"
#include "include/loopstate.h"
#include "include/types.h"
#include "language/checks.h"
#include "loop/loop.h"
#include "loop/workarea.h"

int tupwrite(ltuple* values, FILE* fp) {
  if (!values || !values->lt_first) return 0;
  for (clist* cl = values->lt_first; cl <= values->lt_last; ++cl) {
    lineclear();
    rowform = RF_LOAD;
    int16_t pos = 0;
    if (cl->cl_first && cl->cl_last) {
      for (constant* c = cl->cl_first; c <= cl->cl_last; ++c) {
        int16_t len = 0;
        if (c->c_empty != 0)  // an empty field, which the loader reads as null
          pos = putval(nullptr, pos, T_STRING, 0);
        else {
          if (c->c_type == T_STRING && c->c_val != nullptr)
            len = static_cast<int16_t>(std::strlen(static_cast<char*>(c->c_val)));
          pos = putval(c->c_val, pos, c->c_type, len);
        }
        if (pos > 0 && pos <= sqlpbufsiz) outline[pos - 1] = sepchar;
      }
    }
    fline(fp);
  }
  rowform = RF_SHOW;
  return 0;
}
