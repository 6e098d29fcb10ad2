// The process-wide state of the statement loop (include/loopstate.h) with
// its values at start.
#include "include/loopstate.h"

int16_t privmask = 15;
FILE* infp = stdin;
FILE* savedin = nullptr;
int inscript = 0;
int batch = 0;
int ttyin = 0;
FILE* outfp = stdout;
FILE* savedout = nullptr;
char sepchar = '|';
int32_t pagelines = 24;
int16_t qmode = 0;
std::string qfname;
FILE* qfp = nullptr;
int qfwritten = 0;
std::string prevqf;
int16_t lineno = 1;
int32_t delsel = 0, deldel = 0;
volatile int intrflag = 0;
