// The backup run: gbak backup, archive steps, restore check, clean-up.
#pragma once

#include <string>

// Carries out the prepared task and writes its report.
void RunBackup();
// The archive step for one file (BaseName or RestoreName).
void AddToArchive(const std::string& file);
