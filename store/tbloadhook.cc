// The statement loop's entry to the bulk loader: the operation kind and
// separator of the loop, the field list from the update's set list or the
// insert's column list.
#include <cstdint>
#include <vector>

#include "include/loopstate.h"
#include "include/tree.h"
#include "store/changes.h"

int tbload(int16_t rt, const char* datafile, fieldref* cols, fieldref* colsend) {
  int kind = qmode == TB_KINDUPD ? TB_KINDUPD : TB_KINDINS;
  std::vector<int16_t> flds;
  if (kind == TB_KINDUPD) {
    for (int i = 0; i < setcnt && i < SETMAX; ++i)
      if (setpool[i].si_field) flds.push_back(setpool[i].si_field->fr_fld);
  } else if (cols != nullptr && colsend != nullptr) {
    for (fieldref* p = cols; p <= colsend; ++p) flds.push_back(p->fr_fld);
  }
  return tbloadrun(rt, datafile, flds, kind, sepchar);
}
