// The keys the program reads, with what the usage text, the settings check
// and the manual page say of each: a task section's and vorta_lemsk.cfg's.
#pragma once

// What the usage text and the settings check know of a task key.
struct TaskKeyInfo {
  const char* key;
  const char* values;         // what it takes
  const char* default_value;  // when it is missing
  const char* meaning;        // what its values do
  bool written_back;          // every run writes it back in normal form
};

// The keys of a task section, in the order of the write-back; the Keep
// rules, which are only read, last.
extern const TaskKeyInfo kTaskKeys[];
extern const int kTaskKeyCount;

// What the usage text and the check of vorta_lemsk.cfg know of one of its
// keys.
struct ConfigKeyInfo {
  const char* section;
  const char* key;
  const char* values;         // what it takes
  const char* default_value;  // when it is missing or empty
  const char* meaning;        // what its values do
};

// Every key of vorta_lemsk.cfg that the program reads, section by section.
extern const ConfigKeyInfo kConfigKeys[];
extern const int kConfigKeyCount;
