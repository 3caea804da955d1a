// How a start ended, and the exit code that tells it to a scheduler.
#pragma once

#include <string>

enum class RunOutcome {
  kNormal,      // the usage text was shown, or the run's every step succeeded
  kNotRun,      // the task name was rejected or a gate stopped the task
  kStepFailed,  // the run started and a step failed
};

// Returns the exit code of a normal end: 0, 2 (not run) or 3 (a step
// failed) when `exit_codes` is on, else 0 whatever the outcome.
int ExitCodeFor(RunOutcome outcome, bool exit_codes);
// Returns true when the optional file `config_path` ("vorta_lemsk.cfg"
// beside the executable) sets "ExitCodes" in section "Run" to 1 or more.
// It only reads.
bool ExitCodesRequested(const std::string& config_path);
