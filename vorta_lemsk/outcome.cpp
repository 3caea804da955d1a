#include "outcome.h"

#include "settings.h"

int ExitCodeFor(RunOutcome outcome, bool exit_codes) {
  // Without the request every normal end is 0, so that existing scheduler
  // entries see no change.
  if (!exit_codes) return 0;
  switch (outcome) {
    case RunOutcome::kNotRun:
      return 2;
    case RunOutcome::kStepFailed:
      return 3;
    case RunOutcome::kNormal:
      break;
  }
  return 0;
}

bool ExitCodesRequested(const std::string& config_path) {
  return ReadSettingInt(config_path, "Run", "ExitCodes", 0) >= 1;
}
