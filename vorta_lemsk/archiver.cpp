/*
 * Reads the archiver settings, runs each ZIP addition on a thread of its own and undoes additions
 * that earlier runs left cut short. A job's thread and its waiters share two atomic flags, `stop`
 * going in and `done` coming out, while the signal's counter only tells waiters to look at the
 * flags again. A job given a predecessor holds its turn until that one's `done` is set, so the
 * predecessor must outlive the wait.
 */
#include "archiver.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "code_page.h"
#include "file_util.h"
#include "fs.h"
#include "path.h"
#include "run_record.h"
#include "settings.h"
#include "settings_file.h"
#include "str_util.h"
#include "zip_journal.h"

ArchiverRec ReadArchiver(const std::string& config_path) {
  ArchiverRec archiver;
  archiver.builtin =
      SameIgnoringAsciiCase(ReadSettingText(config_path, "Run", "Archiver", ""), "builtin");
  const int32_t level = ReadSettingInt(config_path, "Run", "ArchiveLevel", 6);
  // Out-of-range values fall back rather than clamp: 0 and 12 both give 6, not 1 and 9.
  archiver.level = level >= 1 && level <= 9 ? level : 6;
  const int32_t threads = ReadSettingInt(config_path, "Run", "ArchiveThreads", 0);
  archiver.threads = threads >= 1 ? threads : 0;
  archiver.zlib_only =
      SameIgnoringAsciiCase(ReadSettingText(config_path, "Run", "ArchiveEngine", ""), "zlib");
  return archiver;
}

ZipJob::~ZipJob() {
  // Must precede the join, which would otherwise last until the addition ends by itself. Nothing
  // is posted here, so a job waiting its turn may notice only when its 100 ms wait runs out.
  stop = true;
  if (thread.joinable()) thread.join();
}

void PostWriterSignal(WriterSignal& signal) {
  {
    const std::lock_guard<std::mutex> hold(signal.mutex);
    ++signal.count;
  }
  signal.changed.notify_all();
}

void WaitWriterSignal(WriterSignal& signal, uint64_t& seen, int timeout_ms) {
  std::unique_lock<std::mutex> hold(signal.mutex);
  // Comparing counts means a post made before this call still ends the wait at once, and a
  // spurious wakeup does not.
  signal.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                          [&signal, seen] { return signal.count != seen; });
  seen = signal.count;
}

void StartZipJob(const DestFolder& folder, const BuiltinZip& zip, WriterSignal& signal, ZipJob& job,
                 const ZipJob* before) {
  const std::string delimiter(1, kPathDelimiter);
  const std::string archive = NameWithin(folder, zip.archive);
  const std::string file = NameWithin(folder, zip.file);
  const std::string entry = SplitPath(zip.file, delimiter.c_str()).name;
  const ZipOptions options = zip.options;
  job.started = true;
  // A thread the system cannot give fails the step with its reason.
  try {
    // The names and options are copied into the thread, but `folder`, `signal`, `job` and `before`
    // are not and must outlive it.
    job.thread = std::thread([&folder, &signal, &job, before, archive, file, entry, options] {
      ZipHooks hooks;
      hooks.stop = [&job] { return job.stop.load(); };
      if (before != nullptr) {
        hooks.wait_turn = [&signal, &job, before] {
          // Woken when `before` ends or the runner asks for a stop; the
          // bound only guards against a post missed between look and wait.
          uint64_t seen = 0;
          while (!before->done.load()) {
            if (job.stop.load()) return false;
            WaitWriterSignal(signal, seen, 100);
          }
          return true;
        };
      }
      job.result = AddFileToZip(folder, archive, file, entry, options, hooks);
      // Set after `result`, so whoever sees `done` may read it, and before the post, so a woken
      // waiter finds it true.
      job.done = true;
      PostWriterSignal(signal);
    });
  } catch (const std::system_error& error) {
    job.result.ok = false;
    job.result.reason = std::string(kZipNoThread) + " (" + error.code().message() + ")";
    // No thread will set this, and a job queued behind this one would wait until stopped.
    job.done = true;
  }
}

std::vector<std::string> PutBackCutShortArchives(const std::string& record_path,
                                                 const std::string& task,
                                                 const DestFolder& folder) {
  std::vector<std::string> lines;
  for (const RunRecordEntry& run : ReadRunRecords(record_path)) {
    // The folder must match as exact text.
    if (run.base_name.empty() || run.folder != folder.path || run.verdict == RunVerdict::kRemoved ||
        !SameTaskName(run.task, task, ActiveLeadBytes())) {
      continue;
    }
    const std::string archive = run.base_name + ".zip";
    std::string reason;
    switch (ReplayZipJournal(folder, archive, reason)) {
      case ZipReplay::kNone:
        break;
      case ZipReplay::kPutBack:
        lines.push_back("   Warning: " + folder.path + archive +
                        " - an addition cut short was undone");
        break;
      case ZipReplay::kFailed:
        lines.push_back("   Warning: " + folder.path + archive +
                        " - an addition cut short could not be undone (" + reason + ")");
        break;
    }
  }
  return lines;
}
