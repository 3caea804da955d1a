// The system's errors of the file layer on Windows.
#include <windows.h>

#include "file_io_win32.h"
#include "file_result.h"

FileResult LastFileError() { return FileResult{false, static_cast<int>(GetLastError()), false}; }

FileResult FaultFailure(FileOp op) {
  const bool refused = op == FileOp::kRename || op == FileOp::kDelete;
  // A read or a cut that fails is the device's fault.
  if (op == FileOp::kRead || op == FileOp::kTruncate) {
    return FileResult{false, static_cast<int>(ERROR_IO_DEVICE), false};
  }
  return FileResult{false, static_cast<int>(refused ? ERROR_ACCESS_DENIED : ERROR_DISK_FULL),
                    false};
}

void SetLastFileError(const FileResult& result) { SetLastError(static_cast<DWORD>(result.error)); }

std::string FileErrorText(int error) {
  return error == 0 ? std::string() : SystemErrorText(static_cast<DWORD>(error));
}
