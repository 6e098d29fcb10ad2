/* The statement grammar of SQL with its actions: builds the query tree of
   one statement in the pools, runs the checks at their fixed points,
   carries out the commands, and answers a statement code.  Error recovery
   reports "syntax error" and then the message of the nearest production
   that accepts the error token. */
%code requires {
#include <cstdint>
#include "include/tree.h"
}

%code {
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "include/dict.h"
#include "include/loopstate.h"
#include "include/types.h"
#include "language/checks_stub.h"
#include "language/parse.h"
#include "support/extprog.h"

/* The state stack holds PARSEDEPTH entries and is never grown.  The
   generated parser reports exhaustion as soon as its last slot is filled,
   so it gets one slot more: the 151st entry is the one refused. */
#define YYINITDEPTH (PARSEDEPTH + 1)
#define YYMAXDEPTH (PARSEDEPTH + 1)

namespace {

int sqlresult;          // statement code of the statement being parsed
selitem* fsel;          // first and last select item of the block
selitem* lsel;
tabent* tabmark;        // list marks: next free items of their pools
fieldref* fldmark;
constant* conmark;
clist* clmark;
tabent* instarget;      // target table entry of an insert

int kqlex() { return sqllex(); }

void kqerror(const char* msg) {
  // The stack limit is the only other message the parser produces.
  parserr(std::strcmp(msg, "memory exhausted") == 0 ? "yacc stack overflow" : msg);
}

void say(const char* text) { std::fputs(text, stderr); }

// The last item allocated in a pool, or null when it is empty.
template <typename T>
T* lastof(T* pool, int16_t count) { return count > 0 ? &pool[count - 1] : nullptr; }

node* opnode(int16_t code, int16_t style, node* left, node* right) {
  return mknode(K_OPER, const_cast<opdesc*>(opfind(code, style)), left, right);
}

node* tsnode(int16_t kind, void* ref) {
  return mknode(K_TSPEC, mktspec(kind, ref), nullptr, nullptr);
}

// The top query block of a delete or an update on one record type: 0, or
// -1 after a message.
int mkchange(char* name, bool protcheck) {
  query* q = &qrypool[0];
  *q = query{};
  tabent* t = mktable(name, nullptr);
  q->q_ftab = q->q_ltab = t;
  if (rtresolve(t, t, q) != 0) return -1;
  if (protcheck && t->t_rt > 0 && static_cast<size_t>(t->t_rt) < rtprot.size() &&
      rtprot[t->t_rt] != 0) {
    std::fprintf(stderr, "Table: %s has protected fields, use 'unlock.'\n", name);
    return -1;
  }
  if (qrycnt < 1) qrycnt = 1;
  return 0;
}

// The shell escape: Ctrl-C neither ends nor interrupts the program while
// the command runs.
void shellesc(const char* text) {
  struct sigaction old;
  intrquiet(&old);
  const char* shell = std::getenv("SHELL");
  shellcmd(shell != nullptr && shell[0] == 'N' ? "NOPER" : text);
  intrback(&old);
}

}  // namespace

#define DONE(v) do { sqlresult = (v); YYACCEPT; } while (0)
#define FAIL DONE(S_REJECTED)
}

%define api.prefix {kq}
%define api.token.prefix {TK_}

%union {
  int32_t ival;
  double dval;
  int16_t sval;
  char* str;
  node* n;
  query* q;
  tabent* t;
  fieldref* f;
  constant* c;
  clist* cl;
  tspec* ts;
  flist* fl;
}

%token <str> NAME STRING SHELLCMD HELP
%token <ival> INTEGER
%token <dval> FLOAT
%token <sval> DATE TIME
%token BADDATE BADTIME
%token END INSERT DELETE UPDATE SET UNLOCK RESTART EDITCMD INTO START LINES
%token RECORDS FIELDS SEPCMD SELECT FROM WHERE GROUP BY HAVING UNIQUE ASC DESC
%token OR AND NOT BETWEEN COUNT IS IN AVG MAX MIN SUM ORDER WRITE
%token PLUS MINUS STAR SLASH EQ NE GT LT GE LE ENDSTMT DOT

%type <ival> change_stmt insert_stmt delete_stmt update_stmt
%type <ival> opt_unique opt_dir opt_not opt_write empty
%type <ival> comparison relop addop mulop aggregate
%type <q> query_unit query_block make_block
%type <t> mark_tables insert_target
%type <n> opt_where opt_having condition conjunction factor primary_cond predicate
%type <n> set_source expr term signed operand
%type <f> column_ref
%type <ts> tuple_source
%type <fl> make_flist opt_group
%type <cl> tuple
%type <c> literal
%type <str> record_name field_name alias_name password file_name opt_alias

