// The open layer: files found along search lists such as "$DBPATH:", the
// registry of open handles with their close actions, temporary names and
// the database name.  Every file of the system is opened here.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// Extra flags (xflag).  Open flags (oflag) are the host's O_* flags; text
// and binary mode are the same on this host.
constexpr int X_BINARY = 2;       // binary mode (identical to text here)
constexpr int X_DELCLOSE = 0x100; // remove the file when it is closed
constexpr int X_NOSTALE = 0x400;  // keep a stale registration of the slot
constexpr int X_ACTIONS = 0xF00;  // the bits kept as close actions

constexpr int DBNAMESIZ = 14;     // database name buffer, terminator included

// Next candidate path of a search list ("$NAME" references, entries split
// by ':', an empty entry the current directory), "" for an entry naming an
// undefined variable, null when the list is exhausted.  A list starts a
// new walk, null continues it.  The text stays valid until the next call.
const char* pathexp(const char* list /*or null to continue*/, const char* name);

// Opening along a list: the first non-empty candidate that opens.
int pthopn(const char* list, const char* name, int oflag, int xflag);
FILE* pthfopen(const char* list, const char* name, const char* mode, int xflag);
int pthcreat(const char* list, const char* name, int unused, int xflag);

// Open and register a handle; perm is used only with O_CREAT.  Handles
// are close-on-exec: children do not inherit the work files.
int opnfil(const char* path, int oflag, int xflag, int perm);
// Open a stream ("r", "w", "a", optionally "+", "b"); an append of a
// missing file creates it.
FILE* opnstr(const char* path, const char* mode, int xflag);
// Create (truncate) the file and open it read-write.
int crtfil(const char* path, int unused, int xflag);
// Close a registered handle or stream and carry out its close actions;
// -1 for a handle that is not registered (it stays open).
int clsfil(int fd);
int clsstr(FILE* fp);
void clsall();
// Close the first registered handle on path, then remove the file.
int rmfil(const char* path);

// Temporary names "%s%cpl%.5d.%d": directory, '/', process number, counter.
// A name that exists already is skipped.  Every creation of a name handed
// out here (re-creations after a removal included) goes through opnfil,
// opnstr, crtfil or tmpcreate and is exclusive (O_CREAT|O_EXCL|O_NOFOLLOW,
// mode 0600); opening one follows no symbolic link.
std::string tmpname();
// Make the next temporary file exclusively, register it (read-write) and
// return the handle with its name in `name`; -1 when none can be made.
int tmpcreate(std::string& name /*out*/, int xflag);
// KALDOTMP when absolute and at most TMPDIRMAX characters, else "/tmp".
const char* tmpdir();
constexpr size_t TMPDIRMAX = 17;

// Replaces the default name by DBNAME when set and not empty; -1 when
// DBNAME is longer than 13 characters or contains '/'.
int dbname(char name[DBNAMESIZ] /*in-out*/);
