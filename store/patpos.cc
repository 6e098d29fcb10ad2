// Where a STRING value holds its first pattern character ('[', '*', '?'):
// such a value is a pattern and cannot serve as a key.
#include "include/dict.h"
#include "include/types.h"
#include "support/patterns.h"

int patpos(int16_t f, const char* value) {
  if (f < 0 || f > nfld || fldtab[f].f_typ != T_STRING || value == nullptr) return 0;
  int len = fieldsize(f);
  for (int i = 0; i < len && value[i] != '\0'; ++i)
    if (value[i] == '[' || value[i] == '*' || value[i] == '?') return i + 1;
  return 0;
}
