// Inside the runner: what both platforms share (the line splitting, the
// order of a wait) and the pieces each platform source supplies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run_process.h"

// Output read from one pipe in one go; a tool that keeps writing cannot
// hold the wait, since every wake-up reads at most this much of it.
constexpr size_t kReadPerWake = 1 << 20;
// How long a tool has to end after it was asked to, before it is killed.
constexpr int64_t kStopGraceMs = 3000;

// Appends `count` bytes of output to the tool's pending text and hands out
// every complete line.
void HandOutOutput(ToolRun& run, size_t index, const char* data, size_t count,
                   const ToolLineSink& on_line);
// Hands out what is left after the last line end, as the tool's last line.
void HandOutRest(ToolRun& run, size_t index, const ToolLineSink& on_line);
// A steady clock in milliseconds.
int64_t SteadyMs();

// Closes what `run` holds of a tool that is no longer running; the tool's
// remaining children go with its job (Windows).
void ReleaseTool(ToolRun& run);
// Passes the recorded stop signal on to each running tool once, and kills
// one that has not ended kStopGraceMs after it.
void PassOnStopSignal(const std::vector<ToolRun*>& runs);
