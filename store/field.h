// Field access: single field values of the current record, read from the
// file (gfield), from the read-ahead window of one extent (bsetloc,
// bgfield), or through a referencing field to its owner (faccess).
#pragma once
#include <cstdint>

constexpr int UBUFMIN = 8192;  // smallest read-ahead buffer, bytes
constexpr int UBUFALIGN = 512; // the window starts and is sized in blocks

// 0 read; a read-locked field gives the null value and minus its read lock.
int16_t gfield(int16_t f, void* out /*out, fieldsize(f) bytes*/);
void bgfield(int16_t f, void* out /*out, fieldsize(f) bytes*/);
void bsetloc(int16_t rt, int32_t r);  // rt < 0: close the read-ahead handle
void iniubuf(void* p /*or null*/, int size);
void ubufdrop();
int16_t faccess(int16_t rt, int16_t f);  // 0 owner current, -1 none

// Read-ahead state.
extern unsigned char* ubuf;
extern int ubufsize;
extern int16_t bufvol;
extern int32_t bufstart, bufend;  // word addresses; bufend -1: empty
extern int dupfd[];               // per volume, 0: not opened
// The window equals the file's words: set by each read of bsetloc,
// cleared when it is emptied and by a write of dwrit that falls into it.
extern bool ubufexact;
