// The names of one run's files.
#pragma once

#include <string>

#include "code_page.h"
#include "fs.h"
#include "run_context.h"

// The 14-character stamp YYYYMMDDHHMMSS of the current local date and time.
std::string NowStamp();
// The part of a run's file names in front of the stamp: the prefix, the
// database file's stem and "_". The stem is read with the double-byte
// characters of `lead_bytes` (by default the active code page's).
std::string RunNameLead(const std::string& name_db_full, const std::string& fn_prefx,
                        CharSet lead_bytes = ActiveLeadBytes());
// The folder a run's files go into: that of `name_dir_dest` (ending in its
// separator) followed by the prefix, which may name a folder of its own,
// made absolute from the current folder when it is relative.
std::string RunFolder(const std::string& name_dir_dest, const std::string& fn_prefx);
// Returns true when the folder part of `fn_prefx` leaves the destination:
// it is absolute (or names a drive, on Windows) or has a ".." in it.
bool PrefixLeavesDestination(const std::string& fn_prefx);
// Forms the four names in `folder` (RunFolder, as the gate opened it)
// from the database location and the prefix, whose folder part the
// gate's folder holds already, and takes them by creating the log, empty.
// names.Folder becomes the folder's path. Returns false when no log could
// be made: `names` then holds the names last tried.
bool FormRunArtifacts(const DestFolder& folder, const std::string& name_db_full,
                      const std::string& fn_prefx, RunArtifactsRec& names);
