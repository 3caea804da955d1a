// The seam through which the tests make a file operation fail.
//
// Every write, append, sync, truncate, read at an offset, rename and delete
// of the file layer first
// asks FileFaultNow, and every bound of a wait for another process
// FileWaitMs. The program links file_fault.cpp, whose answer is always
// "no"; a test build links an implementation of its own in its place
// (tests/support/file_fault_plan.cpp), so that the Nth append of the log
// or the record, or the Nth deletion, fails as a full disk or a refusing
// system would make it fail.
#pragma once

#include <cstdint>
#include <string>

enum class FileOp {
  kWrite,   // a new file is made or written: a run's log, the record's new copy
  kAppend,  // bytes are appended to a file: a log line, a record line
  kRename,  // a file is renamed over another: the record's replace
  kDelete,  // a file is deleted
  kSync,    // a file's bytes are synced to disk: a record line, a replace's new file;
            // or a folder's entry for it: a file made or removed there
  kTruncate,  // a file is cut to a size: an archive put back as it was
  kRead,      // a file is read at an offset: an archive's end, a file packed into it
};

// Returns true when the operation `op` on the file `name` is to fail now.
bool FileFaultNow(FileOp op, const std::string& name);
// Returns how long a wait of the file layer for another process (a lock's
// holder, a reader of a file to be replaced) may last: `standard_ms` in the
// program; a test build shortens it, so that a test of a wait that runs
// out need not last as long.
uint32_t FileWaitMs(uint32_t standard_ms);
