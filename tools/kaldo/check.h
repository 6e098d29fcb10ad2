// kaldo check, the integrity checker: the state of one check run and its
// families of checks (dictionary, records and free chains, hash table,
// member chains, indexes).  Every problem becomes one line naming the
// record type, record, hash slot, index or node concerned.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tbload/tbint.h"

int kaldo_check(int argc, char** argv);

// What a record number of a record type holds, as the record scan found it.
enum : char {
  CK_LIVE = 1,   // word 1 is the record type
  CK_DEAD = 2,   // word 1 is minus the record type
  CK_BAD = 3,    // anything else
  CK_NOEXT = 4,  // its extent is not allocated or lies outside the file
};

struct ckstate {
  tbctx t;                 // dictionary (t.d) and block cache (t.bc)
  std::string dir;         // directory of the database file
  int64_t filesize = 0;
  // Per record type: the images of records 1 ... nextrec - 1 back to back,
  // and what each record number holds.
  std::vector<std::vector<unsigned char>> img;
  std::vector<std::vector<char>> state;
  std::vector<std::string> probs;

  const std::string& rtn(int16_t rt) const { return t.d.rtname[static_cast<size_t>(rt)]; }
  const unsigned char* rec(int16_t rt, int32_t r) const {
    return img[static_cast<size_t>(rt)].data() +
           static_cast<size_t>(r - 1) * 2 * static_cast<size_t>(t.d.reclen[static_cast<size_t>(rt)]);
  }
  bool live(int16_t rt, int32_t r) const {
    return r >= 1 && static_cast<size_t>(r) <= state[static_cast<size_t>(rt)].size() &&
           state[static_cast<size_t>(rt)][static_cast<size_t>(r - 1)] == CK_LIVE;
  }
  int32_t nrecs(int16_t rt) const { return static_cast<int32_t>(state[static_cast<size_t>(rt)].size()); }
  void problem(const std::string& line) { probs.push_back(line); }
  void recproblem(int16_t rt, int32_t r, const std::string& what) {
    problem("record type " + rtn(rt) + ", record " + std::to_string(r) + ": " + what);
  }
};

// Check a database file; the problems are in st.probs.  -1 when the
// dictionary cannot be read (one problem says why), else 0.
int ckdb(const std::string& path, ckstate& st /*out*/);
void ckdict(ckstate& st);
void ckrecs(ckstate& st);
void ckhash(ckstate& st);
void ckchains(ckstate& st);
void ckindexes(ckstate& st);
