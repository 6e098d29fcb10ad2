// The query driver: runs one query block to completion, its rows going to
// the output, its result file or its intermediate file.
#pragma once
#include "include/tree.h"

// 1 when a subquery's earlier result file was kept, else 0.  Callers
// rewind the block's result stream before reading it.
int doquerr(query* q);
// The block's work files: a subquery's result file reopened for reading,
// its intermediate file removed; for the top query every work file of the
// statement (after an interrupt the update file too).
void cleanup(query* q);
// 1 when q refers to no table of an enclosing block (its result file is
// then kept for the rest of the statement).
int uncorrelated(query* q);
// The sorting, copying or grouping of q's intermediate file.
void finish(query* q);
