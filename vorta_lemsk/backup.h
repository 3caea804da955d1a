// The backup run: gbak backup, archive steps, restore check, clean-up.
#pragma once

#include <string>
#include <vector>

#include "outcome.h"
#include "report.h"
#include "run_context.h"
#include "step.h"

// Carries out the prepared task `run` and writes its report, the closing
// block included, and its lines in the run record: "started" first, its
// verdict at the end. Only a good run then keeps the task's newest runs
// (KeepNewestRuns). Returns the run's result (JudgeRun), a verdict the
// record did not take counting as a failure, a stop during Keep as the
// stop's code. Stop signals are caught from its start: after one, the
// running step is judged, no further tool starts, and the report is closed.
TaskResult RunBackup(const RunContext& run, RunReport& report);

// The steps of `run` as its settings call for them, in the order they run:
// "save", "ZIP" (the backup) beside "restore", "ZIP" (the restored
// database), "delete" (the backup), and once the report is closed "ZIP"
// (the log).
std::vector<PlanStep> RunPlan(const RunContext& run);
// The line of a run that stopped before its last step: why, and which
// steps did not run, each name once and in the order "save", "restore",
// "ZIP", "delete" ("   Stopped: signal 15 - not run: restore, ZIP").
std::string StoppedLine(const std::vector<PlanStep>& plan, const std::vector<StepEnd>& ends,
                        int stop_signal);
// The result of a run whose steps ended as `ends` say: stopped by a stop
// signal or a failed console, else failed with its first failure
// ("save: exit code 1"), or "log incomplete" when only the log missed a
// line, else good.
TaskResult JudgeRun(const std::vector<PlanStep>& plan, const std::vector<StepEnd>& ends,
                    bool log_failed, int stop_signal, bool console_failed);

// The run's steps as data.
// The gbak backup of the database into BaseName.
Step SaveStep(const RunContext& run);
// The restore check of BaseName into RestoreName.
Step RestoreStep(const RunContext& run);
// The archive step for `file` (BaseName, RestoreName or LogName).
Step ArchiveStep(const RunContext& run, const std::string& file);
