// Work areas of the SQL program: the sizing table of the query-tree pools
// and the two output line buffers, their allocation at start-up (wrksize)
// and the reset before every statement (qreset).
#pragma once
#include <cstddef>
#include <cstdint>

// One row of the sizing table.  Rows that share a variable share a count.
struct wrkrow {
  const char* w_var;    // environment variable
  int16_t* w_count;     // the count: pool capacity or line length
  size_t w_elsize;      // bytes per element
  void** w_slot;        // receives the area
};

// Line buffers of result printing, SQLPBUFSIZ bytes each.
extern int16_t sqlpbufsiz;
extern char* outline;   // output line, TAB-filled at every reset
extern char* headline;  // heading line, blank-filled at every reset

// Sizes and allocates every area from the environment ("SQL: %s set to
// %d" for each changed count); an area that cannot be had ends the program
// with "SQL: There is insufficient memory for %s" and exit code 1.  A count
// that is not a number from 1 to 32767 cannot be allocated either.
void wrksize();

// Empties the work areas for a new statement: releases the value buffers of
// the previous statement's field references (malloc'd by resolution), the
// pools and the value area, the layout counters of clause validation, the
// state of execution (exreset), the line buffers, the select-list capture
// and the nesting level.
void qreset();

// Execution's share of the reset: its evaluation stack, the used length of
// the output line and the line counter of the page.  Query execution
// defines it; until it does, a weak stand-in that does nothing is used.
void exreset();
