// Task preparation: read and write back the task, its four gates, and the
// credentials.
#pragma once

#include <string>

// Fills TaskSettings for `task_name`; returns true when the run may go on,
// false after a gate has shown its message.
bool PrepareTask(const std::string& task_name);
// Asks on the console for what TaskSettings leaves empty, then applies the
// fallback credentials.
void AskCredentials();

// The credentials used when none are configured or typed, from the optional
// file "vorta_lemsk.cfg" beside the executable (section "Fallback", keys
// "User" and "Password"); "SYSDBA" and "plovbrint" when it has none.
std::string FallbackUser();
std::string FallbackPassword();
