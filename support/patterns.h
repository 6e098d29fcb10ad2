// String patterns with "*", "?" and [classes], and the small text
// utilities shared across the system.
#pragma once
#include <cstdint>

int patmat(const char* subject, const char* pattern);
int patpos(int16_t f, const char* value);
int siglen(const char* text, int len);
int cmpn(const char* a, const char* b, int n);
int samebytes(const void* a, const void* b, int n);
char* strtoken(char* text /*or null*/, const char* seps);
void wordsplit(char* text, int* count /*out*/, char** list /*out*/, int max);
