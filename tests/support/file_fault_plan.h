// The tests' side of the fault seam (file_fault.h): a plan of file
// operations to fail, such as "append:3:.log" (the third append to a file
// whose name ends in ".log") or "delete:1" (the first deletion).
//
// A plan is rules separated by commas, each "OP:N[+][:SUFFIX]": OP is
// write, append, sync, truncate, read, rename or delete; N counts the operations of that kind on
// files whose names end in SUFFIX (any file without one), from 1; "N+"
// fails the Nth and every later one, as a full disk would. The test
// programs link this implementation; the program vorta_lemsk_faults takes
// its plan from the environment variable VL_FAIL. A rule "wait:N" divides
// every bound of the file layer's waits (FileWaitMs) by N.
#pragma once

#include <string>

// Replaces the plan and starts its counts anew; "" fails nothing.
void SetFileFaults(const std::string& plan);
// Calls `on_fault` at each operation the plan names, before it is
// answered, and lets its answer decide whether the operation fails: a test
// can end the process there, as a writer killed at that point would end, or
// send a signal and let the operation go on. nullptr: every one fails.
void OnFileFault(bool (*on_fault)());
