// The system's errors of the file layer on Windows.
#include <windows.h>

#include "file_result.h"

FileResult LastFileError() { return FileResult{false, static_cast<int>(GetLastError()), false}; }

FileResult FaultFailure(FileOp op) {
  const bool refused = op == FileOp::kRename || op == FileOp::kDelete;
  return FileResult{false, static_cast<int>(refused ? ERROR_ACCESS_DENIED : ERROR_DISK_FULL),
                    false};
}

void SetLastFileError(const FileResult& result) { SetLastError(static_cast<DWORD>(result.error)); }

std::string FileErrorText(int error) {
  if (error == 0) return std::string();
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(error) : text;
}
