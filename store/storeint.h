// Internal links between the files of the record store: header checking
// shared by dbopen and the header cache, and the cache's set-up.
#pragma once
#include <cstdint>

#include "include/dict.h"

// Why a record-type header read from the file cannot be used, or null.
// size is the file's size in bytes.
const char* hdrbad(int16_t rt, const rthdr& h, int64_t size);
// Report a damaged dictionary section of the open database and end.
[[noreturn]] void dbdamaged(const char* why);
// Set up an empty header cache for the dictionary just loaded.
void hdrinit();
// Byte offset just behind fldtab: the start of the name section.
int64_t dictend();
// Close the read-ahead handles and empty the window.
void ubufclose();
// Give up the view of the database file (store/recio.cc): its handle is
// about to be closed, or the file may change while no lock is held.
void recviewclose();
// A write of n bytes at byte off of fd (put: what fio_pwrite answered):
// the head image of the header cache takes the bytes written, or is
// dropped when the write fell short.
void headtouch(int fd, int64_t off, const void* buf, int64_t n, int64_t put);
