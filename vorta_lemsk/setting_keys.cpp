/*
 * Holds two constant tables that describe the settings as text: one for the keys of a task, one
 * for keys that are named together with their section. Nothing here reads or checks a setting; the
 * rows are plain data, and each table is followed by its row count, so that code elsewhere can
 * walk it by index. The tables meet at the login: a task with an empty User or Password, and none
 * typed, falls back to the Fallback rows of the second table.
 */
#include "setting_keys.h"

#include "platform.h"

// The third field is text for a reader, not always a usable value: "(empty: refused)" stands
// beside a plain "0". The closing flag is true from Active to DelTmpFile and false from Keep on,
// so a new row must choose it deliberately.
const TaskKeyInfo kTaskKeys[] = {
    {"Active", "0 or 1", "0", "1: the task runs; 0: it is refused as not Active", true},
    {"NameDB_full", "[SERVER:]PATH", "(empty: refused)",
     "the database as gbak takes it; with SERVER: through that server", true},
    {"NameDir_dest", "FOLDER", "the program's folder",
     "where the run's files go; it ends in its separator, else it means its parent", true},
    {"User", "NAME", "(empty)", "the database user; empty: asked for, then the fallback", true},
    {"Password", "TEXT", "(empty)", "its password; empty: asked for, then the fallback", true},
    {"fn_prefx", "TEXT", "(empty)", "put in front of the names of the run's files", true},
    {"Restore", "0 or 1", "1",
     "1: prove the backup by restoring it into NAME.gdb; 0: no restore check", true},
    {"ZIP", "0 or 1", "0",
     "1: pack the backup, the restored database and the log into NAME.zip; 0: no archive", true},
    {"DelTmpFile", "0 or 1", "0", "1: delete the backup after a good restore check; 0: keep it",
     true},
    {"Keep", "N", "0", "N: keep the task's N newest good runs, remove older ones; 0: keep all",
     false},
    {"KeepDaily", "N", "0", "N: also keep the newest good run of each of the last N days", false},
    {"KeepWeekly", "N", "0", "N: also keep the newest good run of each of the last N weeks", false},
    {"KeepMonthly", "N", "0", "N: also keep the newest good run of each of the last N months",
     false},
    {"CopyTo", "FOLDER or REMOTE:PATH", "(empty)",
     "also copy a good run's files there (a folder ending in its separator, or an rclone remote)",
     false},
    {"CopyKeep", "N", "0",
     "N: keep the copies of the N newest good runs; with no CopyKeep rule, copies follow Keep",
     false},
    {"CopyKeepDaily", "N", "0", "N: also keep the copies of the newest good run of N days", false},
    {"CopyKeepWeekly", "N", "0", "N: also keep the copies of the newest good run of N weeks",
     false},
    {"CopyKeepMonthly", "N", "0", "N: also keep the copies of the newest good run of N months",
     false},
};
// Whole array size divided by the size of one row, 18 here, so adding a row needs no second edit.
// This works only where the array itself is visible, not through a pointer.
const int kTaskKeyCount = sizeof kTaskKeys / sizeof kTaskKeys[0];

// Section and key together identify a row, since User and Password are task keys too. Adjacent
// literals join into one text, as in ExitCodes, so a lost comma would merge two fields and shift
// the rest. With CopyTimeout at its default of 60, a call is ended after 120 seconds without
// progress.
const ConfigKeyInfo kConfigKeys[] = {
    {"Run", "ExitCodes", "0 or 1", "0",
     "1: the exit code tells the outcome (2: the task did not run, 3: a step failed); "
     "0: every normal end gives 0"},
    {"Run", "MetricsDir", "FOLDER", "(empty: no metrics)",
     "each start of a task replaces its file in the Prometheus text format there; "
     "a folder of the program's account that no other account may write"},
    {"Run", "TrustDestination", "0 or 1", "0",
     "1: a destination need only exist, for a file system whose modes say nothing"},
    {"Run", "Archiver", "builtin", "(empty: the archiver of COMMON)",
     "builtin: the program's own ZIP writer packs the archive"},
    {"Run", "ArchiveLevel", "1..9", "6", "the built-in writer's deflate level"},
    {"Run", "ArchiveThreads", "N", "0: one per core", "the built-in writer's threads"},
    {"Run", "ArchiveEngine", "zlib", "(empty: ISA-L at levels 1..3)",
     "zlib: the built-in writer deflates with zlib at every level"},
    {"Run", "Rclone", "PATH", kDefaultRclonePath,
     "rclone, for a CopyTo that names a remote; never searched for on PATH"},
    {"Run", "RcloneConfig", "PATH", "(empty: a remote CopyTo is refused)",
     "the rclone configuration with the remote's credentials"},
    {"Run", "CopyTimeout", "1..86400", "60",
     "seconds of rclone's idle timeout; a call without progress for twice that is ended"},
    {"Fallback", "User", "NAME", "SYSDBA", "the user of a task with none, when none is typed"},
    {"Fallback", "Password", "TEXT", "plovbrint",
     "the password of a task with none, when none is typed"},
};
// Counted from its own table, 12 rows here; the two tables differ in length, so the counts can't
// be swapped.
const int kConfigKeyCount = sizeof kConfigKeys / sizeof kConfigKeys[0];
