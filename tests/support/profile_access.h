// Single reads and writes of a settings file, each under a hold of its own:
// the tests' way to the private-profile service, which the program reaches
// through settings groups.
#pragma once

#include <string>

#include "profile.h"

// One read under a hold of its own: the default also when the lock could
// not be had.
std::string ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& default_value);
// One write under a hold of its own; false when refused (the file is then
// unchanged), as it is for a path the service cannot take or a lock that
// could not be had.
bool ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value);
