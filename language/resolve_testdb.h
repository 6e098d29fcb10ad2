// Test fixture of the semantic checks: a small dictionary set up in memory
// with its field names in a file.db of a fresh directory (DBPATH), and
// statements parsed from a text with their messages captured.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct tfld {
  const char* rt;    // record-type name
  const char* name;  // field name
  int16_t type;      // type code
  int16_t len;       // declared length
};

// The dictionary of record types `rts` and fields `flds` (in field-number
// order); protection words all free.
void tdbmake(const std::vector<const char*>& rts, const std::vector<tfld>& flds);
void tdbdone();                 // removes the directory
const std::string& tdbdir();    // the database directory
int16_t tfldno(const char* rt, const char* name);  // field number, -1 none

// Parses one statement (text must end with a line end) after the
// per-statement reset; the statement code, with the error stream in *err.
int tparse(const std::string& text, std::string* err /*out*/);

// End-to-end runs of the built programs ($KALDO_BIN): a fresh database
// directory (short enough to hold the temporary directory "t" too) made by
// `kaldo create` from the schema text; "" when that fails.
std::string tsqldb(const std::string& schema);
// Runs SQL in dir on the script (a file there, named as the argument), with
// DBPATH and KALDOTMP in dir; the exit status, the output streams in *out
// and *err (without the lines saying that a query found no records).
int tsqlrun(const std::string& dir, const std::string& script, std::string* out /*out*/,
            std::string* err /*out*/);
void tsqlclean(const std::string& dir);
std::string tslurp(const std::string& path);
