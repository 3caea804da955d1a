// The accessors through which every settings value is read and written.
// A single read or write is one access of the private-profile service; the
// writers first probe the settings file's drive and write nothing when the
// probe fails.
//
// The writes that go to one section one after another are made as a group:
// one drive probe, the settings lock held from the group's start to its
// end, the group's reads seeing the file as it was at its start, and its
// writes made together (one replace of the file on POSIX, one call per key
// on Windows). The file that results is the one the single writes give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "profile.h"

// Returns the value of `key` in `section`, or `default_value` when the file,
// section or key is missing; trimmed of spaces either way. Throws
// std::runtime_error("Unable to read " + settings_path) when the settings
// lock cannot be had (Windows, after kProfileLockWaitMs), and "Unable to
// read PATH - REASON" when the file is there but cannot be opened (Windows:
// another process keeps it to itself past kReplaceWaitMs): a value is never
// a default that stands in for a file that could not be read.
std::string ReadSettingText(const std::string& settings_path, const std::string& section,
                            const std::string& key, const std::string& default_value);
// Stores `value`, trimmed. Throws std::runtime_error("Unable to write to "
// + settings_path) when the service refuses a write whose probe passed, or
// when the settings lock cannot be had.
void WriteSettingText(const std::string& settings_path, const std::string& section,
                      const std::string& key, std::string value);
// Returns the value of `key` as a signed 32-bit integer, or `default_value`
// when it is missing or not a whole number (see TextToInt32); throws as
// ReadSettingText.
int32_t ReadSettingInt(const std::string& settings_path, const std::string& section,
                       const std::string& key, int32_t default_value);
// Stores the decimal text of `value`; throws as WriteSettingText.
void WriteSettingInt(const std::string& settings_path, const std::string& section,
                     const std::string& key, int32_t value);

// The reads and writes of one section as one access of the settings file.
// While a group is open, no other access of the same file may be made: the
// POSIX lock is the file's, and a second hold of this process would wait
// for the first.
struct SettingsGroup {
  std::string settings_path;
  std::string section;
  bool drive_writable = false;        // the group's drive probe passed
  ProfileHold hold;                   // the settings lock, held until the group is written
  std::vector<ProfileEntry> entries;  // the values to write, in order
};

// Returns a group for `section` of `settings_path`: probes the drive once and
// takes the settings lock. Throws std::runtime_error("Unable to write to " +
// settings_path) when the lock cannot be had (Windows, after
// kProfileLockWaitMs; "Unable to read " when the probe failed), and
// "Unable to read PATH - REASON" as ReadSettingText.
SettingsGroup StartSettingsGroup(const std::string& settings_path, const std::string& section);
// Returns a group for `section` of `settings_path` that only reads: no drive
// probe, a hold for reading, and FinishSettingsGroup writes nothing, so that
// neither the file nor its folder changes. Throws std::runtime_error
// ("Unable to read " + settings_path) when the lock cannot be had.
SettingsGroup StartSettingsReading(const std::string& settings_path, const std::string& section);
// Returns the names of the file's sections as the file spells them, in its
// order, as the file was when the group started.
std::vector<std::string> GroupSectionNames(const SettingsGroup& group);
// Returns the names of the keys of the group's section as the file spells
// them, in its order.
std::vector<std::string> GroupKeyNames(const SettingsGroup& group);
// Returns the value of `key` in the group's section as ReadSettingText does,
// as the file was when the group started.
std::string GroupReadText(const SettingsGroup& group, const std::string& key,
                          const std::string& default_value);
// The longest value a read gives whole: the service reads into a buffer of
// 2048 bytes, so a value of this length or more may have been cut.
constexpr std::size_t kSettingsValueLimit = kProfileValueMax;
// Returns true when the value of `key` in the group's section reaches
// kSettingsValueLimit, untrimmed: what was read of it may be cut, and
// neither it nor a value made of it may be used or written back.
bool GroupValueTooLong(const SettingsGroup& group, const std::string& key);
// Returns the value of `key` as ReadSettingInt does, as the file was when
// the group started.
int32_t GroupReadInt(const SettingsGroup& group, const std::string& key, int32_t default_value);
// Adds `value`, trimmed, to the group's writes.
void GroupWriteText(SettingsGroup& group, const std::string& key, std::string value);
// Adds the decimal text of `value` to the group's writes.
void GroupWriteInt(SettingsGroup& group, const std::string& key, int32_t value);
// Writes the group's values, in the order they were added, and lets the
// lock go; writes nothing when the group's probe failed. Throws
// std::runtime_error("Unable to write to " + settings_path) when the service
// refuses the write, or "Unable to write PATH - REASON" where it names the
// file that failed and why (Windows: a reader held the file past the wait).
void FinishSettingsGroup(SettingsGroup& group);
