// The transaction log's note of a rollback: when a program opening the
// database rolls back a unit of change left in the journal by a process
// that died in the middle of it, the log gets a message record saying so.
// The note uses the record kinds the log already has: a message (kind 4)
// in the current group, or in a group of its own (begin, message, end).
#pragma once
#include <string>

// The note "<prog>: rolled back an unfinished change found in <journal>"
// (prog null: this program's name; journal: the journal's file name
// without its directory).  Nothing while logging is off; problems of the
// log reported at once, as txreport reports them.
void txrolledback(const char* prog /*or null*/, const std::string& journal);

// jrecover (support/journal.h) with the note when it rolled back a unit.
// The caller holds the database's exclusive lock.  The JR_* result.
int txrecover(const char* dbpath, std::string* why /*out, or null*/, const char* prog /*or null*/);
