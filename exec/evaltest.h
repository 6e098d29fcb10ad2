// Test fixtures of evaluation and output: trees set up by hand (nodes,
// constants, operator descriptors), the line buffers and layout state that
// the work areas and clause validation own in the program, and a doquerr
// that answers each subquery with a prepared result file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>

#include "include/tree.h"
#include "include/types.h"

namespace evaltest {

// Sizes the line buffers (SQLPBUFSIZ bytes), resets execution's state and
// the loop state that output reads (outfp a memory stream via capture).
void init(int16_t bufsiz = DEFPBUFSIZ);

// Subquery results: the text doquerr writes into q's result file, and the
// number of times doquerr ran.
extern std::map<query*, std::string> results;
extern int doquerrs;

// Builds nodes that live until the next reset.
struct trees {
  std::deque<node> nodes;
  std::deque<constant> consts;
  std::deque<opdesc> ops;
  std::deque<tspec> specs;
  std::deque<query> queries;
  std::deque<std::string> texts;
  std::deque<int16_t> shorts;
  std::deque<int32_t> longs;
  std::deque<double> doubles;

  node* konst(int16_t type, void* value);
  node* i16(int16_t v);                 // INTEGER (or DATE / TIME with type)
  node* i16(int16_t v, int16_t type);
  node* i32(int32_t v, int16_t type = T_LONG);
  node* dbl(double v, int16_t type);
  node* str(const std::string& s);
  node* field(fieldref* f, int16_t type);
  // Operator node: class and result type set as typing would.
  node* op(int16_t code, int16_t style, int16_t cls, int16_t type, node* l, node* r);
  node* conv(intptr_t code, int16_t type, node* operand);
  node* sub(query* q);                  // table specification of a subquery
  query* block(int16_t nest = 1);       // an empty query block
};

// A file's whole content.
std::string slurp(FILE* fp);

// The output line as written so far (outlen bytes).
std::string line();

}  // namespace evaltest
