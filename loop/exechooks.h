// What the statement loop calls in query execution, the update paths and
// the transaction log.  Until those subsystems are built, loop/exec_stubs.cc
// holds weak definitions that do nothing (a query prints nothing); the
// SQL program links every library whole, so a real definition replaces
// its stub wherever it is.  The subsystem that builds one of these keeps
// exactly this signature (a different one would leave the stub in use)
// and deletes the stub.
#pragma once
#include <cstdint>
#include <cstdio>

#include "include/tree.h"

// Query execution.
int16_t tablemasks(node* n /*or null*/);  // fills the tables masks; the mask
int doquerr(query* q);                    // runs a query block to completion
void cleanup(query* q);                   // removes the block's work files

// Bulk loader (the update bracket upbegin/upend is store/locks.h).
int tbload(int16_t rt, const char* datafile, fieldref* cols /*or null*/,
           fieldref* colsend /*or null*/);

// Logical transaction groups.
int txbegin();
int txend();
int txnote(const char* text);

// The top query block of the statement.
inline query* topquery() { return &qrypool[0]; }
