// The command line of TBLOAD: the mode, the optional separator, the four
// names and the log text that makes up the rest.
#include <cstring>

#include "tools/tbload/tbload.h"

const char* const TBUSAGE =
    "usage: TBLOAD -n|-U [-sX] DB RECORD DATAFILE FIELDLIST [LOGTEXT...]";

int tbparse(int argc, const char* const* argv, tbargs& a, std::string& msg) {
  a = tbargs{};
  msg = TBUSAGE;
  int i = 1;
  if (i >= argc) return -1;
  if (std::strcmp(argv[i], "-n") == 0)
    a.mode = TB_INSERT;
  else if (std::strcmp(argv[i], "-U") == 0)
    a.mode = TB_UPDATE;
  else
    return -1;
  ++i;
  if (i < argc && std::strncmp(argv[i], "-s", 2) == 0) {
    // Exactly one separator character; a line end cannot separate values.
    if (std::strlen(argv[i]) != 3 || argv[i][2] == '\n') return -1;
    a.sep = argv[i][2];
    ++i;
  }
  if (argc - i < 4) return -1;
  a.db = argv[i++];
  a.rtname = argv[i++];
  a.datafile = argv[i++];
  a.fieldlist = argv[i++];
  if (a.db.empty() || a.rtname.empty() || a.datafile.empty() || a.fieldlist.empty()) return -1;
  for (; i < argc; ++i) {
    if (!a.logtext.empty()) a.logtext += ' ';
    a.logtext += argv[i];
  }
  msg.clear();
  return 0;
}
