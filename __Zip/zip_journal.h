// The journal of an addition: what the writer keeps of an archive's old
// end before it writes over it, so that an addition cut short by a kill
// or a power loss can be undone at the task's next start.
//
// The file "ARCHIVE.journal" beside the archive holds the archive's old
// size, where its central directory began and the bytes from there to its
// end (or, for an archive the addition makes, that it made it), closed by
// a CRC-32. It is written and synced, and the folder synced, before the
// first byte of the archive is written; it is removed, and the folder
// synced, once the archive with the new entry is synced, or once a failed
// addition has put the archive back. A journal on the disk thus means that
// the archive may be half written: putting its bytes back (or removing a
// made archive) gives the archive as it was before.
#pragma once

#include <cstdint>
#include <string>

#include "fs.h"

struct ZipJournal {
  bool made = false;      // the addition makes the archive: it had none
  uint64_t old_size = 0;  // the archive's size before
  uint64_t offset = 0;    // where its central directory began
  std::string old_tail;   // its bytes from `offset` to its end
};

// The journal's name for the archive `archive`.
std::string ZipJournalName(const std::string& archive);

// The journal's bytes, and back; false for bytes that are no whole journal.
std::string ZipJournalBytes(const ZipJournal& journal);
bool ParseZipJournal(const std::string& bytes, ZipJournal& journal);

// Writes the journal of `archive` in `folder` as a new file, synced, and
// syncs the folder. Fails when a file of its name is there.
bool WriteZipJournal(const DestFolder& folder, const std::string& archive,
                     const ZipJournal& journal, std::string& reason);
// Removes the journal of `archive` and syncs the folder.
bool DropZipJournal(const DestFolder& folder, const std::string& archive, std::string& reason);

// Puts `archive` back as `journal` has it: the old tail where it stood and
// the file cut to its old size, synced; a made archive is removed. An
// archive that is gone stays gone.
bool PutBackArchive(const DestFolder& folder, const std::string& archive, const ZipJournal& journal,
                    std::string& reason);

// What the next start found of an archive's journal.
enum class ZipReplay {
  kNone,     // no journal: the archive is as its last addition left it
  kPutBack,  // an addition was cut short: the archive is as it was before it
  kFailed,   // the journal is there, and the archive could not be put back
};
// Undoes the addition to `archive` that a journal shows was cut short: a
// journal that is not whole was cut short before the archive was touched
// and is only removed.
ZipReplay ReplayZipJournal(const DestFolder& folder, const std::string& archive,
                           std::string& reason);
