// TBLOAD's side of the database lock: the lock handed down by SQL checked
// and adopted, or the loader's own exclusive lock when run by hand; then the
// log group of the run begun (tools/tbload/tblog.cc).
#include "tools/tbload/tblock.h"

#include "store/dblock.h"

int tbstart(tbsession& s, int dbfd, const std::string& path, const tbargs& a, std::string& msg) {
  if (dblkinherit(dbfd) != 0) {
    int r = dblkown(path.c_str());
    if (r < 0) {
      msg = "cannot open " + path + " for locking";
      return -1;
    }
    if (r > 0) {
      msg = path + " stays locked by another program";
      return -1;
    }
  }
  s.ts_locked = true;
  tblogbegin(s, a);
  return 0;
}

tbsession::~tbsession() {
  tblogend(*this);
  if (ts_locked) dblkfree();
}
