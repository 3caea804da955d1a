// The accessors through which every settings value is read and written.
// Each is one access of the private-profile service; the writers first
// probe the settings file's drive and write nothing when the probe fails.
#pragma once

#include <cstdint>
#include <string>

// Returns the value of `key` in `section`, or `default_value` when the file,
// section or key is missing; trimmed of spaces either way.
std::string ReadSettingText(const std::string& settings_path, const std::string& section,
                            const std::string& key, const std::string& default_value);
// Stores `value`, trimmed. Throws std::runtime_error("Unable to write to "
// + settings_path) when the service refuses a write whose probe passed.
void WriteSettingText(const std::string& settings_path, const std::string& section,
                      const std::string& key, std::string value);
// Returns the value of `key` as a signed 32-bit integer, or `default_value`
// when it is missing or not a whole number (see TextToInt32).
int32_t ReadSettingInt(const std::string& settings_path, const std::string& section,
                       const std::string& key, int32_t default_value);
// Stores the decimal text of `value`; throws as WriteSettingText.
void WriteSettingInt(const std::string& settings_path, const std::string& section,
                     const std::string& key, int32_t value);
