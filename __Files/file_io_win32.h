// What the Windows file layers (the file primitives, the locked file of
// lines and the settings service) share: the system's form of a path that
// goes past MAX_PATH, a rename that waits for readers, and (from the string
// module) the system's text for an error.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "system_text.h"

// How long a replace waits for another process (an editor, a backup agent,
// a virus scanner) to let go of the file it replaces.
constexpr uint32_t kReplaceWaitMs = 10000;

// `name` (in the active ANSI code page) as the wide functions take it: a
// full path that reaches MAX_PATH in the "\\?\" form (or "\\?\UNC\" for a
// share), which they take up to the system's limit; any other name as it
// is, so that device names and relative paths mean what they meant.
std::wstring SystemPath(const std::string& name);
// `path`, a full wide path, in the "\\?\" form whatever its length.
std::wstring LongForm(const std::wstring& path);
// Opens `path` (a path as the wide functions take it) with CreateFileW's
// `access`, `share`, `disposition` and `flags`. While the system refuses
// because another process has the file open without sharing it, or holds
// a lock on it (a sharing or a lock violation: an on-access scanner, a
// backup agent), it tries again with growing pauses for up to `wait_ms`.
// Returns the handle, or INVALID_HANDLE_VALUE with the last error set.
HANDLE OpenWithin(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags, uint32_t wait_ms);
// Returns true when `error` tells that another process has a file open in
// a way that refuses the access asked for, or a lock on it: waiting may help.
bool HeldByOther(DWORD error);
// Renames `from` over `to` (MOVEFILE_REPLACE_EXISTING, write-through).
// While the system refuses because another process has `to` open (access
// denied, a sharing or a lock violation) it tries again with growing
// pauses for up to `wait_ms`. Returns 0 when renamed, else the last error.
DWORD RenameOverWithin(const std::wstring& from, const std::wstring& to, uint32_t wait_ms);
