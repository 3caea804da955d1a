// Inside the runner: the platform's wait, and the line splitting that both
// platforms share.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "run_process.h"

// Appends `count` bytes of output to the tool's pending text and hands out
// every complete line.
void HandOutOutput(ToolRun& run, size_t index, const char* data, size_t count,
                   const ToolLineSink& on_line);
// Hands out what is left after the last line end, as the tool's last line.
void HandOutRest(ToolRun& run, size_t index, const ToolLineSink& on_line);

// The platform's part of PumpTools: one wait of at most `timeout_ms`.
// Returns true once none of `runs` is running.
bool WaitForTools(const std::vector<ToolRun*>& runs, int timeout_ms, const ToolLineSink& on_line);
