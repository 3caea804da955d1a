// The findings about a task section's own keys and values, and the name a
// misspelt one most likely means.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "run_context.h"
#include "settings.h"

// The findings about the keys and values of the task section that `task`
// reads, whose values read as `read`: a key no task knows (with the task
// key it most likely misspells), a value the write-back changes, a
// destination without its final separator. One line each, without indent.
std::vector<std::string> TaskKeyFindings(const SettingsGroup& task, const TaskSettingsRec& read);
// The findings about vorta_lemsk.cfg at `config_path`: each section and
// each key of a known section that the program does not read, with the
// known name it most likely misspells. One line each, without indent;
// none for a file that is not there.
std::vector<std::string> ConfigFindings(const std::string& config_path);
// Returns the name of `names` that `name` most likely misspells: the
// nearest by EditDistance, within half its length and at most 3 edits (the
// later of equals); "" when none is that near.
std::string NearestName(const std::string& name, const std::vector<std::string>& names);

// Returns the number of single-character edits between `a` and `b`, letters
// compared without regard to case.
std::size_t EditDistance(const std::string& a, const std::string& b);
