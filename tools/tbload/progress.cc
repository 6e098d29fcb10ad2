// Whether TBLOAD's progress line is wanted.
#include "tools/tbload/progress.h"

#include <unistd.h>

#include <cstdlib>

#include "store/dblock.h"

bool tbprogwanted(int fd) { return std::getenv(LOCKFDENV) == nullptr && isatty(fd) == 1; }
