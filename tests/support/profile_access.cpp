/*
 * Each call takes its own hold for a single read or write, so a read followed by a write is not
 * one step: another writer may come in between.
 */
#include "profile_access.h"

std::string ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& default_value) {
  ProfileHold hold;
  if (!HoldProfile(file, ProfileAccess::kRead, hold)) return ProfileDefault(default_value);
  return ReadHeldProfile(hold, section, key, default_value);
}

bool ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value) {
  ProfileHold hold;
  // Without the lock, no write is tried.
  return HoldProfile(file, ProfileAccess::kWrite, hold) &&
         WriteHeldProfile(hold, section, {{key, value}});
}
