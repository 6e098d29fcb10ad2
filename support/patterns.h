// String patterns with "*", "?" and [classes], and the small text
// utilities shared across the system.
#pragma once
#include <cstdint>

// 1 when subject matches pattern: "*" any run, "?" one character, "[...]"
// a class with ranges a-z; no escape; trailing blanks of the subject are
// ignored.
int patmat(const char* subject, const char* pattern);
// For a STRING field: 1 + offset of the first "[", "*" or "?" of value
// within the field's length, else 0 (store/patpos.cc).
int patpos(int16_t f, const char* value);
// Length without trailing blanks and NUL bytes.
int siglen(const char* text, int len);
// a - b at the first unequal of n bytes (signed), else 0; n <= 0 compares
// up to and including a's terminator.
int cmpn(const char* a, const char* b, int n);
int samebytes(const void* a, const void* b, int n);
// Next token of one scan at a time: text starts a scan, null continues it.
char* strtoken(char* text /*or null*/, const char* seps);
// Splits text in place at blanks and tabs into list, ended by a null entry;
// list holds max entries (the null included): words beyond max - 1 are
// not stored.
void wordsplit(char* text, int* count /*out*/, char** list /*out*/, int max);

// Byte utilities.
void fillbytes(void* p, int n, int value);
void copybytes(void* to, const void* from, int n);  // overlapping areas allowed
void complbytes(void* p, int n);                    // every bit inverted
constexpr int round4(int n) { return (n + 3) & ~3; }
