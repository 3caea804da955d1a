#include "restore.h"

#include <algorithm>
#include <cstdint>

#include "clock.h"
#include "console.h"
#include "copy.h"
#include "file_copy.h"
#include "file_util.h"
#include "fs.h"
#include "metrics.h"
#include "path.h"
#include "platform.h"
#include "program.h"
#include "report.h"
#include "run_process.h"
#include "run_record.h"
#include "settings.h"
#include "settings_file.h"
#include "sha256.h"
#include "step.h"
#include "stop_signal.h"
#include "str_util.h"
#include "task.h"
#include "task_lock.h"
#include "zip_reader.h"

namespace {

const char* const kErrorLead = "      Error for restore : ";
const char* const kPasswordVariable = "ISC_PASSWORD";
// The private folder's name starts with it: hidden, and told as the program's.
const char* const kWorkLead = ".vorta_lemsk-restore-";

enum class Outcome { kGood, kFailed, kRefused };

struct RestoreEnd {
  Outcome outcome = Outcome::kGood;
  std::string reason;
};

RestoreEnd Ended(Outcome outcome, const std::string& reason) { return RestoreEnd{outcome, reason}; }

int ExitCodeOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kGood:
      return 0;
    case Outcome::kFailed:
      return 3;
    case Outcome::kRefused:
      break;
  }
  return 2;
}

const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kGood:
      return "good";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kRefused:
      break;
  }
  return "refused";
}

// What a restore reads: one file of a run, where it lies, and what the
// record (or the manifest) says it must be.
struct SourceRec {
  std::string task;
  std::string stamp;
  std::string folder;     // the run's folder, with its separator
  std::string base_name;  // the run's base name
  std::string file;       // the bare name read: archive, backup or restored database
  uint64_t size = 0;
  std::string sha256;  // "" when the record has none: the identity is checked
  RecordedFile recorded;
  bool from_copy = false;
  std::string copy_to;  // where the copy lies (CopyTo, or the manifest's folder)
};

// What every restore of a task uses: its settings, credentials and tools.
struct TaskToolsRec {
  std::string task;
  TaskSettingsRec settings;  // NameDir_dest settled, credentials settled
  std::string gbak;          // resolved
  RcloneRec rclone;
  bool check_rights = true;
};

// gbak with the task's user and the password in its environment, never on
// its command line; names never taken for options.
ToolCall GbakCall(const TaskToolsRec& tools, const std::vector<std::string>& items) {
  std::vector<std::string> all = items;
  all.push_back("-user");
  all.push_back(tools.settings.User);
  return ToolCall{tools.gbak, all, std::string(),
                  {EnvironmentChange{kPasswordVariable, tools.settings.Password}}};
}

// Removes what is in the program's own folder `work` (only this account
// can put anything there) and the folder itself, which is `name` in
// `parent`; says on the console what stays.
void RemoveWorkFolder(const DestFolder& parent, const std::string& name, DestFolder& work,
                      RunReport& report) {
  const std::string path = work.path;
  for (const std::string& file : ListFiles(path)) {
    const FileResult removed = RemoveFileIn(work, file);
    if (!removed) ReportLine(report, WithReason("      Error: delete file " + path + file, removed));
  }
  work = DestFolder();
  const FileResult removed = RemoveFolderIn(parent, name);
  if (!removed) ReportLine(report, WithReason("      Error: delete folder " + path, removed));
}

// Whether the entry `stored` of an archive is the bare `name`: stored by
// that name, after a folder, or in UTF-8.
bool EntryIs(const std::string& stored, const std::string& name) {
  std::string utf8;
  const bool has_utf8 = FileNameInUtf8(name, utf8);
  const std::string* const wants[] = {&name, &utf8};
  for (const std::string* want : wants) {
    if (want == &utf8 && !has_utf8) continue;
    if (stored == *want) return true;
    if (stored.size() > want->size() &&
        stored.compare(stored.size() - want->size(), want->size(), *want) == 0 &&
        (stored[stored.size() - want->size() - 1] == '/' ||
         stored[stored.size() - want->size() - 1] == '\\')) {
      return true;
    }
  }
  return false;
}

