// Internal to the open layer: which paths are temporary names handed out
// by this process, and whether this process created the file and has not
// removed it since (then it may be reopened, else it must be created
// exclusively).
#pragma once
#include <string>

namespace tmpstate {
enum kind { NOTTEMP, ABSENT, PRESENT };
kind lookup(const std::string& path);
void mark(const std::string& path, bool present);  // no-op for other paths
}  // namespace tmpstate
