// Index status codes returned by every index operation, their message
// table, and the index ID and cursor types shared by the record store,
// the access paths and the tools.
#pragma once
#include <cstdint>

// An index is named by a small positive number: index 7 lives in bt007.idx.
using btid = int16_t;
constexpr btid BTNOID = 256;  // index ID of a free open-file slot

// Status codes, contiguous from -101; 0 is success.
constexpr int BTE_OPEN = -101;     // the index file could not be opened
constexpr int BTE_HDRRD = -102;    // the header could not be read
constexpr int BTE_HDRSEEK = -103;  // seek failed while writing back the header
constexpr int BTE_HDRWR = -104;    // write failed while writing back the header
constexpr int BTE_HDRBAD = -105;   // the header disagrees with field.idx or the dictionary
constexpr int BTE_CLOSE = -106;    // closing the oldest open index file failed
constexpr int BTE_NOMEM = -107;    // insufficient memory
constexpr int BTE_NOSLOT = -108;   // no open-file slot could be obtained
constexpr int BTE_DUPKEY = -109;   // duplicate key in an index without duplicates
constexpr int BTE_PRESENT = -110;  // the entry is already in the index
constexpr int BTE_NOTFOUND = -111; // the entry to delete is not in the index
constexpr int BTE_NORESTORE = -112;// an index could not be restored after a failure
constexpr int BTE_FIRST = BTE_OPEN;
constexpr int BTE_LAST = BTE_NORESTORE;

// The message of a status code; "unknown index status" outside the range.
const char* btstrerror(int code);

// Cursor of one open index search (btopen ... btclose).  Between calls it
// holds only the resume position and a batch of record addresses read
// ahead; no file or node stays in memory.
constexpr int BTBATCH = 39;  // record addresses read ahead per walk
struct btcur {
  unsigned char* c_key = nullptr;  // unpacked key of the resume position
  int16_t c_rt = 0;                // record type of the first key field
  int32_t c_resume = 0;            // record address of the resume position
  int32_t c_batch[BTBATCH + 1] = {};  // read-ahead addresses, ended by 0
  int16_t c_bndx = 0;              // next batch element to deliver
  int16_t c_stat = 2;              // cursor status (BTC_*)
};
// Cursor status values.
constexpr int16_t BTC_OPENED = 2;   // opened, no search yet
constexpr int16_t BTC_MORE = -1;    // more entries follow the batch
constexpr int16_t BTC_END = 0;      // the walk reached the end of the index
constexpr int16_t BTC_NONE = 1;     // no entry was found