/* Every conflict is a subquery that could end before a token it can also
   take (a condition, a from item, a where clause, a ';'): the subquery
   takes it. */
%expect 10

%start statement

%%

statement
  : NAME                      { say("Unrecognized sql command\n"); DONE(S_DONE); }
  | END                       { DONE(S_END); }
  | HELP                      { helpcmd($1); DONE(S_DONE); }
  | query_stmt ENDSTMT        { if (!batch) say("recognized query!\n"); DONE(S_QUERY); }
  | change_stmt ENDSTMT       { if (!batch) say("recognized update!\n"); DONE($1); }
  | UNLOCK unlock_list ENDSTMT  { DONE(S_DONE); }
  | START file_name           { startfile($2); DONE(S_SWITCHED); }
  | RESTART                   { startfile(prevqf.c_str()); DONE(S_SWITCHED); }
  | SHELLCMD                  { shellesc($1); DONE(S_DONE); }
  | EDITCMD                   { editquery(); DONE(S_DONE); }
  | LINES INTEGER             { pagelines = ($2 < 4 && $2 != 0) ? 4 : $2; DONE(S_DONE); }
  | SEPCMD STRING             { sepchar = $2[0]; DONE(S_DONE); }
  | RECORDS                   { listrt(); DONE(S_DONE); }
  | FIELDS record_name        { describe($2); DONE(S_DONE); }
  ;

/* Queries. */

query_stmt
  : ordered_query
  | ordered_query INTO file_name  { if (outfile($3) != 0) FAIL; }
  ;

ordered_query
  : query_unit
  | query_unit ORDER BY order_list opt_semi  { if (ordcheck() != 0) FAIL; }
  ;

query_unit
  : query_block opt_semi      { if (blkcheck($1) != 0) FAIL; $$ = $1; }
  ;

opt_semi
  : ';'
  | empty
  ;

empty
  : %empty                    { $$ = 0; }
  ;

query_block
  : select_clause FROM mark_tables table_list make_block opt_where opt_group opt_having
      { $5->q_where = $6; $5->q_group = $7; $5->q_having = $8; $$ = $5; }
  | select_clause error       { say("The 'from' clause is missing or invalid.\n"); FAIL; }
  | error                     { say("Invalid query block.\n"); FAIL; }
  ;

mark_tables
  : %empty                    { $$ = tabmark = tabpool + tabcnt; }
  ;

make_block
  : %empty
      {
        tabent* last = lastof(tabpool, tabcnt);
        $$ = mkquery(fsel, lsel, tabmark, last, nullptr, nullptr, nullptr);
        if (rtresolve(tabmark, last, $$) != 0) FAIL;
      }
  ;

select_clause
  : SELECT opt_unique mark_select select_list
      { lsel = lastof(selpool, selcnt); starflag = 0; uniqflag = $2; }
  | SELECT opt_unique STAR    { fsel = lsel = nullptr; starflag = 1; uniqflag = $2; }
  | SELECT opt_unique error   { say("Invalid 'select' list syntax.\n"); FAIL; }
  ;

mark_select
  : %empty                    { fsel = selpool + selcnt; }
  ;

opt_unique
  : UNIQUE                    { $$ = 1; }
  | empty                     { $$ = 0; }
  ;

select_list
  : select_item
  | select_list ',' select_item
  ;

select_item
  : expr                      { mkselect($1, nullptr); }
  | record_name DOT STAR      { mkselect(nullptr, $1); }
  ;

table_list
  : record_name opt_alias     { mktable($1, $2); }
  | table_list ',' record_name opt_alias  { mktable($3, $4); }
  ;

opt_alias
  : alias_name
  | empty                     { $$ = nullptr; }
  ;

opt_where
  : WHERE condition           { $$ = $2; }
  | empty                     { $$ = nullptr; }
  | WHERE error               { say("Invalid 'where' clause.\n"); FAIL; }
  ;

opt_group
  : GROUP BY mark_fields column_list
      { $$ = mkflist(fldmark, lastof(fldpool, fldcnt)); }
  | empty                     { $$ = nullptr; }
  | GROUP BY error            { say("Invalid 'group by' clause.\n"); FAIL; }
  ;

