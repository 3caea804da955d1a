#include "settings.h"

#include <stdexcept>

#include "file_util.h"
#include "profile.h"
#include "str_util.h"

std::string ReadSettingText(const std::string& settings_path, const std::string& section,
                            const std::string& key, const std::string& default_value) {
  return TrimmedCopy(ProfileRead(settings_path, section, key, default_value));
}

void WriteSettingText(const std::string& settings_path, const std::string& section,
                      const std::string& key, std::string value) {
  if (!CanWriteToDrive(settings_path)) return;
  TrimSpaces(value);
  if (!ProfileWrite(settings_path, section, key, value)) {
    throw std::runtime_error("Unable to write to " + settings_path);
  }
}

int32_t ReadSettingInt(const std::string& settings_path, const std::string& section,
                       const std::string& key, int32_t default_value) {
  int32_t value = 0;
  if (!TextToInt32(ProfileRead(settings_path, section, key, ""), value)) return default_value;
  return value;
}

void WriteSettingInt(const std::string& settings_path, const std::string& section,
                     const std::string& key, int32_t value) {
  if (!CanWriteToDrive(settings_path)) return;
  if (!ProfileWrite(settings_path, section, key, std::to_string(value))) {
    throw std::runtime_error("Unable to write to " + settings_path);
  }
}
