// The subcommands of the administration tool kaldo.  Each takes the
// arguments after its name and returns the exit status.
#pragma once
#include <string>

#include "support/openlayer.h"

constexpr int KX_OK = 0;
constexpr int KX_FAIL = 1;   // the command failed (message printed)
constexpr int KX_USAGE = 2;  // bad command line (one "usage:" line printed)

int kaldo_create(int argc, char** argv);

// Print the one usage line and return KX_USAGE.
int kaldo_usage();

// The database file (DBNAME's name, default file.db, left in name) found
// along $DBPATH: its path, or "" after a message on the error stream.
std::string kaldo_dbfile(char name[DBNAMESIZ] /*out*/);