opt_having
  : HAVING condition          { $$ = $2; }
  | empty                     { $$ = nullptr; }
  | HAVING error              { say("Invalid 'having' clause.\n"); FAIL; }
  ;

mark_fields
  : %empty                    { fldmark = fldpool + fldcnt; }
  ;

column_list
  : column_ref
  | column_list ',' column_ref
  ;

order_list
  : column_ref opt_dir        { mkorder($1, static_cast<int16_t>($2)); }
  | order_list ',' column_ref opt_dir  { mkorder($3, static_cast<int16_t>($4)); }
  ;

opt_dir
  : ASC                       { $$ = 0; }
  | DESC                      { $$ = 1; }
  | empty                     { $$ = 0; }
  ;

/* Conditions and expressions. */

condition
  : conjunction
  | condition OR conjunction  { $$ = opnode(OP_OR, ST_PLAIN, $1, $3); }
  ;

conjunction
  : factor
  | conjunction AND factor    { $$ = opnode(OP_AND, ST_PLAIN, $1, $3); }
  ;

factor
  : opt_not primary_cond      { $$ = $1 ? opnode(OP_NOT, ST_UNARY, $2, nullptr) : $2; }
  ;

opt_not
  : NOT                       { $$ = 1; }
  | empty                     { $$ = 0; }
  ;

primary_cond
  : predicate
  | '[' condition ']'         { $$ = $2; }
  ;

predicate
  : expr comparison expr      { $$ = opnode(static_cast<int16_t>($2), ST_PLAIN, $1, $3); }
  | expr BETWEEN expr AND expr
      {
        node* ge = opnode(OP_GE, ST_PLAIN, $1, $3);
        node* copy = nodecopy($1);
        node* le = opnode(OP_LE, ST_PLAIN, copy, $5);
        $$ = opnode(OP_AND, ST_PLAIN, ge, le);
      }
  | expr comparison set_source  { $$ = opnode(static_cast<int16_t>($2), ST_TABLE, $1, $3); }
  | LT mark_fields column_list GT make_flist tuple_op set_source
      { $$ = opnode(OP_EQ, ST_TABLE, tsnode(TS_FLIST, $5), $7); }
  ;

make_flist
  : %empty                    { $$ = mkflist(fldmark, lastof(fldpool, fldcnt)); }
  ;

tuple_op
  : IS
  | IS IN
  | EQ
  ;

set_source
  : empty enter_sub query_unit  { $$ = tsnode(TS_QUERY, $3); --nestlevel; }
  | tuple_source              { $$ = mknode(K_TSPEC, $1, nullptr, nullptr); }
  ;

enter_sub
  : %empty                    { ++nestlevel; }
  ;

expr
  : term
  | expr addop term           { $$ = opnode(static_cast<int16_t>($2), ST_PLAIN, $1, $3); }
  ;

term
  : signed
  | term mulop signed         { $$ = opnode(static_cast<int16_t>($2), ST_PLAIN, $1, $3); }
  ;

signed
  : addop operand             { $$ = opnode(static_cast<int16_t>($1), ST_UNARY, $2, nullptr); }
  | operand
  ;

operand
  : column_ref                { $$ = mknode(K_FIELD, $1, nullptr, nullptr); }
  | aggregate '(' expr ')'    { $$ = opnode(static_cast<int16_t>($1), ST_PLAIN, $3, nullptr); }
  | COUNT '(' STAR ')'        { $$ = opnode(OP_COUNT, ST_PLAIN, nullptr, nullptr); }
  | literal                   { $$ = mknode(K_CONST, $1, nullptr, nullptr); }
  | '(' expr ')'              { $$ = $2; }
  ;

column_ref
  : field_name                { $$ = mkfield($1, nullptr); }
  | record_name DOT field_name  { $$ = mkfield($3, $1); }
  ;

comparison
  : relop
  | IN                        { $$ = OP_EQ; }
  | IS IN                     { $$ = OP_EQ; }
  ;

relop
  : EQ                        { $$ = OP_EQ; }
  | NE                        { $$ = OP_NE; }
  | GT                        { $$ = OP_GT; }
  | GE                        { $$ = OP_GE; }
  | LT                        { $$ = OP_LT; }
  | LE                        { $$ = OP_LE; }
  ;

addop
  : PLUS                      { $$ = OP_PLUS; }
  | MINUS                     { $$ = OP_MINUS; }
  ;

