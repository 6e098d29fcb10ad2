// The open layer: files found along search lists such as "$DBPATH:", the
// registry of open handles with their close actions, temporary names and
// the database name.  Every file of the system is opened here.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// Extra flags.
constexpr int X_BINARY = 2;       // binary mode (identical to text here)
constexpr int X_DELCLOSE = 0x100; // remove the file when it is closed
constexpr int X_NOSTALE = 0x400;  // keep a stale registration of the slot

const char* pathexp(const char* list /*or null to continue*/, const char* name);
int pthopn(const char* list, const char* name, int oflag, int xflag);
FILE* pthfopen(const char* list, const char* name, const char* mode, int xflag);
int pthcreat(const char* list, const char* name, int unused, int xflag);
int opnfil(const char* path, int oflag, int xflag, int perm);
FILE* opnstr(const char* path, const char* mode, int xflag);
int crtfil(const char* path, int unused, int xflag);
int clsfil(int fd);
int clsstr(FILE* fp);
void clsall();
int rmfil(const char* path);

// Next temporary file name; tmpcreate makes it exclusively (O_CREAT|O_EXCL|
// O_NOFOLLOW, 0600), skipping names that exist, registers it and returns
// the handle with the name in `name`.
std::string tmpname();
int tmpcreate(std::string& name /*out*/, int xflag);
const char* tmpdir();

int dbname(char name[14] /*in-out*/);
