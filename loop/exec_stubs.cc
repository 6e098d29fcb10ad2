// Stand-ins for query execution, the bulk loader and the transaction log
// until they are built: weak definitions that do nothing and report
// success.  Each is replaced by the real operation of the same name.
#include "loop/exechooks.h"

#define KALDO_STUB __attribute__((weak))

KALDO_STUB int16_t tablemasks(node*) { return 0; }
KALDO_STUB int doquerr(query*) { return 0; }
KALDO_STUB void cleanup(query*) {}
KALDO_STUB int tbload(int16_t, const char*, fieldref*, fieldref*) { return 0; }
KALDO_STUB int txbegin() { return -1; }
KALDO_STUB int txend() { return -1; }
KALDO_STUB int txnote(const char*) { return -1; }
