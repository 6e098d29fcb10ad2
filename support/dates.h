// Day numbers (0 is 16 November 1989, -32768 the null date), their text
// forms in the DATETP order, null tests and storage widths.
#pragma once
#include <cstdint>

extern char datetp[3];  // first two characters of DATETP, default "AM"

// Day number of month/day/Y; a month outside 1..12 gives NULLDATE, which
// no valid date converts back from.
int16_t mdy2day(int month, int day, int y /*year - 1900, 0 after 2077*/);
void day2mdy(int16_t dn, int* month /*out*/, int* day /*out*/, int* y /*out*/);
// Reads a date in the DATETP order; 0, or -1 when it is not a valid date
// (the day number is stored all the same).
int prsdate(const char* text, int16_t* dn /*out*/);
void fmtdate(int16_t dn, char out[8] /*out, no terminator*/);
int isnull(const void* value, int16_t typ, int16_t len);
int16_t typwidth(int16_t typ, int16_t len, int16_t* unknown /*out, may be null*/);
