/*
 * Copies the message Windows allocates for an error into a string, frees it, then trims the copy.
 */
#include <windows.h>

#include "system_text.h"

std::string SystemErrorText(unsigned long error) {
  char* text = nullptr;
  // IGNORE_INSERTS leaves marks such as %1 as text, since no arguments are passed to fill them.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  // "Access is denied.\r\n" loses LF, CR, then the full stop.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "error " + std::to_string(error);
  return message;
}
