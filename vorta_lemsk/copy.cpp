#include "copy.h"

#include <chrono>

#include "file_copy.h"
#include "file_util.h"
#include "fs.h"
#include "path.h"
#include "platform.h"
#include "removal.h"
#include "run_process.h"
#include "settings.h"
#include "step.h"
#include "str_util.h"

namespace {

const char* const kErrorLead = "      Error for copy : ";

// rclone's exit code for a file or folder that is not there.
bool NotThere(const ToolResult& result) {
  return result.started && result.end.kind == ToolEndKind::kExited &&
         (result.end.code == 3 || result.end.code == 4);
}

std::string ResultText(const ToolResult& result) {
  return result.started ? ToolEndText(result.end) : "not started - " + result.start_error;
}

// What rclone shows of one object (lsjson --stat).
struct RemoteFacts {
  uint64_t size = 0;
  std::string modified;  // "" when the remote gives none
  std::string sha256;    // "" when the remote gives none
};

// The value after the key `"KEY"` of rclone's JSON: a number's digits or a
// string's text (rclone's names never hold the key with both its quotes).
std::string JsonValue(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\"");
  if (at == std::string::npos) return std::string();
  at = json.find(':', at + key.size() + 2);
  if (at == std::string::npos) return std::string();
  at = json.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string::npos) return std::string();
  if (json[at] == '"') {
    const size_t end = json.find('"', at + 1);
    return end == std::string::npos ? std::string() : json.substr(at + 1, end - at - 1);
  }
  const size_t end = json.find_first_not_of("0123456789", at);
  return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Asks rclone for the object `target`; its output is kept in `lines`,
// never shown unless the caller does.
ToolResult StatRemote(const RcloneRec& rclone, const std::string& target, RemoteFacts& facts,
                      std::vector<std::string>& lines) {
  std::string json;
  const ToolResult result =
      RunAndWait(RcloneCall(rclone, {"lsjson", "--stat", "--hash-type", "sha256", target}),
                 [&json, &lines](const std::string& line) {
                   json += line + "\n";
                   lines.push_back(line);
                 });
  if (!result.started || !ToolSucceeded(result.end)) return result;
  const std::string size = JsonValue(json, "Size");
  facts.size = size.empty() ? 0 : std::stoull(size.substr(0, 19));
  facts.modified = JsonValue(json, "ModTime");
  facts.sha256 = JsonValue(json, "sha256");
  return result;
}

void ReportLines(RunReport& report, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) ReportLine(report, line);
}

// The names of the run's files that stay in its folder, as the report
// names them.
std::vector<std::string> FilesToCopy(const RunContext& run, const RunReport& report) {
  const RunArtifactsRec& names = run.RunArtifacts;
  std::vector<std::string> files;
  if (run.TaskSettings.ZIP >= 1) {
    files.push_back(names.ArchiveName);
  } else {
    for (const std::string* name : {&names.BaseName, &names.RestoreName, &names.LogName}) {
      if (FileExistsIn(report.Folder, NameWithin(report.Folder, *name))) files.push_back(*name);
    }
  }
  return files;
}

// Opens the folder `copy_to` through the destination's gate into `folder`;
// otherwise `fault` is the line's "FOLDER - REASON".
bool OpenCopyFolder(const std::string& copy_to, bool check_rights, DestFolder& folder,
                    std::string& fault) {
  std::string at;
  const FolderCheck check = OpenDestFolder(copy_to, check_rights, folder, at);
  if (check != FolderCheck::kOpened) {
    fault = at + " - " + FolderFaultText(check);
    return false;
  }
  if (check_rights && SharesNewFiles(folder)) {
    folder = DestFolder();
    fault = copy_to + " - gives its new files to other accounts (default ACL)";
    return false;
  }
  return true;
}

bool CopyToFolder(const DestFolder& from, const std::string& bare, const DestFolder& to,
                  RecordedCopy& copy, std::string& reason) {
  CopiedFile copied;
  if (!CopyFileInto(from, bare, to, bare, copied, reason)) return false;
  copy.size = copied.size;
  copy.sha256 = copied.sha256;
  copy.file_id = copied.id.file_id;
  copy.time = copied.id.time;
  return true;
}

