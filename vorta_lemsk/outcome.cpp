/*
 * Builds the result of a start that was refused, ended early or was interrupted, and turns a
 * result into the process's exit code.
 */
#include "outcome.h"

#include "settings.h"
#include "stop_signal.h"

TaskResult RefusedResult(const std::string& reason) {
  TaskResult result;
  result.verdict = RunVerdict::kRefused;
  result.reason = reason;
  result.exit_code = 2;
  return result;
}

// Only the code differs from a refusal: ProcessExitCode lets 1 through even with exit codes off.
TaskResult UnhandledResult(const std::string& reason) {
  TaskResult result = RefusedResult(reason);
  result.exit_code = 1;
  return result;
}

TaskResult StoppedAfterVerdict(TaskResult result, int stop_signal, bool console_failed) {
  // The signal outranks the console: with both, console_failed stays as it came in.
  if (stop_signal != 0) {
    result.reason = "signal " + std::to_string(stop_signal);
    result.exit_code = StopExitCode(stop_signal);
    result.stop_signal = stop_signal;
  } else if (console_failed) {
    result.reason = "console";
    result.exit_code = 1;
    result.console_failed = true;
  }
  return result;
}

int ProcessExitCode(const TaskResult& result, bool exit_codes) {
  // Without the request every normal end is 0, so that existing scheduler
  // entries see no change.
  if (result.exit_code == 1) return 1;
  // A failed step's 3 ends as 3 with exit_codes on, else as 0.
  return exit_codes ? static_cast<int>(result.exit_code) : 0;
}

bool ExitCodesRequested(const std::string& config_path) {
  return ReadSettingInt(config_path, "Run", "ExitCodes", 0) >= 1;
}
