// TBLOAD's share of the database lock and of the transaction log: the run's
// exclusive lock (its parent's when SQL started it, else its own), and the
// group of log records for the run (the log text, one record per row).
#pragma once
#include <cstdint>
#include <string>

#include "tools/tbload/tbload.h"

// Holds the lock and the log group for the run; both end with it.
struct tbsession {
  bool ts_locked = false;   // a lock was taken or inherited
  bool ts_logging = false;  // a log group is open
  tbsession() = default;
  tbsession(const tbsession&) = delete;
  tbsession& operator=(const tbsession&) = delete;
  ~tbsession();
};

// Lock the database opened on dbfd (found at path): the descriptor named in
// the environment when it holds the exclusive lock on the same file, else a
// lock of its own, waiting while another process holds it.  Then, when
// logging is on, mark the database and begin the log group with the log
// text.  Call it before anything of the database is read.  0, or -1 with msg.
int tbstart(tbsession& s, int dbfd, const std::string& path, const tbargs& a,
            std::string& msg /*out*/);

// The log records of the rows: tbrecof, called before a row is applied,
// tells the record it will change (insert: the head of the free chain or
// the next number; update: the number leading the row); tblogrow logs it
// once the row was applied.
int32_t tbrecof(const tbctx& ctx, tbmode mode, const char* line, size_t n);
void tblogrow(const tbctx& ctx, tbmode mode, int32_t r);
// Begin and end of the log group (tbstart and ~tbsession call them).
void tblogbegin(tbsession& s, const tbargs& a);
void tblogend(tbsession& s);
