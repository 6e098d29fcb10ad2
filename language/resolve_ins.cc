// The checks of an insert statement: its target record type, which must be
// free of protected fields, its source file and its column list.
#include <cstdio>

#include "include/dict.h"
#include "include/tree.h"
#include "language/checks.h"
#include "support/openlayer.h"

int inscheck() {
  tabent* target = insd.in_target;
  if (target == nullptr) return -1;
  int16_t rt = rtlookup(target->t_name);
  if (rt == -1) {
    std::fprintf(stderr, "%s is an invalid record type.\n", target->t_name);
    return -1;
  }
  if (static_cast<size_t>(rt) < rtprot.size() && rtprot[rt] != 0) {
    std::fprintf(stderr, "Table: %s has protected fields, use 'unlock.'\n", target->t_name);
    return -1;
  }
  target->t_rt = rt;
  if (insd.in_file != nullptr) {
    FILE* fp = opnstr(insd.in_file, "r", 1);
    if (fp == nullptr) {
      std::fprintf(stderr, "%s is an invalid file name.\n", insd.in_file);
      return -1;
    }
    clsstr(fp);
  }
  for (fieldref* r = insd.in_ffld; r != nullptr && r <= insd.in_lfld; ++r) {
    r->fr_fld = fldinrt(r->fr_name, rt);
    if (r->fr_fld < 0) {
      std::fprintf(stderr, "%s is an invalid field name.\n", r->fr_name);
      return -1;
    }
  }
  return 0;
}