// Tests every entry of the archive `file` in `folder` against its CRC-32
// and takes the backup (or, where the archive has none, the restored
// database) out into `work`; `taken` is the bare name made there.
bool TestAndExtract(const DestFolder& folder, const std::string& file, const std::string& base,
                    const DestFolder& work, std::string& taken, RunReport& report) {
  const std::string path = folder.path + file;
  ReportLine(report, "   Test: " + path);
  OpenedFile archive;
  std::string reason;
  std::vector<ZipCentralEntry> entries;
  if (!OpenFileIn(folder, file, OpenFor::kRead, archive, reason) ||
      !ListZipEntries(archive, entries, reason)) {
    ReportLine(report, kErrorLead + path + " - " + reason);
    return false;
  }
  std::string wanted;
  for (const std::string& name : {base, base + ".gdb"}) {
    for (const ZipCentralEntry& entry : entries) {
      if (wanted.empty() && EntryIs(entry.name, name)) wanted = entry.name;
    }
    if (!wanted.empty()) {
      taken = name;
      break;
    }
  }
  if (wanted.empty()) {
    ReportLine(report, kErrorLead + path + " - holds neither " + base + " nor " + base + ".gdb");
    return false;
  }
  for (const ZipCentralEntry& entry : entries) {
    if (entry.name != wanted) {
      if (!ReadZipEntry(archive, entry, nullptr, reason)) {
        ReportLine(report, kErrorLead + path + " - " + reason);
        return false;
      }
      continue;
    }
    OpenedFile out;
    if (!OpenFileIn(work, taken, OpenFor::kCreateNew, out, reason)) {
      ReportLine(report, kErrorLead + work.path + taken + " - " + reason);
      return false;
    }
    uint64_t at = 0;
    const ZipEntrySink sink = [&out, &at](const char* data, size_t length, std::string& why) {
      if (!WriteFileAt(out, at, data, length, why)) return false;
      at += length;
      return true;
    };
    if (!ReadZipEntry(archive, entry, sink, reason)) {
      ReportLine(report, kErrorLead + path + " - " + reason);
      return false;
    }
    ReportLine(report, "      file: " + work.path + taken + " size=" + std::to_string(at));
  }
  ReportLine(report, "      " + std::to_string(entries.size()) + " entries, CRC-32 good");
  return true;
}

// Proves the file `name` of `folder` to be what `source` records: its size
// and SHA-256, or where the record has no SHA-256 its identity.
bool ProveFile(const DestFolder& folder, const std::string& name, const SourceRec& source,
               bool fetched_size_known, uint64_t size, const std::string& sha256,
               RunReport& report) {
  const std::string path = folder.path + name;
  std::string hash = sha256;
  std::string reason;
  if (!fetched_size_known && !HashFileIn(folder, name, size, hash, reason)) {
    ReportLine(report, kErrorLead + path + " - " + reason);
    return false;
  }
  ReportLine(report, "      file: " + path + " size=" + std::to_string(size));
  if (size != source.size) {
    ReportLine(report, kErrorLead + path + " - " + std::to_string(size) + " bytes, recorded " +
                           std::to_string(source.size));
    return false;
  }
  if (!source.sha256.empty()) {
    if (hash != source.sha256) {
      ReportLine(report, kErrorLead + path + " - SHA-256 differs from the record");
      return false;
    }
    return true;
  }
  FileIdentity id;
  if (source.from_copy || !FileIdentityIn(folder, name, id) ||
      !SameRecordedFile(source.recorded, id)) {
    ReportLine(report, kErrorLead + path + " - no SHA-256 recorded, and changed since its run");
    return false;
  }
  return true;
}

