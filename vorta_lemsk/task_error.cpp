/*
 * Prints an error block and simply returns, so ending the task is left to the code that calls it.
 */
#include "task_error.h"

#include "console.h"

void ShowTaskError(const std::string& task_name, const std::string& detail,
                   const std::vector<std::string>& more) {
  WriteConsoleLine("");
  WriteConsoleLine("Error in : vorta_lemsk " + task_name);
  if (!detail.empty()) WriteConsoleLine(detail);
  for (const std::string& line : more) WriteConsoleLine(line);
  WriteConsoleLine("");
}
