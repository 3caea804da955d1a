#include "step.h"

#include <cstdint>

#include "file_util.h"
#include "fs.h"
#include "held_lines.h"

namespace {

// How long the loop waits for the tools before it looks again: the
// progress line, and the end of one of several tools.
const int kLookAgainMs = 100;

// A check's verdict on a step before its tool starts.
struct Refusal {
  bool refused = false;
  std::string console_text, log_text;
};

// The first check that refuses `step`, if any.
Refusal CheckStep(const Step& step, const DestFolder& folder) {
  const StepTexts& texts = step.texts;
  const auto refuse = [&texts](const std::string& what) {
    const std::string& log_lead = texts.log_error.empty() ? texts.error : texts.log_error;
    return Refusal{true, texts.error + texts.program + what, log_lead + texts.program + what};
  };
  for (const StepCheck check : step.checks) {
    switch (check) {
      case StepCheck::kOutputIsNew:
        // Only a file that this run creates proves anything: one that is
        // already there is never taken for the step's result, nor overwritten.
        // Nothing may be there, a link least of all: the tool would write
        // through it.
        if (NameTakenIn(folder, NameWithin(folder, step.output.path))) {
          const std::string line = "      Error: file exists " + step.output.path;
          return Refusal{true, line, line};
        }
        break;
      case StepCheck::kProgramPresent:
        if (!FileExists(step.call.program)) return refuse(" - not found");
        break;
      case StepCheck::kProgramIsProgram:
        if (IsBatchFile(step.call.program)) return refuse(" - not a program");
        break;
    }
  }
  return Refusal();
}

// Judges a step whose tool has ended, or never started.
StepResult Judge(const Step& step, const ToolResult& result, RunReport& report) {
  const std::string& error = step.texts.error;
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

// Starts the tools of `steps`, whose checks have passed, and waits for
// them, judging each in its order; a step's lines (its header too, unless
// `headers_out`) go out once the steps before it are judged.
std::vector<StepResult> RunTools(const std::vector<Step>& steps, bool headers_out,
                                 RunReport& report) {
  std::vector<StepResult> results(steps.size(), StepResult::kNotRun);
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
  for (size_t i = 0; i < steps.size() && !headers_out; ++i) {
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
      PumpTools(waited, kLookAgainMs, sink);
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

}  // namespace

bool RunMustStop(const RunReport& report) {
  return StopSignal() != 0 || report.console_error != nullptr;
}

StepResult RunStep(const Step& step, RunReport& report) { return RunSteps({step}, report)[0]; }

std::vector<StepResult> RunSteps(const std::vector<Step>& steps, RunReport& report) {
  if (steps.size() > 1) {
    bool all_pass = true;
    for (const Step& step : steps) all_pass = all_pass && !CheckStep(step, report.Folder).refused;
    if (all_pass) return RunTools(steps, false, report);
  }
  // One step, or steps that a check refuses: each in its turn, header,
  // checks, tool and judgement, checked as the folder is by then.
  std::vector<StepResult> results(steps.size(), StepResult::kNotRun);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (RunMustStop(report)) break;
    if (!step.header.empty()) ReportLine(report, step.header);
    const Refusal refusal = CheckStep(step, report.Folder);
    if (refusal.refused) {
      ReportLine(report, refusal.console_text, refusal.log_text);
      results[i] = StepResult::kFailed;
      continue;
    }
    results[i] = RunTools({step}, true, report)[0];
  }
  return results;
}