// Runs one step alone and tells whether it succeeded.
bool RunOne(const Step& step, RunReport& report) {
  return RunStep(step, report).result == StepResult::kSucceeded;
}

// Restores `source` into `target` (a file, or SERVER:PATH), or with
// `verify` into a database of its own in the task's destination, checked
// and removed. The report's lines go to the console only.
RestoreEnd RestoreSource(const TaskToolsRec& tools, const SourceRec& source,
                         const std::string& target, bool verify, RunReport& report) {
  const bool server = !verify && IsServerDatabase(target);
  // The folder the private folder is made in: the target's, or the task's
  // destination for a drill and a database through a server.
  std::string parent_path = tools.settings.NameDir_dest;
  std::string target_name;
  if (!verify && !server) {
    const PathParts parts = SplitPath(target);
    parent_path = parts.folder.empty() ? AbsoluteFolder(std::string(".") + kPathDelimiter)
                                       : AbsoluteFolder(parts.folder);
    target_name = parts.name;
    if (target_name.empty()) {
      ReportLine(report, "   " + target + " - not a file name");
      return Ended(Outcome::kRefused, "target not a file name");
    }
  }
  DestFolder parent;
  std::string fault;
  const FolderCheck opened = OpenDestFolder(parent_path, tools.check_rights, parent, fault);
  if (opened != FolderCheck::kOpened) {
    const std::string why = fault + " - " + FolderFaultText(opened);
    ReportLine(report, "   " + why);
    return Ended(Outcome::kRefused, why);
  }
  const std::string target_path = verify || server ? target : parent.path + target_name;
  // Never over a file or a database that is there: nothing is replaced.
  if (!verify && !server && NameTakenIn(parent, target_name)) {
    ReportLine(report, "   " + target_path + " - exists");
    return Ended(Outcome::kRefused, target_path + " - exists");
  }
  std::string work_name;
  std::string reason;
  if (!MakePrivateFolderIn(parent, kWorkLead, work_name, reason)) {
    ReportLine(report, kErrorLead + parent.path + kWorkLead + "... - " + reason);
    return Ended(Outcome::kFailed, reason);
  }
  DestFolder work;
  const FolderCheck work_opened =
      OpenDestFolder(parent.path + work_name + kPathDelimiter, tools.check_rights, work, fault);
  RestoreEnd end;
  const auto fail = [&end](const std::string& why) {
    end = Ended(Outcome::kFailed, why);
    return end;
  };
  // Every way out removes the private folder with what it holds.
  struct WorkEnd {
    const DestFolder& parent;
    const std::string& name;
    DestFolder& work;
    RunReport& report;
    ~WorkEnd() { RemoveWorkFolder(parent, name, work, report); }
  } work_end{parent, work_name, work, report};
  if (work_opened != FolderCheck::kOpened) {
    ReportLine(report, kErrorLead + fault + " - " + FolderFaultText(work_opened));
    return fail(fault + " - " + FolderFaultText(work_opened));
  }

  // The file, where it is, proven to be the run's.
  DestFolder run_folder;
  const DestFolder* read_from = &work;
  if (source.from_copy) {
    uint64_t size = 0;
    std::string sha256;
    ReportLine(report, "   Fetch: " + CopyPath(source.copy_to, source.file) + " -> " + work.path +
                           source.file);
    if (!FetchCopy(tools.rclone, source.copy_to, tools.check_rights, source.file, work,
                   source.file, report, size, sha256, reason)) {
      ReportLine(report, kErrorLead + reason);
      return fail(reason);
    }
    if (!ProveFile(work, source.file, source, true, size, sha256, report)) {
      return fail(source.file + " differs from the record");
    }
  } else {
    const FolderCheck found =
        OpenDestFolder(source.folder, tools.check_rights, run_folder, fault);
    if (found != FolderCheck::kOpened) {
      ReportLine(report, kErrorLead + fault + " - " + FolderFaultText(found));
      return fail(fault + " - " + FolderFaultText(found));
    }
    read_from = &run_folder;
    if (!FileExistsIn(run_folder, source.file)) {
      ReportLine(report, kErrorLead + source.folder + source.file + " - not found");
      return fail(source.file + " not found");
    }
    if (!ProveFile(run_folder, source.file, source, false, 0, std::string(), report)) {
      return fail(source.file + " differs from the record");
    }
  }

  // The backup (or the restored database) as a file of its own.
  std::string backup_name = source.file;
  const DestFolder* backup_in = read_from;
  const bool archive = source.file == source.base_name + ".zip";
  if (archive) {
    if (!TestAndExtract(*read_from, source.file, source.base_name, work, backup_name, report)) {
      return fail("archive damaged");
    }
    backup_in = &work;
  }
  const bool database_only = backup_name == source.base_name + ".gdb";
  const std::string backup_path = backup_in->path + backup_name;

  if (!database_only) {
    // gbak -c: a new database, never one over another.
    const std::string into = verify ? work.path + source.base_name + ".fdb" : target_path;
    Step step;
    step.header = "   Restore: " + backup_path + " -> " + into;
    step.call = GbakCall(tools, {"-c", NameForTool(backup_path), NameForTool(into)});
    step.output = ProgressTarget{"restore", into};
    step.texts = StepTexts{kErrorLead, "", "gbak"};
    if (server) {
      step.judgement = StepJudgement::kExitedWell;
      report.Folder = DestFolder();
    } else {
      step.checks = {StepCheck::kOutputIsNew};
      step.judgement = StepJudgement::kFileWritten;
      report.Folder = DestFolder();
      OpenDestFolder(verify ? work.path : parent.path, tools.check_rights, report.Folder, fault);
    }
    const bool restored = RunOne(step, report);
    report.Folder = DestFolder();
    if (!restored) return fail("gbak -c failed");
    return end;
  }

  // The run kept its restored database only: it is copied to the target
  // as it is, then read whole by gbak -b to the null device.
  if (server) {
    ReportLine(report, "   " + target + " - the run kept its restored database only, a file "
                                         "that goes to a file path, not through a server");
    end = Ended(Outcome::kRefused, "a restored database goes to a file path");
    return end;
  }
  const DestFolder& into_folder = verify ? work : parent;
  const std::string into_name = verify ? source.base_name + ".check.gdb" : target_name;
  ReportLine(report, "   Copy: " + backup_path + " -> " + into_folder.path + into_name);
  CopiedFile copied;
  if (!CopyFileInto(*backup_in, backup_name, into_folder, into_name, copied, reason)) {
    ReportLine(report, kErrorLead + into_folder.path + into_name + " - " + reason);
    if (reason == "read back differs") RemoveFileIn(into_folder, into_name);
    return fail(reason);
  }
  ReportLine(report,
             "      file: " + into_folder.path + into_name + " size=" + std::to_string(copied.size));
  Step check;
  check.header = "   Check: " + into_folder.path + into_name + " -> " + kNullDevice;
  check.call =
      GbakCall(tools, {"-b", NameForTool(into_folder.path + into_name), kNullDevice});
  check.output = ProgressTarget{"check", into_folder.path + into_name};
  check.judgement = StepJudgement::kExitedWell;
  check.texts = StepTexts{kErrorLead, "", "gbak"};
  if (!RunOne(check, report)) {
    // This restore made the file a moment ago and it failed its check.
    report.Folder = DestFolder();
    OpenDestFolder(into_folder.path, tools.check_rights, report.Folder, fault);
    if (!verify) DeleteReported(report, into_folder.path + into_name);
    report.Folder = DestFolder();
    return fail("gbak -b failed");
  }
  return end;
}

