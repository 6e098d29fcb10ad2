// Opening the database: the seams through which access control and the
// index layer join the first dbopen, and the operations that close and
// reopen the database file around the bulk loader (and between tests).
#pragma once
#include <cstdint>

// Step 9 of the first open: read the password file and set the protection
// words.  Called when set; its result is not looked at.
extern int (*dbopen_passwd)();

// Step 10 of the first open: read field.idx and count the indexes per
// record type, then initialise the index layer.  Called when set.  Returns 0,
// or the failing step's code (-2: memory ran out) with *why set to
// DBIDX_READ or DBIDX_COUNT; dbopen then reports the matching dbherr.
extern int (*dbopen_index)(int16_t* why /*out*/);
constexpr int16_t DBIDX_READ = 1;   // reading field.idx failed
constexpr int16_t DBIDX_COUNT = 2;  // counting the indexes per record type failed

// The name that the first dbopen opened, after the DBNAME mapping.
const char* dbopened();
// The path at which it was found along the search list (null before), the
// one the rollback journal is named after.  A journal left there by a
// process that died in a change is rolled back by dbopen and dbreopen.
const char* dbpathname();

// Opens of the database file so far (the first dbopen, dbreopen, a dbopen
// after dbreset): while it is unchanged, dbfd is the handle of the same
// open.  The database lock (store/dblock.cc) checks its descriptor against
// dbfd's file only when it changed.
extern int32_t dbopens;

// Close the database handle (and the read-ahead handle); the dictionary
// stays loaded.  dbreopen opens the file again the way the first dbopen
// found it, as the new handle of every volume (dbherr when it cannot).
void dbclosefd();
void dbreopen();

// Forget everything dbopen built and close the file, so that the next
// dbopen starts from the beginning (tools and tests that open several
// databases in one process).
void dbreset();
