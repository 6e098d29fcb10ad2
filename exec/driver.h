// The query driver: runs one query block to completion, its rows going to
// the output, its result file or its intermediate file.
#pragma once
#include "include/tree.h"

// 1 when a subquery's earlier result file was kept, else 0.  Callers
// rewind the block's result stream before reading it.
int doquerr(query* q);
