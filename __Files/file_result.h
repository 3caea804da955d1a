// What a file operation of the file layer gives back: whether it worked
// and, when not, the system's error, so that a message can say why.
#pragma once

#include <string>

#include "file_fault.h"

struct FileResult {
  bool ok = true;
  // The system's error number (POSIX errno, Windows GetLastError); 0 when
  // the failure has none (a check of ours refused the file).
  int error = 0;
  // The file's lock was held by another process past the time an access
  // waits for it (locked_file.h); the reason then reads "busy".
  bool busy = false;
  explicit operator bool() const { return ok; }
};

inline FileResult FileSucceeded() { return FileResult{true, 0, false}; }
// A failure because another process held the file's lock past its time.
inline FileResult FileBusy() { return FileResult{false, 0, true}; }
// A failure with the error the system gave last (errno; GetLastError).
FileResult LastFileError();
// A failure of our own, with no error of the system's.
inline FileResult FileRefused() { return FileResult{false, 0, false}; }
// The failure that the fault seam makes of `op`: a write, append or sync
// as a full disk fails it (ENOSPC; ERROR_DISK_FULL), a rename or delete as
// a system that refuses it (EACCES; ERROR_ACCESS_DENIED).
FileResult FaultFailure(FileOp op);
// Sets the system's last error to that of `result`, for a layer above
// that reads it with LastFileError.
void SetLastFileError(const FileResult& result);
// The system's text for `error` without a final period or line end
// ("No space left on device"); "" for 0.
std::string FileErrorText(int error);
// `text`, and " - " and the system's text when `result` has an error, or
// " - busy" when the file's lock was not had in time.
std::string WithReason(const std::string& text, const FileResult& result);
