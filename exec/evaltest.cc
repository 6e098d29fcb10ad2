// Test fixtures of evaluation and output (exec/evaltest.h), and the state
// that the program's other libraries define: the work-area line buffers,
// the layout of clause validation and the insert descriptor.
#include "exec/evaltest.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "exec/driver.h"
#include "exec/eval.h"
#include "exec/output.h"
#include "include/loopstate.h"
#include "include/types.h"
#include "language/checks.h"
#include "loop/workarea.h"

int16_t sqlpbufsiz = DEFPBUFSIZ;
char* outline = nullptr;
char* headline = nullptr;
std::vector<int16_t> colwid;
int16_t hdwidth = 0;
int16_t ncols = 0;
insdesc insd;
// The statement's field and table pools (the language library's in the
// program): none here, so rows read their fields through the record store.
fieldref* fldpool = nullptr;
tabent* tabpool = nullptr;
int16_t fldcnt = 0;
int16_t tabcnt = 0;

namespace evaltest {

std::map<query*, std::string> results;
int doquerrs = 0;

void init(int16_t bufsiz) {
  sqlpbufsiz = bufsiz;
  std::free(outline);
  std::free(headline);
  outline = static_cast<char*>(std::malloc(static_cast<size_t>(bufsiz)));
  headline = static_cast<char*>(std::malloc(static_cast<size_t>(bufsiz)));
  std::memset(headline, ' ', static_cast<size_t>(bufsiz));
  exreset();
  colwid.clear();
  hdwidth = 0;
  ncols = 0;
  insd = insdesc{};
  pagelines = 24;
  sepchar = '|';
  results.clear();
  doquerrs = 0;
}

node* trees::konst(int16_t type, void* value) {
  consts.push_back(constant{type, value});
  nodes.push_back(node{});
  node* n = &nodes.back();
  n->n_kind = K_CONST;
  n->n_type = type;
  n->n_ref.c = &consts.back();
  return n;
}
node* trees::i16(int16_t v) { return i16(v, T_INTEGER); }
node* trees::i16(int16_t v, int16_t type) {
  shorts.push_back(v);
  return konst(type, &shorts.back());
}
node* trees::i32(int32_t v, int16_t type) {
  longs.push_back(v);
  return konst(type, &longs.back());
}
node* trees::dbl(double v, int16_t type) {
  doubles.push_back(v);
  return konst(type, &doubles.back());
}
node* trees::str(const std::string& s) {
  texts.push_back(s);
  return konst(T_STRING, texts.back().data());
}
node* trees::field(fieldref* f, int16_t type) {
  nodes.push_back(node{});
  node* n = &nodes.back();
  n->n_kind = K_FIELD;
  n->n_type = type;
  n->n_ref.f = f;
  return n;
}
node* trees::op(int16_t code, int16_t style, int16_t cls, int16_t type, node* l, node* r) {
  int16_t arity = style == ST_UNARY ? 1 : (l == nullptr ? 0 : (r == nullptr ? 1 : 2));
  ops.push_back(opdesc{arity, code, style, nullptr});
  nodes.push_back(node{});
  node* n = &nodes.back();
  n->n_kind = K_OPER;
  n->n_ref.o = &ops.back();
  n->n_class = cls;
  n->n_type = type;
  n->n_left = l;
  n->n_right = r;
  return n;
}
node* trees::conv(intptr_t code, int16_t type, node* operand) {
  nodes.push_back(node{});
  node* n = &nodes.back();
  n->n_kind = K_CONV;
  n->n_type = type;
  n->n_ref.conv = code;
  n->n_left = operand;
  return n;
}
node* trees::sub(query* q) {
  specs.push_back(tspec{TS_QUERY, {}});
  specs.back().ts_ref.q = q;
  nodes.push_back(node{});
  node* n = &nodes.back();
  n->n_kind = K_TSPEC;
  n->n_type = T_TSPEC;
  n->n_ref.t = &specs.back();
  return n;
}
query* trees::block(int16_t nest) {
  queries.push_back(query{});
  queries.back().q_nest = nest;
  return &queries.back();
}

std::string slurp(FILE* fp) {
  std::fflush(fp);
  std::rewind(fp);
  std::string s;
  int c;
  while ((c = std::fgetc(fp)) != EOF) s.push_back(static_cast<char>(c));
  return s;
}

std::string line() { return std::string(outline, static_cast<size_t>(outlen)); }

}  // namespace evaltest

// The driver as the tests see it: a subquery's rows are the prepared text,
// written afresh into its result file at every run.
int doquerr(query* q) {
  ++evaltest::doquerrs;
  if (q->q_resfp != nullptr) std::fclose(q->q_resfp);
  q->q_resfp = std::tmpfile();
  auto it = evaltest::results.find(q);
  if (it != evaltest::results.end()) std::fputs(it->second.c_str(), q->q_resfp);
  std::fflush(q->q_resfp);
  return 0;
}
