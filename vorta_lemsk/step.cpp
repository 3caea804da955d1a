#include "step.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include "file_util.h"
#include "fs.h"
#include "held_lines.h"

namespace {

// How long the loop waits for the tools, or for the writers when no tool
// runs, before it looks again: the progress line, and the stop.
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

// Puts the archive that the external archiver wrote on the disk, and its
// name in the folder (the archiver renames its new archive into place), so
// that nothing after the step, the backup's deletion least of all, counts
// on an archive that a power loss could still take back.
bool SyncArchive(const DestFolder& folder, const std::string& name, std::string& reason) {
  OpenedFile file;
  return OpenFileIn(folder, name, OpenFor::kUpdate, file, reason) && SyncFile(file, reason) &&
         SyncFolderIn(folder, name, reason);
}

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
  if (step.judgement == StepJudgement::kExitedWell) {
    if (ToolSucceeded(result.end)) return StepEnd{StepResult::kSucceeded, std::string(), 0};
    ReportLine(report, error + ToolEndText(result.end));
    return Failed(ToolEndText(result.end));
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
  std::string reason;
  if (step.judgement == StepJudgement::kArchiveAdded && !SyncArchive(report.Folder, name, reason)) {
    ReportLine(report, error + file + " - " + reason);
    return Failed(reason);
  }
  if (step.report_success)
    ReportLine(report, "      file: " + file + " size=" + std::to_string(size));
  return StepEnd{StepResult::kSucceeded, std::string(), size};
}

// Judges a step of the ZIP writer that has ended; `size_before` is the
// archive's size when it started. The writer left the archive as it was
// when it failed, so there is nothing to remove; an archive it says it
// wrote is still judged as a tool's is.
StepEnd JudgeZip(const Step& step, const ZipResult& result, uint64_t size_before,
                 RunReport& report) {
  const std::string& archive = step.output.path;
  if (!result.ok) {
    ReportLine(report, step.texts.error + archive + " - " + result.reason);
    return Failed(result.reason);
  }
  const std::string name = NameWithin(report.Folder, archive);
  const uint64_t size = FileSizeIn(report.Folder, name);
  if (!FileExistsIn(report.Folder, name) || size <= size_before) {
    ReportLine(report, step.texts.error + archive + " - not written");
    return Failed("not written");
  }
  if (step.report_success) {
    ReportLine(report, "      file: " + archive + " size=" + std::to_string(size));
  }
  return StepEnd{StepResult::kSucceeded, std::string(), size};
}

// One step's run: its tool or its ZIP writer.
struct StepRun {
  ToolRun tool;
  bool started = false;      // its tool or writer was started
  bool waiting = false;      // it starts after another step
  uint64_t size_before = 0;  // its file's size when it started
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
  WriterSignal writers;
  uint64_t writers_seen = 0;
  ProgressWatch watch;
  // Before the tools start, so that a working copy of theirs is new.
  StartProgress(watch, targets);
  const auto start = [&](size_t i) {
    const Step& step = steps[i];
    StepRun& run = *runs[i];
    run.waiting = false;
    run.size_before = FileSizeIn(report.Folder, NameWithin(report.Folder, step.output.path));
    if (step.zip.on) {
      const ZipJob* before = step.write_after >= 0 ? &runs[step.write_after]->zip : nullptr;
      StartZipJob(report.Folder, step.zip, writers, run.zip, before);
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
    if (StopSignal() != 0) {
      for (size_t i = 0; i < steps.size(); ++i) runs[i]->zip.stop = true;
      PostWriterSignal(writers);
    }
    if (StepRunning(steps[current], *runs[current]) || runs[current]->waiting) {
      bool tool_running = false;
      for (const ToolRun* tool : waited) tool_running = tool_running || tool->running;
      // The runner's wait ends at a tool's output or end; with only the
      // writers left, the wait is theirs.
      if (tool_running) {
        PumpTools(waited, kLookAgainMs, sink);
      } else {
        WaitWriterSignal(writers, writers_seen, kLookAgainMs);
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
    if (run.started && report.files_made) report.files_made();
    // Once no tool of these steps runs, what they left behind is ended and
    // said, in the name of the step judged now.
    if (run.started && !step.zip.on) {
      std::vector<const ToolRun*> tools;
      bool others_run = false;
      for (size_t i = 0; i < steps.size(); ++i) {
        tools.push_back(&runs[i]->tool);
        others_run = others_run || (i != current && StepRunning(steps[i], *runs[i]));
      }
      if (!others_run) {
        for (const long pid : EndLeftProcesses(tools)) {
          ReportLine(report, "      Warning: " + step.texts.program + " left process " +
                                 std::to_string(pid) + " behind - ended");
        }
      }
    }
    if (step.zip.on) {
      if (run.started) results[current] = JudgeZip(step, run.zip.result, run.size_before, report);
    } else if (run.started || !run.tool.start_error.empty() || step.start_after < 0) {
      results[current] = Judge(step, ToolResult{run.started, run.tool.end, run.tool.start_error},
                               run.size_before, report);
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
    // A step that starts after another runs only once that one succeeded.
    if (step.start_after >= 0 &&
        results[static_cast<size_t>(step.start_after)].result != StepResult::kSucceeded) {
      continue;
    }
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
    Step alone = step;
    alone.start_after = alone.write_after = -1;
    results[i] = RunTools({alone}, true, report)[0];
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
      Step step = plan[i].step;
      bool ready = true;
      for (const size_t need : plan[i].needs) {
        if (need < first) {
          ready = ready && ends[need].result == StepResult::kSucceeded;
          continue;
        }
        // A need beside it: the step starts once that one has ended well.
        const auto at = std::find(indices.begin(), indices.end(), need);
        ready = ready && at != indices.end();
        if (at != indices.end()) step.start_after = static_cast<int>(at - indices.begin());
      }
      if (!ready) continue;
      // The ZIP writer's entries into one archive are written one after
      // the other, in the plan's order.
      for (size_t k = steps.size(); step.zip.on && k-- > 0;) {
        if (steps[k].zip.on && steps[k].zip.archive == step.zip.archive) {
          step.write_after = static_cast<int>(k);
          break;
        }
      }
      steps.push_back(std::move(step));
      indices.push_back(i);
    }
    if (!steps.empty()) {
      const std::vector<StepEnd> results = RunSteps(steps, report);
      for (size_t k = 0; k < indices.size(); ++k) ends[indices[k]] = results[k];
    }
    first = end;
  }
}
