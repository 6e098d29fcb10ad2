// What the statement loop calls in query execution, the update paths and
// the transaction log.  The SQL program links every library whole, since
// the libraries call one another in both directions.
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
