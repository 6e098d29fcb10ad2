// Creating a new, empty database from a schema: the schema reader and the
// writer of file.db, field.idx and the index files, callable in-process
// (kaldo create, and tests of every subsystem that need a database).
//
// Schema language (keywords lower case, names case-sensitive, '#' starts a
// comment running to the end of the line):
//   record NAME CAPACITY
//       FIELD TYPE [key] [link OWNER]
//       combined FIELD PART PART ... [key] [link OWNER]
//   index RECORD FIELD [desc] {, FIELD [desc]} [unique]
// TYPE: INTEGER LONG DATE AMOUNT DAMOUNT STRING N TIME FLOAT.
#pragma once
#include <string>

struct mkdbopt {
  std::string dir;             // database directory ("" = current directory)
  std::string name = "file.db";  // database file name
  bool force = false;          // replace an existing database
};

// Results of mkdb.
constexpr int MK_OK = 0;
constexpr int MK_SCHEMA = 1;  // schema error: msg is "FILE:LINE: message"
constexpr int MK_EXISTS = 2;  // a database exists and force is not set
constexpr int MK_IO = 3;      // a file could not be read or written

// Create the database described by the schema text (fname names it in
// messages).  On any failure nothing new is left behind; msg says why.
int mkdbtext(const std::string& text, const std::string& fname, const mkdbopt& opt,
             std::string& msg /*out*/);
// The same for a schema file.
int mkdb(const std::string& schemapath, const mkdbopt& opt, std::string& msg /*out*/);

// The options kaldo create uses: $DBPATH (current directory when unset) and
// file.db or $DBNAME.  Returns false with msg set when DBNAME is refused.
bool mkdbenv(mkdbopt& opt /*out*/, std::string& msg /*out*/);
