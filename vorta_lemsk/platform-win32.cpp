/*
 * Supplies the Windows defaults, arguments, paths, clock and text conversion through the system's
 * ANSI calls, so strings are in the active code page until SystemTextToUtf8 converts them. Nothing
 * is cached: arguments, names and times are asked of the system on each call. Failures come back
 * as values: an empty string, a null stream, the name "host" or the text unchanged.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "code_page.h"
#include "keeper.h"
#include "platform.h"
#include "str_util.h"

const char* const kProgramName = "vorta_lemsk.exe";
const char* const kDefaultGbakPath = "C:\\Program Files\\InterBase Corp\\InterBase\\bin\\gbak.exe";
const char* const kDefaultArchiverPath = "C:\\Program Files\\WinZip\\WZZIP.EXE";
const char* const kDefaultRclonePath = "C:\\Program Files\\rclone\\rclone.exe";
const char* const kExampleDatabase = "localhost:C:\\MyDir\\MyDB.gdb";
const char* const kNullDevice = "NUL";
const char* const kPlatformName = "Windows";
const char* const kSystemHelpSwitch = "/?";

namespace {

// The weekday stays 0, which does no harm: GetDateFormatA works it out from the date.
SYSTEMTIME ToSystemTime(const LocalTime& t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  return st;
}

}  // namespace

const bool kArchiverStoresPaths = false;

// Windows keeps the command line itself.
void SetProgramArguments(int, char**) {}

void PrepareProcess() { StartKeeper(); }

std::vector<std::string> ProgramArguments() {
  std::vector<std::string> items = SplitCommandLine(GetCommandLineA(), ActiveLeadBytes());
  // The first item is the program itself, not an argument; erasing from an empty list would be
  // undefined.
  if (!items.empty()) items.erase(items.begin());
  return items;
}

std::string ExecutablePath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    // A path that doesn't fit is cut and n equals the buffer size: 260 in a buffer of 260 means
    // try again with 520.
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::FILE* OpenScratchFile() {
  // The C runtime's tmpfile() wants the drive's root folder; the user's
  // temporary folder is the place, and the system deletes the file on close.
  char folder[MAX_PATH];
  char name[MAX_PATH];
  const DWORD length = GetTempPathA(MAX_PATH, folder);
  // A length of MAX_PATH or more is the size needed, with no path written. The 0 makes
  // GetTempFileNameA choose a unique name and create the file, hence CREATE_ALWAYS below.
  if (length == 0 || length >= MAX_PATH || GetTempFileNameA(folder, "vl", 0, name) == 0) {
    return nullptr;
  }
  const HANDLE file = CreateFileA(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Delete-on-close never took effect, so the empty file has to be removed by name.
    DeleteFileA(name);
    return nullptr;
  }
  // Ownership moves from handle to descriptor to stream, and a failure closes just the current
  // owner: after this call succeeds, _close also closes the handle.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "w+b");
  if (stream == nullptr) _close(fd);
  return stream;
}

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = sizeof name;
  if (!GetComputerNameA(name, &length) || length == 0) return "host";
  // On success length no longer counts the terminating null.
  return std::string(name, length);
}

LocalTime ReadLocalClock() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  return t;
}

std::string ShortDateText(const LocalTime& t) {
  const SYSTEMTIME st = ToSystemTime(t);
  char text[128];
  const int n =
      GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, text, sizeof text);
  // Here n counts the terminating null, so the string is built from text alone.
  return n > 0 ? std::string(text) : std::string();
}

std::string LongTimeText(const LocalTime& t) {
  const SYSTEMTIME st = ToSystemTime(t);
  char text[128];
  const int n = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, text, sizeof text);
  return n > 0 ? std::string(text) : std::string();
}

std::string SystemTextToUtf8(const std::string& text) {
  if (text.empty()) return text;
  // Each conversion runs twice, first to measure, then to fill. In code page 1252 an "é" goes from
  // one byte to one wide character to two UTF-8 bytes.
  const int wide_length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wide_length <= 0) return text;
  std::wstring wide(static_cast<std::wstring::size_type>(wide_length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], wide_length);
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return text;
  std::string utf8(static_cast<std::string::size_type>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, &utf8[0], length, nullptr, nullptr);
  return utf8;
}
