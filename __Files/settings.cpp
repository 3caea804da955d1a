/*
 * Reads and writes settings as trimmed text or 32-bit integers, in two ways. The single calls take
 * a profile hold for one read or one write. A group takes its hold at the start and serves its
 * reads from it, while its writes only queue entries that FinishSettingsGroup hands over together
 * before giving up the hold. A hold or write that fails is thrown as std::runtime_error with the
 * path or the reported reason in its message.
 */
#include "settings.h"

#include <stdexcept>
#include <utility>

#include "file_util.h"
#include "str_util.h"

namespace {

// The text of `key` under a read hold of its own.
// The error of a hold that failed: "Unable to read PATH - REASON" when the
// file itself could not be opened (`failure`), else `otherwise` and the path.
std::runtime_error HoldError(const std::string& failure, const char* otherwise,
                             const std::string& settings_path) {
  return std::runtime_error(failure.empty() ? otherwise + settings_path
                                            : "Unable to read " + failure);
}

std::string ReadOnce(const std::string& settings_path, const std::string& section,
                     const std::string& key, const std::string& default_value) {
  ProfileHold hold;
  std::string failure;
  if (!HoldProfile(settings_path, ProfileAccess::kRead, hold, kProfileLockWaitMs, &failure)) {
    throw HoldError(failure, "Unable to read ", settings_path);
  }
  return ReadHeldProfile(hold, section, key, default_value);
}

// Text that TextToInt32 refuses gives the default instead of an error, so a damaged number in the
// file never throws from here.
int32_t IntOf(const std::string& text, int32_t default_value) {
  int32_t value = 0;
  return TextToInt32(text, value) ? value : default_value;
}

// One write under a hold of its own, after its own probe.
void WriteOnce(const std::string& settings_path, const std::string& section, const std::string& key,
               const std::string& value) {
  // A drive that cannot be written is no error: the value is dropped silently and no hold is
  // taken.
  if (!CanWriteToDrive(settings_path)) return;
  ProfileHold hold;
  std::string failure;
  if (!HoldProfile(settings_path, ProfileAccess::kWrite, hold, kProfileLockWaitMs, &failure)) {
    throw HoldError(failure, "Unable to write to ", settings_path);
  }
  if (!WriteHeldProfile(hold, section, {{key, value}}, &failure)) {
    throw std::runtime_error(failure.empty() ? "Unable to write to " + settings_path
                                             : "Unable to write " + failure);
  }
}

}  // namespace

// The trim comes after the lookup, so a returned default loses its outer spaces too.
std::string ReadSettingText(const std::string& settings_path, const std::string& section,
                            const std::string& key, const std::string& default_value) {
  return TrimmedCopy(ReadOnce(settings_path, section, key, default_value));
}

void WriteSettingText(const std::string& settings_path, const std::string& section,
                      const std::string& key, std::string value) {
  TrimSpaces(value);
  WriteOnce(settings_path, section, key, value);
}

// The lookup gets an empty default, which leaves the choice of default_value to IntOf alone.
int32_t ReadSettingInt(const std::string& settings_path, const std::string& section,
                       const std::string& key, int32_t default_value) {
  return IntOf(ReadOnce(settings_path, section, key, ""), default_value);
}

void WriteSettingInt(const std::string& settings_path, const std::string& section,
                     const std::string& key, int32_t value) {
  WriteOnce(settings_path, section, key, std::to_string(value));
}

// Probes the drive before taking the hold, because the result picks the access: a write hold where
// writing is possible, else a read hold so that the group can still be read. The result stays in
// the group, as FinishSettingsGroup needs it to decide whether to write.
SettingsGroup StartSettingsGroup(const std::string& settings_path, const std::string& section) {
  SettingsGroup group;
  group.settings_path = settings_path;
  group.section = section;
  group.drive_writable = CanWriteToDrive(settings_path);
  const ProfileAccess access = group.drive_writable ? ProfileAccess::kWrite : ProfileAccess::kRead;
  std::string failure;
  if (!HoldProfile(settings_path, access, group.hold, kProfileLockWaitMs, &failure)) {
    throw HoldError(failure, group.drive_writable ? "Unable to write to " : "Unable to read ",
                    settings_path);
  }
  return group;
}

// Takes a read hold without probing the drive, for a caller that wants several reads from one hold
// and queues no writes.
SettingsGroup StartSettingsReading(const std::string& settings_path, const std::string& section) {
  SettingsGroup group;
  group.settings_path = settings_path;
  group.section = section;
  std::string failure;
  if (!HoldProfile(settings_path, ProfileAccess::kRead, group.hold, kProfileLockWaitMs, &failure)) {
    throw HoldError(failure, "Unable to read ", settings_path);
  }
  return group;
}

std::vector<std::string> GroupSectionNames(const SettingsGroup& group) {
  return HeldProfileSections(group.hold);
}

std::vector<std::string> GroupKeyNames(const SettingsGroup& group) {
  return HeldProfileKeys(group.hold, group.section);
}

// Reads through the hold and does not look at group.entries, so a value queued by GroupWriteText
// is not seen here before the group is finished.
std::string GroupReadText(const SettingsGroup& group, const std::string& key,
                          const std::string& default_value) {
  return TrimmedCopy(ReadHeldProfile(group.hold, group.section, key, default_value));
}

// Measures the value before any trimming. A length equal to kSettingsValueLimit already counts as
// too long, and a missing key is measured as empty text.
bool GroupValueTooLong(const SettingsGroup& group, const std::string& key) {
  return ReadHeldProfile(group.hold, group.section, key, "").size() >= kSettingsValueLimit;
}

int32_t GroupReadInt(const SettingsGroup& group, const std::string& key, int32_t default_value) {
  return IntOf(ReadHeldProfile(group.hold, group.section, key, ""), default_value);
}

// Nothing reaches the file here; without a later FinishSettingsGroup the entry is lost. Entries
// keep the order of the calls, and a key queued twice stands in the list twice.
void GroupWriteText(SettingsGroup& group, const std::string& key, std::string value) {
  TrimSpaces(value);
  group.entries.push_back(ProfileEntry{key, std::move(value)});
}

void GroupWriteInt(SettingsGroup& group, const std::string& key, int32_t value) {
  group.entries.push_back(ProfileEntry{key, std::to_string(value)});
}

// Ends the group, so reads through it must come before this call. On a drive found unwritable at
// the start, the queued entries are skipped and the call still succeeds.
void FinishSettingsGroup(SettingsGroup& group) {
  std::string failure;
  const bool written =
      !group.drive_writable || WriteHeldProfile(group.hold, group.section, group.entries, &failure);
  // Assigning an empty hold before the throw below gives up the group's hold on failure as well,
  // rather than keeping it for as long as the caller keeps the group.
  group.hold = ProfileHold();
  if (!written) {
    throw std::runtime_error(failure.empty() ? "Unable to write to " + group.settings_path
                                             : "Unable to write " + failure);
  }
}