mulop
  : STAR                      { $$ = OP_MULT; }
  | SLASH                     { $$ = OP_DIV; }
  ;

aggregate
  : AVG                       { $$ = OP_AVG; }
  | MIN                       { $$ = OP_MIN; }
  | MAX                       { $$ = OP_MAX; }
  | SUM                       { $$ = OP_SUM; }
  ;

/* Tuples and literals. */

tuple_source
  : '(' mark_tuples tuple_list ')'  { $$ = mktspec(TS_TUPLES, mkltuple(clmark, lastof(clpool, clcnt))); }
  | tuple                     { $$ = mktspec(TS_TUPLE, $1); }
  ;

mark_tuples
  : %empty                    { clmark = clpool + clcnt; }
  ;

tuple_list
  : tuple
  | tuple_list ',' tuple
  ;

tuple
  : LT mark_items tuple_items GT  { $$ = mkclist(conmark, lastof(conpool, concnt)); }
  ;

mark_items
  : %empty                    { conmark = conpool + concnt; }
  ;

tuple_items
  : tuple_item
  | tuple_items ',' tuple_item
  ;

tuple_item
  : literal
  | empty                     { mkemptyitem(); }
  ;

literal
  : STRING                    { $$ = mkconst(T_STRING, $1); }
  | INTEGER                   { $$ = mkconst(T_LONG, vlong($1)); }
  | FLOAT                     { $$ = mkconst(T_FLOAT, vdouble($1)); }
  | DATE                      { $$ = mkconst(T_DATE, vshort($1)); }
  | TIME                      { $$ = mkconst(T_TIME, vshort($1)); }
  | BADDATE                   { say("Invalid date.\n"); FAIL; }
  | BADTIME                   { say("Invalid time.\n"); FAIL; }
  ;

/* Changes. */

change_stmt
  : insert_stmt               { $$ = S_INSERT; }
  | delete_stmt               { $$ = S_DELETE; }
  | update_stmt               { $$ = S_UPDATE; }
  ;

insert_stmt
  : INSERT INTO mark_fields insert_target ':' make_insert insert_source
      { if (inscheck() != 0) FAIL; $$ = S_INSERT; }
  ;

insert_target
  : record_name opt_columns   { $$ = instarget = mktable($1, nullptr); }
  ;

opt_columns
  : '(' column_list ')'
  | empty
  ;

make_insert
  : %empty                    { mkinsert(instarget, fldmark, lastof(fldpool, fldcnt)); }
  ;

insert_source
  : FROM file_name            { insd.in_file = $2; }
  | query_unit                { insd.in_query = $1; }
  | empty mark_tuples tuple_list  { insd.in_values = mkltuple(clmark, lastof(clpool, clcnt)); }
  ;

delete_stmt
  : DELETE record_name make_delete opt_where  { qrypool[0].q_where = $4; $$ = S_DELETE; }
  ;

make_delete
  : %empty                    { if (mkchange($<str>0, true) != 0) FAIL; }
  ;

update_stmt
  : UPDATE record_name make_update SET set_list opt_where  { qrypool[0].q_where = $6; $$ = S_UPDATE; }
  ;

make_update
  : %empty                    { if (mkchange($<str>0, false) != 0) FAIL; ++nestlevel; }
  ;

set_list
  : set_list ',' set_item
  | set_item
  ;

set_item
  : column_ref EQ expr        { mksetitem($1, $3, nullptr); }
  | column_ref EQ query_unit  { mksetitem($1, nullptr, $3); }
  | empty                     {}
  ;

/* Names and unlock. */

record_name : NAME ;
field_name  : NAME ;
alias_name  : NAME ;
password    : NAME ;

file_name
  : NAME
  | STRING
  ;

unlock_list
  : record_name DOT field_name ',' password opt_write
      { unlockfld($1, $3, $5, $6); }
  | unlock_list ',' record_name DOT field_name ',' password opt_write
      { unlockfld($3, $5, $7, $8); }
  ;

opt_write
  : WRITE                     { $$ = 1; }
  | empty                     { $$ = 0; }
  ;

%%

int sqlparse() {
  sqlresult = S_REJECTED;
  fsel = lsel = nullptr;
  tabmark = nullptr;
  fldmark = nullptr;
  conmark = nullptr;
  clmark = nullptr;
  instarget = nullptr;
  if (kqparse() != 0) return S_REJECTED;
  return sqlresult;
}