bool CopyToRemote(const RcloneRec& rclone, const DestFolder& from, const std::string& bare,
                  const std::string& target, RunReport& report, RecordedCopy& copy,
                  std::string& reason) {
  std::string why;
  if (!HashFileIn(from, bare, copy.size, copy.sha256, why)) {
    reason = from.path + bare + " - " + why;
    return false;
  }
  // What is there already is not this run's: it is never replaced.
  RemoteFacts facts;
  std::vector<std::string> lines;
  ToolResult result = StatRemote(rclone, target, facts, lines);
  if (result.started && ToolSucceeded(result.end)) {
    reason = target + " - exists";
    return false;
  }
  if (!NotThere(result)) {
    ReportLines(report, lines);
    reason = ResultText(result);
    return false;
  }
  result = RunAndWait(RcloneCall(rclone, {"copyto", NameForTool(from.path + bare), target}),
                      [&report](const std::string& line) { ReportLine(report, line); });
  if (!result.started || !ToolSucceeded(result.end)) {
    reason = ResultText(result);
    return false;
  }
  lines.clear();
  result = StatRemote(rclone, target, facts, lines);
  if (!result.started || !ToolSucceeded(result.end)) {
    ReportLines(report, lines);
    reason = target + " - not shown after the copy (" + ResultText(result) + ")";
    return false;
  }
  if (facts.size != copy.size) {
    reason = target + " - " + std::to_string(facts.size) + " bytes, copied " +
             std::to_string(copy.size);
    return false;
  }
  if (!facts.sha256.empty() && facts.sha256 != copy.sha256) {
    reason = target + " - SHA-256 differs";
    return false;
  }
  copy.remote_time = facts.modified;
  return true;
}

Removal RemoveFolderCopy(const DestFolder& folder, const std::string& target,
                         const RecordedCopy& copy, RunReport& report) {
  const Removal removal = RemoveIfUnchanged(
      folder, copy.name, target,
      [&copy](const FileIdentity& id) {
        return id.file_id == copy.file_id && id.time == copy.time && id.size == copy.size;
      },
      report);
  if (removal != Removal::kMissing) return removal;
  ReportLine(report, "   Keep: " + target + " - copy missing");
  return Removal::kGone;
}

Removal RemoveRemoteCopy(const RcloneRec& rclone, const std::string& target,
                         const RecordedCopy& copy, RunReport& report) {
  RemoteFacts facts;
  std::vector<std::string> lines;
  ToolResult result = StatRemote(rclone, target, facts, lines);
  if (NotThere(result)) {
    ReportLine(report, "   Keep: " + target + " - copy missing");
    return Removal::kGone;
  }
  if (!result.started || !ToolSucceeded(result.end)) {
    ReportLines(report, lines);
    ReportLine(report, "   Keep: " + target + " - cannot be seen (" + ResultText(result) +
                           "), kept");
    return Removal::kFailed;
  }
  const bool same = facts.size == copy.size &&
                    (facts.modified.empty() || copy.remote_time.empty() ||
                     facts.modified == copy.remote_time) &&
                    (facts.sha256.empty() || facts.sha256 == copy.sha256);
  if (!same) {
    ReportLine(report, "   Keep: " + target + " - changed since its run, kept");
    return Removal::kChanged;
  }
  ReportLine(report, "   Delete: " + target);
  result = RunAndWait(RcloneCall(rclone, {"deletefile", target}),
                      [&report](const std::string& line) { ReportLine(report, line); });
  if (result.started && ToolSucceeded(result.end)) return Removal::kGone;
  ReportLine(report, "      Error: delete file " + target + " - " + ResultText(result));
  return Removal::kFailed;
}

}  // namespace

CopyKind CopyKindOf(const std::string& copy_to) {
  const std::string value = TrimmedCopy(copy_to);
  if (value.empty()) return CopyKind::kNone;
  const size_t colon = value.find(':');
  if (colon != std::string::npos && colon >= 2 && value[0] != '-' && value[0] != ' ') {
    bool name = true;
    for (size_t i = 0; i < colon; ++i) {
      const char ch = value[i];
      name = name && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                      (ch >= '0' && ch <= '9') || std::string("_-.+@ ").find(ch) != std::string::npos);
    }
    if (name) return CopyKind::kRemote;
  }
  const bool separator_last =
      std::string(kPathSeparators).find(value.back()) != std::string::npos;
  if (separator_last && AbsoluteFolder(value) == value) return CopyKind::kFolder;
  return CopyKind::kInvalid;
}

