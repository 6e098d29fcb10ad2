// libFuzzer target: arbitrary bytes as statement input to the scanner and
// the parser, statement after statement as the statement loop reads them.
// The commands and checks are the test stand-ins (no shell is ever run).
#include "include/types.h"  // before <unistd.h>: X_OK

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "include/loopstate.h"
#include "language/parse.h"
#include "language/testenv.h"
#include "loop/workarea.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testinit();
  inscript = 1;
  batch = 1;
  feed(std::string(reinterpret_cast<const char*>(data), size));
  for (;;) {
    qreset();
    try {
      sqlparse();
    } catch (const testeof&) {
      break;
    } catch (const testfatal&) {
      break;  // a full pool ends the program
    }
    // The rest of the line is discarded, push-back first.
    int c;
    while ((c = sqlpopback()) != -1 && c != '\n') {
    }
    if (c != '\n')
      while ((c = std::getc(infp)) != EOF && c != '\n') {
      }
  }
  return 0;
}
