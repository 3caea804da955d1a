#include "step.h"

#include <cstdint>

#include "file_util.h"
#include "fs.h"
#include "held_lines.h"

namespace {

// How long the runner waits before the run looks again (progress, the end
// of one of several tools).
const int kWaitSliceMs = 100;

// The line of the first check that refuses `step`, as console and log text;
// false when none does.
bool Refusal(const Step& step, const DestFolder& folder, std::string& console_text,
             std::string& log_text) {
  for (const StepCheck check : step.checks) {
    switch (check) {
      case StepCheck::kOutputIsNew:
        // Only a file that this run creates proves anything: one that is
        // already there is never taken for the step's result, nor overwritten.
        // Nothing may be there, a link least of all: the tool would write
        // through it.
        if (NameTakenIn(folder, NameWithin(folder, step.output.path))) {
          console_text = log_text = "      Error: file exists " + step.output.path;
          return true;
        }
        break;
      case StepCheck::kProgramPresent:
        if (!FileExists(step.call.program)) {
          console_text = "      Error for ZIP: wzzip - not found";
          log_text = "      Error ZIP: wzzip - not found";
          return true;
        }
        break;
      case StepCheck::kProgramIsProgram:
        if (IsBatchFile(step.call.program)) {
          console_text = "      Error for ZIP: wzzip - not a program";
          log_text = "      Error ZIP: wzzip - not a program";
          return true;
        }
        break;
    }
  }
  return false;
}

// Judges a step whose tool has ended, or never started.
StepResult Judge(const Step& step, const ToolResult& result, RunReport& report) {
  const std::string error = "      Error for " + step.what + ": ";
  // A tool that never started has made nothing to delete.
  if (!result.started && !result.start_error.empty()) {
    ReportLine(report, error + "not started - " + result.start_error);
    return StepResult::kFailed;
  }
  // A tool whose end nobody knows may have written a good file: it stays.
  if (!result.started || result.end.kind == ToolEndKind::kUnknown) {
    ReportLine(report, error + "unknown");
    return StepResult::kFailed;
  }
  const std::string& file = step.output.path;
  const std::string name = NameWithin(report.Folder, file);
  const bool remove_failed = step.judgement == StepJudgement::kFileWritten;
  if (!ToolSucceeded(result.end)) {
    ReportLine(report, error + ToolEndText(result.end));
    if (remove_failed && FileExistsIn(report.Folder, name)) DeleteReported(report, file);
    return StepResult::kFailed;
  }
  const uint64_t size = FileSizeIn(report.Folder, name);
  if (remove_failed && size == 0) {
    ReportLine(report, "      Error: create file " + file + " size=0");
    if (FileExistsIn(report.Folder, name)) DeleteReported(report, file);
    return StepResult::kFailed;
  }
  if (step.report_success)
    ReportLine(report, "      file: " + file + " size=" + std::to_string(size));
  return StepResult::kSucceeded;
}

// Runs one step: header, checks, tool, judgement.
StepResult RunAlone(const Step& step, RunReport& report) {
  if (RunMustStop(report)) return StepResult::kNotRun;
  if (!step.header.empty()) ReportLine(report, step.header);
  std::string console_text, log_text;
  if (Refusal(step, report.Folder, console_text, log_text)) {
    ReportLine(report, console_text, log_text);
    return StepResult::kFailed;
  }
  ProgressWatch watch;
  StartProgress(watch, {step.output});
  const ToolResult result = RunAndWait(
      step.call, [&report](const std::string& line) { ReportLine(report, line); },
      [&watch] { UpdateProgress(watch); });
  EndProgress(watch);
  return Judge(step, result, report);
}

}  // namespace

bool RunMustStop(const RunReport& report) {
  return StopSignal() != 0 || report.console_error != nullptr;
}

StepResult RunStep(const Step& step, RunReport& report) { return RunSteps({step}, report)[0]; }

std::vector<StepResult> RunSteps(const std::vector<Step>& steps, RunReport& report) {
  std::vector<StepResult> results(steps.size(), StepResult::kNotRun);
  bool all_pass = true;
  for (const Step& step : steps) {
    std::string console_text, log_text;
    all_pass = all_pass && !Refusal(step, report.Folder, console_text, log_text);
  }
  // Steps that a check refuses start no tool, or fewer: they simply run
  // one after the other, each with its own checks.
  if (steps.size() < 2 || !all_pass) {
    for (size_t i = 0; i < steps.size(); ++i) results[i] = RunAlone(steps[i], report);
    return results;
  }
  if (RunMustStop(report)) return results;

  // The step whose lines go out now; the later ones' lines are held.
  size_t current = 0;
  std::vector<HeldLines> held(steps.size());
  const auto emit = [&](size_t step, const std::string& console_text, const std::string& log_text) {
    if (step == current) {
      ReportLine(report, console_text, log_text);
    } else {
      HoldLine(held[step], console_text, log_text);
    }
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!steps[i].header.empty()) emit(i, steps[i].header, steps[i].header);
  }
  std::vector<ProgressTarget> targets;
  for (const Step& step : steps) targets.push_back(step.output);
  ProgressWatch watch;
  // Before the tools start, so that a working copy of theirs is new.
  StartProgress(watch, targets);
  std::vector<ToolRun> runs(steps.size());
  std::vector<ToolRun*> waited;
  std::vector<bool> started(steps.size(), false);
  for (size_t i = 0; i < steps.size(); ++i) {
    started[i] = StartTool(steps[i].call, runs[i]);
    if (!started[i]) StopProgressOf(watch, steps[i].output.path);
    waited.push_back(&runs[i]);
  }
  const ToolLineSink sink = [&emit](size_t tool, const std::string& line) {
    emit(tool, line, line);
  };
  while (current < steps.size()) {
    if (runs[current].running) {
      PumpTools(waited, kWaitSliceMs, sink);
      UpdateProgress(watch);
      continue;
    }
    StopProgressOf(watch, steps[current].output.path);
    results[current] =
        Judge(steps[current],
              ToolResult{started[current], runs[current].end, runs[current].start_error}, report);
    if (++current < steps.size()) {
      ReleaseHeldLines(held[current],
                       [&report](const std::string& console_text, const std::string& log_text) {
                         ReportLine(report, console_text, log_text);
                       });
    }
  }
  EndProgress(watch);
  return results;
}
