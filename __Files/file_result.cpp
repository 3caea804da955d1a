/*
 * Appends a failure's reason to a message; busy outranks the error number.
 */
#include "file_result.h"

std::string WithReason(const std::string& text, const FileResult& result) {
  const std::string reason = result.busy ? std::string("busy") : FileErrorText(result.error);
  return reason.empty() ? text : text + " - " + reason;
}
