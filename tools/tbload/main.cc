// TBLOAD: the bulk loader of KALDO SQL.  Inserts the rows of a data file
// into a record type (-n), or rewrites fields of existing records (-U).
#include "tools/tbload/tbload.h"

int main(int argc, char** argv) { return tbmain(argc, argv); }
