// The system's own words for an error: errno's on POSIX, GetLastError's on
// Windows.
#pragma once

#include <string>

// The system's text for the error number `error`, without its line end
// and the full stop it ends with, so that it can close a line of ours
// ("- No space left on device"); "error N" when the system has none.
std::string SystemErrorText(unsigned long error);
