// The error block that tells why a task does not run.
#pragma once

#include <string>
#include <vector>

// Writes the error block: empty line, "Error in : vorta_lemsk " + task_name,
// `detail` when not empty, the lines of `more`, empty line. The task does
// not run.
void ShowTaskError(const std::string& task_name, const std::string& detail = std::string(),
                   const std::vector<std::string>& more = {});