std::string InvalidCopyToLine(const std::string& copy_to) {
  // A remote's parameters may follow its name after a "," (a secret key
  // among them): the console and the record get the name only.
  std::string shown = TrimmedCopy(copy_to);
  const std::string::size_type comma = shown.find(',');
  if (comma != std::string::npos) shown.erase(comma) += ",...";
  return "   CopyTo: " + shown +
         " - neither an absolute folder with its final separator nor a remote NAME:PATH";
}

std::string CopyPath(const std::string& copy_to, const std::string& name) {
  if (CopyKindOf(copy_to) == CopyKind::kFolder) return copy_to + name;
  const char last = copy_to.empty() ? ':' : copy_to.back();
  return copy_to + (last == ':' || last == '/' ? "" : "/") + name;
}

RcloneRec ReadRclone(const std::string& config_path) {
  RcloneRec rclone;
  rclone.program = ReadSettingText(config_path, "Run", "Rclone", kDefaultRclonePath);
  rclone.config = ReadSettingText(config_path, "Run", "RcloneConfig", "");
  return rclone;
}

std::vector<std::string> RcloneBounds() {
  return {"--contimeout", "15s", "--timeout",          "60s",  "--retries",
          "2",            "--retries-sleep", "2s", "--low-level-retries", "2",
          "--ask-password=false"};
}

ToolCall RcloneCall(const RcloneRec& rclone, std::vector<std::string> args) {
  std::vector<std::string> items = {"--config", rclone.config};
  for (std::string& bound : RcloneBounds()) items.push_back(std::move(bound));
  for (std::string& arg : args) items.push_back(std::move(arg));
  // rclone needs no password of the database's.
  return ToolCall{rclone.program, items, std::string(),
                  {EnvironmentChange{"ISC_PASSWORD", std::string(), true}}};
}

CopyOutcome CopyRunFiles(const RunContext& run, RunReport& report) {
  CopyOutcome outcome;
  const std::string& copy_to = run.TaskSettings.CopyTo;
  const CopyKind kind = CopyKindOf(copy_to);
  const auto fail = [&outcome, &report](const std::string& reason) {
    ReportLine(report, kErrorLead + reason);
    outcome.failed = true;
    outcome.reason = reason;
    return outcome;
  };
  DestFolder folder;
  std::string fault;
  if (kind == CopyKind::kFolder &&
      !OpenCopyFolder(copy_to, run.CheckFolderRights, folder, fault)) {
    return fail(fault);
  }
  if (kind == CopyKind::kRemote && !FileExists(run.Rclone.program)) {
    return fail(run.Rclone.program + " - not found");
  }
  for (const std::string& file : FilesToCopy(run, report)) {
    if (RunMustStop(report)) break;
    const std::string bare = NameWithin(report.Folder, file);
    const std::string target = CopyPath(copy_to, bare);
    ReportLine(report, "   Copy: " + file + " -> " + target);
    RecordedCopy copy;
    copy.name = bare;
    std::string reason;
    const bool copied =
        kind == CopyKind::kFolder
            ? CopyToFolder(report.Folder, bare, folder, copy, reason)
            : CopyToRemote(run.Rclone, report.Folder, bare, target, report, copy, reason);
    if (!copied) {
      if (kind == CopyKind::kFolder) reason = target + " - " + reason;
      return fail(reason);
    }
    outcome.copies.push_back(copy);
  }
  return outcome;
}

