// Stand-in for the query driver while it is not built: a weak doquerr that
// runs nothing, so a subquery reads as having no rows.  The real driver's
// definition replaces it.
#include "exec/driver.h"

__attribute__((weak)) int doquerr(query*) { return 0; }
