// The entry point of SQL.
#include "loop/loop.h"

int main(int argc, char** argv) {
  sqlstart(argc, argv);
  stmtloop();
}
