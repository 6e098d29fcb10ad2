// Key access by hashing: one table of 3-word slots shared by every record
// type, at word addresses HTLSTRT .. HTLEND of file.db.
//   word 0   low byte record type, high byte check byte (xor of the key
//            bytes; a stored 0 matches every key)
//   word 1-2 record number: 0 empty (ends a probe), -1 freed, else record
// Probing runs forward slot by slot, wrapping from HTLEND to HTLSTRT,
// through a buffer of HBUFSLOTS slots.
#pragma once
#include <cstdint>

#include "store/sarg.h"

constexpr int HSLOTW = 3;      // words per slot
constexpr int HBUFSLOTS = 50;  // slots read at once by a probe
constexpr int KEYIMAGE = 264;  // bytes of the ukeyacc key image

int32_t hashkey(int16_t rt, const void* key);  // word address of the home slot
unsigned char chkbyte(int16_t rt, const void* key);
// Read the slot at *addr (after advancing it by one slot unless first).
void hprobe(int32_t* addr /*in-out*/, int32_t* rec /*out*/, int16_t* rt /*out*/,
            unsigned char* chk /*out*/, bool first);
void hcheck(int32_t addr);  // error report "(hcheck) ..." when outside the table

int16_t access(int16_t rt, const void* key);  // 0, 1 status negative, -1 no key, -2 not found
int16_t ukeyacc(int16_t rt, const sarg* args);  // 0 found, -1 not found, -2 key not given
void hdelete(int16_t rt, int32_t r);          // free the slot of record r
