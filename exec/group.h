// Sorting, duplicate removal and grouping of a query block's intermediate
// file: the ksort command lines and their run (sortint), and the grouping
// pass with its aggregates and having test (grouppass, newgroup).  The
// driver's finish calls sortint, then copysorted or grouppass.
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
// reopens it for reading from the start (q->q_intfp).  A Ctrl-C during
// the sort unwinds once its commands have run (left to the record
// selection when one runs beneath: see inusel in exec/exec.h).
void sortint(query* q);

// Runs one sort command line of sortint or sortuniq, split in place as
// runcmd splits it: ksort itself in this process when the line's first
// word is ksort and the ksort runcmd would start is the one beside this
// program (same file), else through runcmd.  Returns the exit status as
// runcmd gives it; an in-process sort that Ctrl-C stopped returns 130, as
// a child ended by SIGINT, with intrflag still set for the caller's poll.
int sortrun(char* line /*split in place*/);
// The in-process way alone: SORTNOTHERE, with nothing done, when the line
// is not one for it (another program, standard input or output).
constexpr int SORTNOTHERE = -2;
int sortinproc(const char* line);

// 1 when any group-by field of q differs between the two rows, else 0;
// always 0 without a group-by list.
int newgroup(const query* q, const char* cur, const char* prev);

// The grouping pass over q's sorted intermediate file (open for reading):
// one row per group on q's result stream, or the single row of the outer
// or ungrouped aggregates.
void grouppass(query* q);
