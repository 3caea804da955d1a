#include "archiver.h"

#include <chrono>
#include <string>
#include <thread>

#include "file_util.h"
#include "fs.h"
#include "path.h"
#include "settings.h"
#include "str_util.h"

ArchiverRec ReadArchiver(const std::string& config_path) {
  ArchiverRec archiver;
  archiver.builtin =
      SameIgnoringAsciiCase(ReadSettingText(config_path, "Run", "Archiver", ""), "builtin");
  const int32_t level = ReadSettingInt(config_path, "Run", "ArchiveLevel", 6);
  archiver.level = level >= 1 && level <= 9 ? level : 6;
  const int32_t threads = ReadSettingInt(config_path, "Run", "ArchiveThreads", 0);
  archiver.threads = threads >= 1 ? threads : 0;
  archiver.zlib_only =
      SameIgnoringAsciiCase(ReadSettingText(config_path, "Run", "ArchiveEngine", ""), "zlib");
  return archiver;
}

ZipJob::~ZipJob() {
  stop = true;
  if (thread.joinable()) thread.join();
}

void StartZipJob(const DestFolder& folder, const BuiltinZip& zip, ZipJob& job,
                 const ZipJob* before) {
  const std::string delimiter(1, kPathDelimiter);
  const std::string archive = NameWithin(folder, zip.archive);
  const std::string file = NameWithin(folder, zip.file);
  const std::string entry = SplitPath(zip.file, delimiter.c_str()).name;
  const ZipOptions options = zip.options;
  job.started = true;
  job.thread = std::thread([&folder, &job, before, archive, file, entry, options] {
    ZipHooks hooks;
    hooks.stop = [&job] { return job.stop.load(); };
    if (before != nullptr) {
      hooks.wait_turn = [&job, before] {
        while (!before->done.load()) {
          if (job.stop.load()) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
      };
    }
    job.result = AddFileToZip(folder, archive, file, entry, options, hooks);
    job.done = true;
  });
}
