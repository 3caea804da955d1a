// How a start of a task ended: one value, made once, from which the
// verdict and its reason, the record line, the metrics and the code the
// process ends with are all read.
#pragma once

#include <cstdint>
#include <string>

#include "run_record.h"

struct TaskResult {
  RunVerdict verdict = RunVerdict::kGood;  // kGood, kFailed, kStopped or kRefused
  // Refused: the refusal's text; failed: the first failure ("save: exit
  // code 1", "ZIP: not written"), "log incomplete" only when no step
  // failed; stopped (or good, when a stop came during Keep): "signal N"
  // or "console".
  std::string reason;
  // The code the process ends with under [Run] ExitCodes=1: 0 good, 1 an
  // unhandled error (the settings file, the console), 2 not run, 3 a step
  // failed, StopExitCode of a stop signal (128 + N; Windows 0xC000013A).
  int64_t exit_code = 0;
  int stop_signal = 0;          // the process ends by this stop signal
  bool console_failed = false;  // the process ends with the console's error
};

// A start that a gate or the task name refused: exit code 2.
TaskResult RefusedResult(const std::string& reason);
// A start that ended on an unhandled error before its run (the settings
// file): refused with `reason`, exit code 1.
TaskResult UnhandledResult(const std::string& reason);
// The result once a stop signal (`stop_signal` not 0) or a console
// failure has come after the verdict: the verdict stays, the reason and
// the code are the stop's.
TaskResult StoppedAfterVerdict(TaskResult result, int stop_signal, bool console_failed);
// The exit code of a normal end for `result` (neither a stop nor a console
// failure): its code when `exit_codes` is on, else 0, except that an
// unhandled error is 1 either way.
int ProcessExitCode(const TaskResult& result, bool exit_codes);
// Returns true when the optional file `config_path` ("vorta_lemsk.cfg"
// beside the executable) sets "ExitCodes" in section "Run" to 1 or more.
// It only reads.
bool ExitCodesRequested(const std::string& config_path);
