// Opens a file as an on-access scanner or a backup agent does, so that the
// tests can show what the program does while another process has it:
//
//   holder EVENT FILE SHARE HOLD_MIN HOLD_MAX GAP_MIN GAP_MAX TOTAL
//
// SHARE is "none" (the file to itself), "read" (others may read it, not
// write, rename or delete it) or "lock" (opened with every sharing, its
// first byte locked exclusively). The holder opens FILE, keeps it for
// HOLD_MIN to HOLD_MAX ms, closes it, waits GAP_MIN to GAP_MAX ms, and
// again, until TOTAL ms have passed (TOTAL 0: once). An open that the
// system refuses is tried again after 1 ms. After its first open it sets
// the named event EVENT, so that a test knows the file is held. It exits
// with the number of holds, or 255 when it could not hold the file once
// within 10 s.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

DWORD Between(DWORD low, DWORD high) {
  return high <= low ? low : low + static_cast<DWORD>(std::rand()) % (high - low + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) return 254;
  const std::string share = argv[3];
  DWORD numbers[5];
  for (int i = 0; i < 5; ++i) numbers[i] = static_cast<DWORD>(std::strtoul(argv[4 + i], nullptr, 10));
  const DWORD hold_min = numbers[0], hold_max = numbers[1], gap_min = numbers[2],
              gap_max = numbers[3], total = numbers[4];
  const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
  std::srand(GetCurrentProcessId());
  const DWORD mode = share == "none"   ? 0
                     : share == "read" ? FILE_SHARE_READ
                                       : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD start = GetTickCount();
  int holds = 0;
  for (;;) {
    const HANDLE file = CreateFileA(argv[2], GENERIC_READ, mode, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (holds == 0 && GetTickCount() - start > 10000) return 255;
      Sleep(1);
      continue;
    }
    OVERLAPPED first = {};
    if (share == "lock") LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &first);
    if (++holds == 1 && ready != nullptr) SetEvent(ready);
    Sleep(Between(hold_min, hold_max));
    CloseHandle(file);
    if (GetTickCount() - start >= total) break;
    Sleep(Between(gap_min, gap_max));
    if (GetTickCount() - start >= total) break;
  }
  return holds > 253 ? 253 : holds;
}
