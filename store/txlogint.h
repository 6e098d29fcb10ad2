// The run state of the transaction log shared by its files: the
// configuration image, the handles, the current group, the status code and
// fill level waiting for txreport, and the record writer.
#pragma once
#include <cstdint>
#include <string>

#include "store/changes.h"

struct txstate {
  int possible = 1;          // logging possible; off for good once not 1
  int conffd = -1;           // kaldo.conf, -1 closed
  int logfd = -1;            // the log, -1 not opened
  int32_t pid = -1;          // process id, -1 not yet taken
  int ingroup = 0;           // a group is current
  int32_t group = -1;        // number of the current (last begun) group
  int status = 0;            // status code of the last operation
  int level = 0;             // fill level of the last operation
  bool codeshown[5] = {};    // per status code 1..4: reported this run
  bool levelshown[5] = {};   // per level 1..4: reported this run
  bool marked = false;       // dbmark done in this run
  std::string dbname;        // the database, "" the one dbopen opened
  unsigned char conf[TXCONFSIZE] = {};
};
extern txstate txs;

// A zeroed record of len bytes with the kind and the time filled in.
void txprep(unsigned char* rec /*out, TXRECMAX*/, int len, int32_t kind);
// Fill the header (process, group, length, user, check) and write the
// record to the log; warnings and failures go to the error device.
void txwrite(unsigned char* rec /*in-out*/, int len);
void txwarn(int level);
void txfail(int code);