// The opening block of one restore, on the console.
void OpenBlock(RunReport& report, const std::string& task, const std::string& line) {
  ReportLine(report, "");
  ReportLine(report, SeparatorLine);
  ReportLine(report, "Start date: " + NowDateTimeText());
  ReportLine(report, "Task: " + task);
  ReportLine(report, line);
}

void CloseBlock(RunReport& report, const RestoreEnd& end) {
  ReportLine(report, std::string("   Result: ") + OutcomeText(end.outcome) +
                         (end.reason.empty() ? "" : " (" + end.reason + ")"));
  ReportLine(report, "Finish date: " + NowDateTimeText());
  ReportLine(report, SeparatorLine);
}

// The task's settings, tools and credentials, as a run settles them; false
// with the refusal's line when a file the restore would read or start is
// one others can change.
bool TaskTools(const ProgramFilesRec& files, const std::string& task, TaskToolsRec& tools,
               std::string& refusal, bool remote = false) {
  tools.task = task;
  SettingsGroup common = StartSettingsReading(files.SettingsPath, "COMMON");
  const ToolPathsRec paths = ReadToolPaths(common);
  FinishSettingsGroup(common);
  SettingsGroup section = StartSettingsReading(files.SettingsPath, task);
  tools.settings = ReadTaskSettings(section);
  FinishSettingsGroup(section);
  tools.settings.NameDir_dest = SettledDestination(files.ProgramDir, tools.settings.NameDir_dest);
  tools.gbak = ResolveProgramPath(paths.fullName_gbak_exe);
  tools.rclone = ReadRclone(files.ConfigPath);
  tools.rclone.program = ResolveProgramPath(tools.rclone.program);
  tools.check_rights = !DestinationTrusted(files.ConfigPath);
  const std::vector<GateRefusal> unsafe =
      InputRefusals(files, paths, false,
                    remote || CopyKindOf(tools.settings.CopyTo) == CopyKind::kRemote);
  if (!unsafe.empty()) {
    refusal = unsafe.front().detail;
    return false;
  }
  if (!FileExists(tools.gbak)) {
    refusal = "   gbak.exe - not found : " + paths.fullName_gbak_exe;
    return false;
  }
  AskCredentials(files.ConfigPath, tools.settings);
  return true;
}

