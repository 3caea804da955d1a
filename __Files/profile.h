// The private-profile service: Windows' GetPrivateProfileStringA and
// WritePrivateProfileStringA (profile-win32.cpp), or our stand-in with the
// same observable behaviour (profile-posix.cpp: the INI rules of
// profile_text.h over the safe-file layer of safe_file.h).
//
// Every access holds the settings file's lock: the stand-in's lock on the
// file itself, or on Windows an exclusive byte-range lock on the lock file
// beside it (its name followed by ".lock"), where a hold's writes go to a
// copy of the file that then replaces it (the system functions take no
// lock and rewrite the file in place). A hold can span several reads and
// one write, so that no other run's write falls between a value read and
// its write-back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "profile_text.h"

// How long an access waits for the settings lock before it gives up
// (Windows; the stand-in's lock waits for its holder).
constexpr uint32_t kProfileLockWaitMs = 30000;

// What a hold is for: reads only, or reads and then one write.
enum class ProfileAccess { kRead, kWrite };

// The platform's state of one hold: the lock, and on POSIX the file as read.
struct ProfileHoldState;

// One hold of a settings file's lock, from HoldProfile until it goes.
struct ProfileHold {
  ProfileHold();
  ~ProfileHold();
  ProfileHold(ProfileHold&& other) noexcept;
  ProfileHold& operator=(ProfileHold&& other) noexcept;
  std::unique_ptr<ProfileHoldState> state;
};

// Takes the lock of the settings file `file` into `hold`; returns false when
// it could not be had within `wait_ms`. Reads under the hold see the file
// as it was when it was taken. For kWrite the stand-in makes a missing file
// (owner-only, empty) and holds it exclusively; a file it cannot write is
// held for reading, and the write is then refused. On Windows the hold
// also keeps the file itself open for reading, shared with every other
// access, so that no other process can open it without sharing while the
// hold reads (the system's functions would read the default in place of
// every value): while one has it so, the open waits up to 10 s
// (kReplaceWaitMs), and then the hold fails, and `failure`, when given,
// receives "PATH - REASON"; it is "" for a lock not had in time.
bool HoldProfile(const std::string& file, ProfileAccess access, ProfileHold& hold,
                 uint32_t wait_ms = kProfileLockWaitMs, std::string* failure = nullptr);
// Returns what GetPrivateProfileStringA with a buffer of 2048 bytes reads
// for `key` of `section` under `hold`; `default_value` (ProfileDefault) when
// the file, section or key is missing, or when the service cannot take the
// path (Windows: a full path of MAX_PATH characters or more).
std::string ReadHeldProfile(const ProfileHold& hold, const std::string& section,
                            const std::string& key, const std::string& default_value);
// Returns the names of the file's sections under `hold`, as the file spells
// them and in its order; empty when there is no file to read.
std::vector<std::string> HeldProfileSections(const ProfileHold& hold);
// Returns the names of the keys of `section` under `hold`, as the file
// spells them and in its order; empty when the section is missing.
std::vector<std::string> HeldProfileKeys(const ProfileHold& hold, const std::string& section);
// Writes `entries` into `section` as WritePrivateProfileStringA does, one
// after another, and then replaces the file with what they give, once (not
// at all when it stays as it was). Returns false when a write is refused:
// the file is then unchanged, and `failure`, when given, receives the file
// that failed and the system's reason ("PATH - REASON") where they are
// known (Windows), else "". On Windows the replace waits up to 10 s for
// another process (an editor, a scanner) to let go of the file.
bool WriteHeldProfile(ProfileHold& hold, const std::string& section,
                      const std::vector<ProfileEntry>& entries, std::string* failure = nullptr);
