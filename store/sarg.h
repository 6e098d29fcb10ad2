// The search argument: one comparison of a field with a value, as record
// selection receives them from query execution (a list of at most NSARG
// entries ended by an entry whose field is 0).  Key access (ukeyacc) reads
// field, op, value and high; the rest belongs to selection and execution.
#pragma once
#include <cstdint>

constexpr int NSARG = 20;  // entries query execution allocates for one list

// Comparison codes a search argument carries.
constexpr int16_t SA_LT = 4, SA_GT = 5, SA_LE = 6, SA_GE = 7, SA_EQ = 8, SA_NE = 18;

struct sarg {
  int16_t field = 0;        // the field tested; 0 ends the list
  int16_t ownfield = 0;     // not used by the record store
  int16_t vallen = 0;       // value length in bytes (written by execution)
  int16_t op = 0;           // SA_*
  void* value = nullptr;    // value in storage form; STRING: zero-terminated pattern
  void* high = nullptr;     // when set: a range [value, high] (op SA_NE: outside it)
  const char* setname = nullptr;  // not used by the record store
  int16_t setidx = 0;       // not used by the record store
  void* test = nullptr;     // not used by the record store
  // STRING only: 1 when the comparison was written with the field on the
  // right (a constant or another table's field on the left), so that the
  // value is the data and the field's contents the pattern.  The value is
  // then the data exactly as evaluation sees it (not padded).  Such an
  // argument serves no access path; record selection only tests it.
  int16_t valdata = 0;
};
