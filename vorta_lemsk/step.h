// A step of the backup run as data, and the one way steps are run: alone,
// or several side by side with the report of one after the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archiver.h"
#include "progress.h"
#include "report.h"
#include "run_process.h"

// What can refuse a step before its tool starts.
enum class StepCheck {
  kOutputIsNew,       // its file must not be there yet: "      Error: file exists FILE"
  kProgramPresent,    // its program must be there: error + program + " - not found"
  kProgramIsProgram,  // and no batch file: error + program + " - not a program"
};

// The step's own words in its report lines, as its caller names it.
struct StepTexts {
  std::string error;      // the start of its error lines: "      Error for save : "
  std::string log_error;  // the log's start of a refused program check; "" for `error`
  std::string program;    // its program as a refused check names it: "wzzip"
};

// How a step's tool is judged once it has ended.
enum class StepJudgement {
  // gbak: exit code 0 and its file above 0 bytes. What a failed one left
  // of its file is removed: this run made it, and it can be neither
  // restored nor opened.
  kFileWritten,
  // The archiver: exit code 0, and the archive is there afterwards and
  // larger than before the step; its size is reported. Otherwise
  // "      Error for ZIP: ARCHIVE - not written". The archive is then synced
  // (and its folder): one that cannot be is the error, with the reason.
  kArchiveAdded,
  // A tool whose result is no file here (a database through a server, a
  // check that writes to the null device): exit code 0; nothing removed.
  kExitedWell,
};

// What a step does.
enum class StepKind {
  kTool,        // starts `call` and judges it by `judgement`
  kDeleteFile,  // deletes `output.path` with DeleteReported
};

struct Step {
  StepKind kind = StepKind::kTool;
  std::string header;  // its first report line; "" for none
  std::vector<StepCheck> checks;
  ToolCall call;
  // With `zip.on` the program's own ZIP writer does the step in place of
  // `call`'s tool; a failure is reported as the error, the archive and the
  // writer's reason.
  BuiltinZip zip;
  // Among steps run side by side: the index of an earlier step whose tool
  // must have ended well (exit code 0 and its file written) before this
  // step starts; its header waits until then, and without that end the
  // step does not run. -1: it starts with the others.
  int start_after = -1;
  // For a ZIP writer's step: the index of an earlier writer's step into the
  // same archive, whose entry must be whole before this one writes. -1: none.
  int write_after = -1;
  ProgressTarget output;  // the file its tool writes
  StepJudgement judgement = StepJudgement::kFileWritten;
  StepTexts texts;
  bool report_success = true;  // false: only a failure is reported
};

enum class StepResult {
  kSucceeded,
  kFailed,
  kNotRun,  // the run was stopping, and its tool was not started
};

// How a step ended.
struct StepEnd {
  StepResult result = StepResult::kNotRun;
  std::string failure;  // a failed step's cause: "exit code 1", "not written", "unknown"
  uint64_t size = 0;    // a succeeded step's file as measured then
};

// One step of a task's run, as the run's plan holds it.
struct PlanStep {
  std::string name;  // "save", "restore", "ZIP", "delete": the Stopped line's and the reason's
  Step step;
  std::vector<size_t> needs;     // the plan's steps that must have succeeded before it starts
  bool beside_previous = false;  // runs side by side with the step before it
  bool after_report = false;     // runs once the report is closed: the log's archiving
};

// Returns true when the run must start no further tool: a stop signal has
// come, or the console has failed.
bool RunMustStop(const RunReport& report);

// Runs `steps` and returns their results in the same order. When there
// are several and every one passes its checks, their tools run side by
// side and the report holds back each step's lines until those of the
// steps before it are out, so that it reads as one step after the other;
// otherwise each runs in its turn, checked just before. Both go through
// one loop. A running tool is always waited for and judged; once the run
// must stop, no further tool starts.
std::vector<StepEnd> RunSteps(const std::vector<Step>& steps, RunReport& report);
// RunSteps of one step.
StepEnd RunStep(const Step& step, RunReport& report);

// Runs the steps of `plan` whose `after_report` is `after_report`, in the
// plan's order, each group of side-by-side steps through one RunSteps, and
// writes their ends into `ends` (one per step of the plan). A step whose
// `needs` have not all succeeded does not run and stays kNotRun.
void RunPlanSteps(const std::vector<PlanStep>& plan, bool after_report, std::vector<StepEnd>& ends,
                  RunReport& report);
