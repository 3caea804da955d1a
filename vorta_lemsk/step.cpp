#include "step.h"

#include <cstdint>
#include <utility>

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
  std::string failure;  // the cause as the run's reason gives it: "not found"
};

// The first check that refuses `step`, if any.
Refusal CheckStep(const Step& step, const DestFolder& folder) {
  const StepTexts& texts = step.texts;
  const auto refuse = [&texts](const std::string& what) {
    const std::string& log_lead = texts.log_error.empty() ? texts.error : texts.log_error;
    return Refusal{true, texts.error + texts.program + what, log_lead + texts.program + what,
                   texts.program + what};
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
          return Refusal{true, line, line, "file exists"};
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

StepEnd Failed(std::string failure) { return StepEnd{StepResult::kFailed, std::move(failure), 0}; }

// Judges a step whose tool has ended, or never started; `size_before` is
// its file's size before the tool started.
StepEnd Judge(const Step& step, const ToolResult& result, uint64_t size_before, RunReport& report) {
  const std::string& error = step.texts.error;
  // A tool that never started has made nothing to delete.
  if (!result.started && !result.start_error.empty()) {
    ReportLine(report, error + "not started - " + result.start_error);
    return Failed("not started - " + result.start_error);
  }
  // A tool whose end nobody knows may have written a good file: it stays.
  if (!result.started || result.end.kind == ToolEndKind::kUnknown) {
    ReportLine(report, error + "unknown");
    return Failed("unknown");
  }
  const std::string& file = step.output.path;
  const std::string name = NameWithin(report.Folder, file);
  const bool remove_failed = step.judgement == StepJudgement::kFileWritten;
  if (!ToolSucceeded(result.end)) {
    ReportLine(report, error + ToolEndText(result.end));
    if (remove_failed && FileExistsIn(report.Folder, name)) DeleteReported(report, file);
    return Failed(ToolEndText(result.end));
  }
  const uint64_t size = FileSizeIn(report.Folder, name);
  if (remove_failed && size == 0) {
    ReportLine(report, "      Error: create file " + file + " size=0");
    if (FileExistsIn(report.Folder, name)) DeleteReported(report, file);
    return Failed("size=0");
  }
  // An archiver that ended well but left no archive, or the archive as it
  // was, added nothing: its exit code alone proves nothing. The archive is
  // not this step's to delete.
  if (step.judgement == StepJudgement::kArchiveAdded &&
      (!FileExistsIn(report.Folder, name) || size <= size_before)) {
    ReportLine(report, error + file + " - not written");
    return Failed("not written");
  }
  if (step.report_success)
    ReportLine(report, "      file: " + file + " size=" + std::to_string(size));
  return StepEnd{StepResult::kSucceeded, std::string(), size};
}

// Starts the tools of `steps`, whose checks have passed, and waits for
// them, judging each in its order; a step's lines (its header too, unless
// `headers_out`) go out once the steps before it are judged.
std::vector<StepEnd> RunTools(const std::vector<Step>& steps, bool headers_out, RunReport& report) {
  std::vector<StepEnd> results(steps.size());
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
  std::vector<uint64_t> sizes_before(steps.size(), 0);
  for (size_t i = 0; i < steps.size(); ++i) {
    sizes_before[i] = FileSizeIn(report.Folder, NameWithin(report.Folder, steps[i].output.path));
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
    results[current] = Judge(
        steps[current], ToolResult{started[current], runs[current].end, runs[current].start_error},
        sizes_before[current], report);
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

StepEnd RunStep(const Step& step, RunReport& report) { return RunSteps({step}, report)[0]; }

std::vector<StepEnd> RunSteps(const std::vector<Step>& steps, RunReport& report) {
  if (steps.size() > 1) {
    bool all_pass = true;
    for (const Step& step : steps) {
      all_pass =
          all_pass && step.kind == StepKind::kTool && !CheckStep(step, report.Folder).refused;
    }
    if (all_pass) return RunTools(steps, false, report);
  }
  // One step, or steps that a check refuses: each in its turn, header,
  // checks, tool and judgement, checked as the folder is by then.
  std::vector<StepEnd> results(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (RunMustStop(report)) break;
    if (step.kind == StepKind::kDeleteFile) {
      results[i] = DeleteReported(report, step.output.path)
                       ? StepEnd{StepResult::kSucceeded, std::string(), 0}
                       : Failed("not deleted");
      continue;
    }
    if (!step.header.empty()) ReportLine(report, step.header);
    const Refusal refusal = CheckStep(step, report.Folder);
    if (refusal.refused) {
      ReportLine(report, refusal.console_text, refusal.log_text);
      results[i] = Failed(refusal.failure);
      continue;
    }
    results[i] = RunTools({step}, true, report)[0];
  }
  return results;
}

void RunPlanSteps(const std::vector<PlanStep>& plan, bool after_report, std::vector<StepEnd>& ends,
                  RunReport& report) {
  ends.resize(plan.size());
  for (size_t first = 0; first < plan.size();) {
    size_t end = first + 1;
    while (end < plan.size() && plan[end].beside_previous) ++end;
    std::vector<Step> steps;
    std::vector<size_t> indices;
    for (size_t i = first; i < end; ++i) {
      if (plan[i].after_report != after_report) continue;
      bool ready = true;
      for (const size_t need : plan[i].needs) {
        ready = ready && ends[need].result == StepResult::kSucceeded;
      }
      if (!ready) continue;
      steps.push_back(plan[i].step);
      indices.push_back(i);
    }
    if (!steps.empty()) {
      const std::vector<StepEnd> results = RunSteps(steps, report);
      for (size_t k = 0; k < indices.size(); ++k) ends[indices[k]] = results[k];
    }
    first = end;
  }
}