bool RemoveRunCopies(const RunContext& run, const RunRecordEntry& old, RunReport& report) {
  if (old.copies.empty()) return true;
  const CopyKind kind = CopyKindOf(old.copy_target);
  DestFolder folder;
  std::string fault;
  if (kind == CopyKind::kFolder && !OpenCopyFolder(old.copy_target, run.CheckFolderRights, folder, fault)) {
    ReportLine(report, "   Keep: " + fault + ", copies of " + old.base_name + " kept");
    return false;
  }
  if (kind == CopyKind::kRemote) {
    // The task may no longer copy to a remote, so its run's gate may not
    // have looked at rclone: it is looked at here.
    std::string unsafe;
    for (const std::string& path : {run.Rclone.program, run.Rclone.config}) {
      std::string fault;
      const FolderCheck check = path.empty() ? FolderCheck::kOpened : CheckInputFile(path, fault);
      if (check != FolderCheck::kOpened && check != FolderCheck::kNotFound && unsafe.empty()) {
        unsafe = fault + " - " + FolderFaultText(check);
      }
    }
    if (!FileExists(run.Rclone.program)) unsafe = run.Rclone.program + " - not found";
    if (!unsafe.empty()) {
      ReportLine(report, "   Keep: " + unsafe + ", copies of " + old.base_name + " kept");
      return false;
    }
  }
  if (kind != CopyKind::kFolder && kind != CopyKind::kRemote) {
    ReportLine(report, "   Keep: " + old.copy_target + " - neither a folder nor a remote, copies of " +
                           old.base_name + " kept");
    return false;
  }
  bool gone = true;
  for (const RecordedCopy& copy : old.copies) {
    if (RunMustStop(report)) return false;
    const std::string target = CopyPath(old.copy_target, copy.name);
    const Removal removal = kind == CopyKind::kFolder
                                ? RemoveFolderCopy(folder, target, copy, report)
                                : RemoveRemoteCopy(run.Rclone, target, copy, report);
    gone = removal == Removal::kGone && gone;
  }
  return gone;
}

std::vector<std::string> CopyToFindings(const std::string& config_path,
                                        const std::string& copy_to, bool check_rights,
                                        int limit_seconds) {
  std::vector<std::string> findings;
  const CopyKind kind = CopyKindOf(copy_to);
  if (kind == CopyKind::kFolder) {
    DestFolder folder;
    std::string fault;
    findings.push_back("CopyTo: " + (OpenCopyFolder(copy_to, check_rights, folder, fault)
                                         ? copy_to + " - passes its gate"
                                         : fault));
    return findings;
  }
  if (kind != CopyKind::kRemote) return findings;
  RcloneRec rclone = ReadRclone(config_path);
  rclone.program = ResolveProgramPath(rclone.program);
  if (!rclone.config.empty() && FileReadableByOthers(rclone.config)) {
    findings.push_back("RcloneConfig: " + rclone.config +
                       " - others may read it: chmod 600 " + rclone.config);
  }
  if (!FileExists(rclone.program)) {
    findings.push_back("CopyTo: " + copy_to + " - rclone not found : " + rclone.program);
    return findings;
  }
  if (rclone.config.empty()) return findings;
  std::vector<std::string> lines;
  ToolRun tool;
  bool ended = false;
  if (StartTool(RcloneCall(rclone, {"lsf", "--max-depth", "1", copy_to}), tool)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    // Only rclone's complaints are shown; a listing says nothing here.
    const ToolLineSink sink = [&lines](size_t, const std::string& line) {
      if (lines.size() < 20) lines.push_back(line);
    };
    while (!(ended = PumpTools({&tool}, 250, sink)) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    if (!ended) StopTool(tool);
  }
  if (ended && ToolSucceeded(tool.end)) {
    findings.push_back("CopyTo: " + copy_to + " - reachable through " + rclone.program);
    return findings;
  }
  // The remote answered that the path is not there: the first copy makes it.
  if (ended && tool.end.kind == ToolEndKind::kExited && tool.end.code == 3) {
    findings.push_back("CopyTo: " + copy_to + " - reachable through " + rclone.program +
                       "; the path is not there yet, the first copy makes it");
    return findings;
  }
  const std::string why = !tool.start_error.empty() ? "not started - " + tool.start_error
                          : ended                    ? ToolEndText(tool.end)
                                  : "no answer within " + std::to_string(limit_seconds) + " s";
  findings.push_back("CopyTo: " + copy_to + " - not reachable (" + why + ")");
  if (ended && !ToolSucceeded(tool.end)) {
    for (const std::string& line : lines) findings.push_back("   " + line);
  }
  return findings;
}
