// The program's answer to the fault seam: no operation is made to fail.
// Kept in a file of its own, so that a test build that defines
// FileFaultNow itself never links this one.
#include "file_fault.h"

bool FileFaultNow(FileOp, const std::string&) { return false; }

uint32_t FileWaitMs(uint32_t standard_ms) { return standard_ms; }
