// The commands of the statement language that list and describe record
// types, send a query's result into a new file, and unlock fields.
#pragma once
#include "loop/access.h"  // unlockfld

void listrt();                    // records: the record-type names
void describe(const char* name);  // fields NAME: the fields of one record type
// into NAME: outfp becomes a new file of that name (savedout keeps the
// previous stream until the statement loop restores it); 0, or -1 after a
// message.  An existing file is never opened or overwritten.
int outfile(const char* name);
