// Sorting, duplicate removal and grouping of a query block's intermediate
// file: the ksort command lines and their run (sortint), the grouping pass
// with its aggregates and having test (grouppass, newgroup), and the step
// of finish that turns a sorted intermediate file into result rows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "include/tree.h"

// Command buffer of one ksort run: 12 bytes per order key and room for the
// program, its options and the file name twice.
constexpr int SORTKEYSIZ = 12;
constexpr int SORTCMDBASE = 79;

// The ksort command lines that sortint runs for q, in order: the duplicate
// removal when q's unique flag is set, then the keyed sort on the order-by
// items (top query only) or on the group-by fields.
std::vector<std::string> sortcmds(const query* q);

// Sorts q's intermediate file (its stream open for writing) with ksort and
// reopens it for reading from the start (q->q_intfp).  Returns the number
// of commands run.
int sortint(query* q);

// 1 when any group-by field of q differs between the two rows, else 0;
// always 0 without a group-by list.
int newgroup(const query* q, const char* cur, const char* prev);

// The grouping pass over q's sorted intermediate file (open for reading):
// one row per group on q's result stream, or the single row of the outer
// or ungrouped aggregates.
void grouppass(query* q);

// 1 when q's sorted rows only need copying to the result stream (ordered
// rows of the top query, or unique rows without a group-by list).
int copyonly(const query* q);

// The sorting branch of finish: nothing without an intermediate stream;
// otherwise sortint, then copysorted or grouppass.
void finishsort(query* q);
