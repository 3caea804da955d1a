// The backup run: gbak backup, archive steps, restore check, clean-up.
#pragma once

#include <string>

#include "outcome.h"
#include "report.h"
#include "run_records.h"
#include "step.h"

// Carries out the prepared task `run` and writes its report, the closing
// block included, and its lines in the run record: "started" first, its
// verdict at the end. Only a good run then keeps the task's newest runs
// (KeepNewestRuns). Returns kStepFailed when a step failed, a line did not
// reach the log or the verdict did not reach the record, else kNormal.
// Stop signals are caught from its start: after one, the running step is
// judged, no further tool starts, and the report is closed.
RunOutcome RunBackup(const RunContext& run, RunReport& report);

// The run's steps as data.
// The gbak backup of the database into BaseName.
Step SaveStep(const RunContext& run);
// The restore check of BaseName into RestoreName.
Step RestoreStep(const RunContext& run);
// The archive step for `file` (BaseName, RestoreName or LogName).
Step ArchiveStep(const RunContext& run, const std::string& file);
