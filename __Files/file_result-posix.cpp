// The system's errors of the file layer on POSIX.
#include <cerrno>

#include "file_result.h"
#include "system_text.h"

FileResult LastFileError() { return FileResult{false, errno, false}; }

FileResult FaultFailure(FileOp op) {
  const bool refused = op == FileOp::kRename || op == FileOp::kDelete;
  // A read or a cut that fails is the device's fault.
  if (op == FileOp::kRead || op == FileOp::kTruncate) return FileResult{false, EIO, false};
  return FileResult{false, refused ? EACCES : ENOSPC, false};
}

void SetLastFileError(const FileResult& result) { errno = result.error; }

std::string FileErrorText(int error) {
  if (error == 0) return std::string();
  return SystemErrorText(static_cast<unsigned long>(error));
}
