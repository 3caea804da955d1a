#include "step.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "file_util.h"
#include "fs.h"
#include "held_lines.h"

namespace {

// How long the loop waits for the tools before it looks again: the
// progress line, and the end of one of several tools.
const int kLookAgainMs = 100;
// How long the loop sleeps when only the ZIP writer runs.
const int kWriterLookMs = 20;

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

// Judges a step of the ZIP writer that has ended. The writer left the
// archive as it was when it failed, so there is nothing to remove.
StepResult JudgeZip(const Step& step, const ZipResult& result, RunReport& report) {
  const std::string& archive = step.output.path;
  if (!result.ok) {
    ReportLine(report, step.texts.error + archive + " - " + result.reason);
    return StepResult::kFailed;
  }
  if (step.report_success) {
    const uint64_t size = FileSizeIn(report.Folder, NameWithin(report.Folder, archive));
    ReportLine(report, "      file: " + archive + " size=" + std::to_string(size));
  }
  return StepResult::kSucceeded;
}

// One step's run: its tool or its ZIP writer.
struct StepRun {
  ToolRun tool;
  bool started = false;  // its tool or writer was started
  bool waiting = false;  // it starts after another step
  ZipJob zip;
};

bool StepRunning(const Step& step, const StepRun& run) {
  return step.zip.on ? run.zip.started && !run.zip.done.load() : run.tool.running;
}

// True when the step's tool or writer has ended as its judgement wants it:
// what a step that starts after it needs, before it is judged in its turn.
bool EndedWell(const Step& step, const StepRun& run, const DestFolder& folder) {
  if (!run.started || StepRunning(step, run)) return false;
  if (step.zip.on) return run.zip.result.ok;
  if (!ToolSucceeded(run.tool.end)) return false;
  return step.judgement != StepJudgement::kFileWritten ||
         FileSizeIn(folder, NameWithin(folder, step.output.path)) > 0;
}

// Starts the tools of `steps`, whose checks have passed, and waits for
// them, judging each in its order; a step's lines (its header too, unless
// `headers_out`) go out once the steps before it are judged. A step that
// starts after another starts once that one has ended well.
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
  std::vector<std::unique_ptr<StepRun>> runs;
  for (const Step& step : steps) {
    runs.push_back(std::make_unique<StepRun>());
    runs.back()->waiting = step.start_after >= 0;
  }
  for (size_t i = 0; i < steps.size() && !headers_out; ++i) {
    if (!steps[i].header.empty() && !runs[i]->waiting) emit(i, steps[i].header, steps[i].header);
  }
  std::vector<ProgressTarget> targets;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!runs[i]->waiting) targets.push_back(steps[i].output);
  }
  ProgressWatch watch;
  // Before the tools start, so that a working copy of theirs is new.
  StartProgress(watch, targets);
  const auto start = [&](size_t i) {
    const Step& step = steps[i];
    StepRun& run = *runs[i];
    run.waiting = false;
    if (step.zip.on) {
      const ZipJob* before = step.write_after >= 0 ? &runs[step.write_after]->zip : nullptr;
      StartZipJob(report.Folder, step.zip, run.zip, before);
      run.started = true;
    } else {
      run.started = StartTool(step.call, run.tool);
      if (!run.started) StopProgressOf(watch, step.output.path);
    }
  };
  std::vector<ToolRun*> waited;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!runs[i]->waiting) start(i);
    waited.push_back(&runs[i]->tool);
  }
  const ToolLineSink sink = [&emit](size_t tool, const std::string& line) {
    emit(tool, line, line);
  };
  while (current < steps.size()) {
    // A waiting step starts once the one it follows has ended well, and
    // never once that one has ended otherwise or the run must stop.
    for (size_t i = current; i < steps.size(); ++i) {
      StepRun& run = *runs[i];
      if (!run.waiting) continue;
      const size_t after = static_cast<size_t>(steps[i].start_after);
      if (StepRunning(steps[after], *runs[after]) ||
          (runs[after]->waiting && !RunMustStop(report))) {
        continue;
      }
      if (RunMustStop(report) || !EndedWell(steps[after], *runs[after], report.Folder)) {
        run.waiting = false;
        continue;
      }
      if (!headers_out && !steps[i].header.empty()) emit(i, steps[i].header, steps[i].header);
      WatchProgressOf(watch, steps[i].output);
      start(i);
    }
    for (size_t i = 0; i < steps.size(); ++i) {
      if (StopSignal() != 0) runs[i]->zip.stop = true;
    }
    if (StepRunning(steps[current], *runs[current]) || runs[current]->waiting) {
      // Nothing but the writers to wait for: a short sleep, as a wait of
      // the runner would take.
      if (PumpTools(waited, kLookAgainMs, sink)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWriterLookMs));
      }
      UpdateProgress(watch);
      continue;
    }
    const Step& step = steps[current];
    StepRun& run = *runs[current];
    StopProgressOf(watch, step.output.path);
    // A later writer's entry goes into the same archive: it stays shown.
    for (size_t i = current + 1; i < steps.size(); ++i) {
      if (StepRunning(steps[i], *runs[i])) WatchProgressOf(watch, steps[i].output);
    }
    if (step.zip.on) {
      if (run.started) results[current] = JudgeZip(step, run.zip.result, report);
    } else if (run.started || !run.tool.start_error.empty() || step.start_after < 0) {
      results[current] =
          Judge(step, ToolResult{run.started, run.tool.end, run.tool.start_error}, report);
    }
    if (++current < steps.size()) {
      ReleaseHeldLines(held[current],
                       [&report](const std::string& console_text, const std::string& log_text) {
                         ReportLine(report, console_text, log_text);
                       });
    }
  }
  EndProgress(watch);
  // The writers have all ended; a later one may still look at an earlier.
  for (size_t i = runs.size(); i-- > 0;) {
    if (runs[i]->zip.thread.joinable()) runs[i]->zip.thread.join();
  }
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
    // A step that starts after another runs only once that one succeeded.
    if (step.start_after >= 0 && results[step.start_after] != StepResult::kSucceeded) continue;
    if (!step.header.empty()) ReportLine(report, step.header);
    const Refusal refusal = CheckStep(step, report.Folder);
    if (refusal.refused) {
      ReportLine(report, refusal.console_text, refusal.log_text);
      results[i] = StepResult::kFailed;
      continue;
    }
    Step alone = step;
    alone.start_after = alone.write_after = -1;
    results[i] = RunTools({alone}, true, report)[0];
  }
  return results;
}