// The source for `run` of the record: its local file, or with `from_copy`
// (or no local file left) its copy. False with the refusal's line.
bool SourceOf(const RunRecordEntry& run, bool from_copy, SourceRec& source, std::string& why) {
  const RecordedFile* file = RestorableFileOf(run);
  if (file == nullptr) {
    why = "   Run " + RunStampText(run.stamp) + " - no backup or archive recorded";
    return false;
  }
  source.task = run.task;
  source.stamp = run.stamp;
  source.folder = run.folder;
  source.base_name = run.base_name;
  source.file = file->name;
  source.size = file->size;
  source.sha256 = file->sha256;
  source.recorded = *file;
  FileIdentity id;
  const bool local = FileIdentityOf(run.folder + file->name, id);
  if (local && !from_copy) return true;
  for (const RecordedCopy& copy : run.copies) {
    if (copy.name != file->name) continue;
    source.from_copy = true;
    source.copy_to = run.copy_target;
    source.size = copy.size;
    source.sha256 = copy.sha256;
    return true;
  }
  // Nothing else to read: the local file's absence is the restore's failure.
  if (!from_copy) return true;
  why = "   Run " + RunStampText(run.stamp) + " - no copy of " + file->name + " recorded";
  return false;
}

bool IsStamp(const std::string& text) {
  return text.size() == 14 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Appends the line of a restore or drill; a record that does not take it
// is said and fails the restore.
void Record(const ProgramFilesRec& files, const char* event, const SourceRec& source,
            const std::string& target, RestoreEnd& end, RunReport& report) {
  DrillRecordEntry line;
  line.event = event;
  line.task = source.task;
  line.stamp = source.stamp;
  line.folder = source.folder;
  line.base_name = source.base_name;
  line.result = OutcomeText(end.outcome);
  line.reason = end.reason;
  line.target = target;
  line.from_copy = source.from_copy;
  const FileResult appended = AppendDrillRecord(files.RecordPath, line);
  if (!appended) {
    ReportLine(report, WriteFileError(files.RecordPath, appended));
    if (end.outcome == Outcome::kGood) end = Ended(Outcome::kFailed, "record not written");
  }
}

// The value of "KEY" in the manifest's JSON text `json` from `at` on: a
// string unescaped, or a number's digits.
std::string ManifestValue(const std::string& json, const std::string& key, size_t from = 0,
                          size_t to = std::string::npos) {
  size_t at = json.find("\"" + key + "\"", from);
  if (at == std::string::npos || at >= to) return std::string();
  at = json.find(':', at);
  if (at == std::string::npos) return std::string();
  at = json.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string::npos) return std::string();
  if (json[at] != '"') {
    const size_t end = json.find_first_not_of("0123456789", at);
    return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  std::string value;
  for (size_t i = at + 1; i < json.size(); ++i) {
    const char ch = json[i];
    if (ch == '"') return value;
    if (ch != '\\' || i + 1 >= json.size()) {
      value += ch;
      continue;
    }
    const char next = json[++i];
    switch (next) {
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      case 'r':
        value += '\r';
        break;
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
      case 'u':
        if (i + 4 < json.size()) {
          value += static_cast<char>(std::stoi(json.substr(i + 1, 4), nullptr, 16) & 0xFF);
          i += 4;
        }
        break;
      default:
        value += next;
    }
  }
  return std::string();
}

// Publishes the drill's metrics of `task` where vorta_lemsk.cfg asks for them.
void PublishDrill(const ProgramFilesRec& files, const std::string& task) {
  const std::string folder = MetricsFolder(files.ConfigPath);
  if (folder.empty()) return;
  DestFolder opened;
  std::string line;
  if (OpenMetricsFolder(folder, task, opened, line) != FolderCheck::kOpened) {
    WriteConsoleLine("   " + line);
    return;
  }
  const FileResult written = WriteVerifyMetrics(opened, task, ReadDrillRecords(files.RecordPath));
  if (!written) {
    WriteConsoleLine(WithReason(
        "   Metrics: " + folder + MetricsFileName(task) + " - not written", written));
  }
}

int Refuse(const std::string& line) {
  WriteConsoleLine(line);
  return 2;
}

// The good runs of `task` in the record, oldest first.
std::vector<RunRecordEntry> GoodRunsOf(const std::vector<RunRecordEntry>& runs,
                                       const std::string& task) {
  std::vector<RunRecordEntry> good;
  for (const RunRecordEntry& run : runs) {
    if (run.verdict == RunVerdict::kGood && SameTaskName(run.task, task)) good.push_back(run);
  }
  return good;
}

int RestoreFromManifest(const ProgramFilesRec& files, const std::string& manifest,
                        const std::string& target) {
  const PathParts parts = SplitPath(manifest);
  const std::string suffix = ".manifest";
  if (parts.name.size() <= suffix.size() ||
      parts.name.compare(parts.name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
      parts.folder.empty()) {
    return Refuse("   " + manifest + " - not a run's BASE.manifest");
  }
  // A manifest at a remote is read through rclone, once rclone and its
  // configuration have passed the input gate.
  const bool remote = CopyKindOf(parts.folder) == CopyKind::kRemote;
  std::string json;
  if (remote) {
    SettingsGroup common = StartSettingsReading(files.SettingsPath, "COMMON");
    const ToolPathsRec paths = ReadToolPaths(common);
    FinishSettingsGroup(common);
    const std::vector<GateRefusal> unsafe = InputRefusals(files, paths, false, true);
    if (!unsafe.empty()) return Refuse(unsafe.front().detail);
    RcloneRec rclone = ReadRclone(files.ConfigPath);
    rclone.program = ResolveProgramPath(rclone.program);
    std::string reason;
    if (!ReadRemoteText(rclone, manifest, 1 << 20, json, reason)) {
      return Refuse("   " + manifest + " - " + reason);
    }
  } else if (!ReadFileStart(manifest, 1 << 20, json)) {
    return Refuse("   " + manifest + " - not found");
  }
  SourceRec source;
  source.task = ManifestValue(json, "task");
  source.stamp = ManifestValue(json, "stamp");
  source.base_name = parts.name.substr(0, parts.name.size() - suffix.size());
  source.from_copy = true;
  source.copy_to = remote ? parts.folder : AbsoluteFolder(parts.folder);
  source.folder = source.copy_to;
  if (source.task.empty() || !IsTaskSectionName(source.task)) {
    return Refuse("   " + manifest + " - names no task");
  }
  // The file a restore reads, as the manifest lists it.
  bool found = false;
  for (const char* kind : {".zip", "", ".gdb"}) {
    const std::string want = source.base_name + kind;
    for (size_t at = json.find('{', json.find("\"files\"")); at != std::string::npos && !found;
         at = json.find('{', at + 1)) {
      const size_t end = json.find('}', at);
      if (ManifestValue(json, "name", at, end) != want) continue;
      source.file = want;
      source.size = std::stoull("0" + ManifestValue(json, "size", at, end));
      source.sha256 = ManifestValue(json, "sha256", at, end);
      found = true;
    }
    if (found) break;
  }
  if (!found || source.sha256.size() != 64) {
    return Refuse("   " + manifest + " - lists no backup or archive of " + source.base_name);
  }
  TaskLock lock;
  std::string refusal;
  if (LockTask(files, source.task, lock, refusal) != TaskLockResult::kTaken) {
    return Refuse("   " + refusal);
  }
  TaskToolsRec tools;
  if (!TaskTools(files, source.task, tools, refusal, remote)) return Refuse(refusal);
  RunReport report;
  report.log_closed = true;
  OpenBlock(report, source.task,
            "   Restore: " + manifest + " (" + RunStampText(source.stamp) + ") -> " + target);
  RestoreEnd end = RestoreSource(tools, source, target, false, report);
  if (StopSignal() != 0 && end.outcome != Outcome::kGood) {
    end = Ended(Outcome::kFailed, "signal " + std::to_string(StopSignal()));
  }
  Record(files, "restore", source, target, end, report);
  CloseBlock(report, end);
  if (StopSignal() != 0) EndByStopSignal(StopSignal());
  return ExitCodeOf(end.outcome);
}

}  // namespace

bool IsServerDatabase(const std::string& target) {
  const size_t colon = target.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  return target.find_first_of("/\\") > colon;
}

int RestoreOption(const ProgramFilesRec& files, const std::vector<std::string>& items) {
  // A stop lets the running gbak be judged and the private folder go; the
  // process then ends as the signal would.
  CatchStopSignals();
  const std::string& option = items[0];
  std::vector<std::string> rest(items.begin() + 1, items.end());
  const auto copy_flag = std::find(rest.begin(), rest.end(), "--from-copy");
  const bool from_copy = copy_flag != rest.end();
  if (from_copy) rest.erase(copy_flag);
  if (option == "--restore-from") {
    if (rest.size() != 2 || from_copy) {
      return Refuse("Usage: vorta_lemsk --restore-from FOLDER/BASE.manifest TARGET");
    }
    return RestoreFromManifest(files, rest[0], rest[1]);
  }
  const bool verify = option == "--verify";
  if (verify ? rest.empty() || rest.size() > 2 : rest.size() < 2 || rest.size() > 3) {
    return Refuse(verify ? "Usage: vorta_lemsk --verify NameTask [STAMP|oldest|all] [--from-copy]"
                         : "Usage: vorta_lemsk --restore NameTask [STAMP] TARGET [--from-copy]");
  }
  const std::string task = TrimmedCopy(rest[0]);
  const std::string which = verify ? (rest.size() > 1 ? rest[1] : "oldest")
                                   : (rest.size() > 2 ? rest[1] : std::string());
  const std::string target = verify ? std::string() : rest.back();
  if (task.empty() || !IsTaskSectionName(task)) return Refuse("   NameTask is not valid");
  if (!which.empty() && !IsStamp(which) && !(verify && (which == "oldest" || which == "all"))) {
    return Refuse("   " + which + " - not a stamp YYYYMMDDHHMMSS");
  }
  // No run and no other restore of the task meanwhile.
  TaskLock lock;
  std::string refusal;
  if (LockTask(files, task, lock, refusal) != TaskLockResult::kTaken) {
    return Refuse("   " + refusal);
  }
  bool busy = false;
  const std::vector<RunRecordEntry> good = GoodRunsOf(ReadRunRecords(files.RecordPath, &busy), task);
  if (busy) return Refuse("Error: read file " + files.RecordPath + " - busy");
  std::vector<RunRecordEntry> chosen;
  if (IsStamp(which)) {
    for (const RunRecordEntry& run : good) {
      if (run.stamp == which) chosen = {run};
    }
  } else if (!verify) {
    if (!good.empty()) chosen = {good.back()};
  } else {
    // The runs whose file is still kept: here, else (or with --from-copy
    // only) as a recorded copy.
    for (const RunRecordEntry& run : good) {
      SourceRec source;
      std::string why;
      FileIdentity id;
      const bool kept = SourceOf(run, from_copy, source, why) &&
                        (source.from_copy || FileIdentityOf(run.folder + source.file, id));
      if (kept) chosen.push_back(run);
      if (kept && which == "oldest") break;
    }
  }
  if (chosen.empty()) {
    return Refuse("   " + task + " - no good run " +
                  (IsStamp(which) ? RunStampText(which) + " " : std::string()) +
                  (verify ? "kept to verify" : "recorded"));
  }
  TaskToolsRec tools;
  if (!TaskTools(files, task, tools, refusal)) return Refuse(refusal);
  Outcome worst = Outcome::kGood;
  for (const RunRecordEntry& run : chosen) {
    RunReport report;
    report.log_closed = true;
    SourceRec source;
    std::string why;
    RestoreEnd end;
    OpenBlock(report, task,
              std::string(verify ? "   Verify: " : "   Restore: ") + run.folder + run.base_name +
                  " (" + RunStampText(run.stamp) + ")" + (verify ? "" : " -> " + target));
    if (!SourceOf(run, from_copy, source, why)) {
      ReportLine(report, why);
      end = Ended(verify ? Outcome::kFailed : Outcome::kRefused, TrimmedCopy(why));
    } else {
      end = RestoreSource(tools, source, target, verify, report);
    }
    if (source.task.empty()) {
      source.task = run.task;
      source.stamp = run.stamp;
      source.folder = run.folder;
      source.base_name = run.base_name;
      source.from_copy = from_copy;
    }
    // A database gbak finished is made, whatever came after; anything else
    // a stop ended.
    if (StopSignal() != 0 && end.outcome != Outcome::kGood) {
      end = Ended(Outcome::kFailed, "signal " + std::to_string(StopSignal()));
    }
    Record(files, verify ? "verified" : "restore", source, target, end, report);
    CloseBlock(report, end);
    if (StopSignal() != 0) {
      if (verify) PublishDrill(files, task);
      EndByStopSignal(StopSignal());
    }
    if (end.outcome == Outcome::kFailed ||
        (end.outcome == Outcome::kRefused && worst == Outcome::kGood)) {
      worst = end.outcome;
    }
  }
  if (verify) PublishDrill(files, task);
  return ExitCodeOf(worst);
}
