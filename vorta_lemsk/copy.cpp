/*
 * Copies a run's files to a second place, a folder or an rclone remote, proves each copy, and
 * later deletes copies that are still unchanged. CopyKindOf picks the route from the CopyTo text:
 * folders go through OpenCopyFolder and the file helpers, remotes through RunRclone, which starts,
 * watches and, on a stall, ends the rclone call. CopyRunFiles fills the RecordedCopy entries that
 * RemoveRunCopies later compares with what it finds before it deletes. The manifest is copied last
 * because its text lists the copies before it. The rest probes the target, fetches a copy back or
 * reads remote text.
 */
#include "copy.h"

#include <algorithm>
#include <chrono>
#include <functional>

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
  // rclone exits with 3 for a missing directory and 4 for a missing file. The code counts only for
  // a call that started and exited by itself.
  return result.started && result.end.kind == ToolEndKind::kExited &&
         (result.end.code == 3 || result.end.code == 4);
}

// What an rclone call came to: its end, or that the program ended it.
struct RcloneEnd {
  ToolResult result;
  int overran = 0;  // seconds without progress after which the program ended it; 0: it ended
};

bool RcloneSucceeded(const RcloneEnd& end) {
  // A call the program ended counts as failed whatever its end says, so `overran` is tested first.
  return end.overran == 0 && end.result.started && ToolSucceeded(end.result.end);
}

std::string ResultText(const RcloneEnd& end) {
  // The overrun comes before the tool's own end, which then only reflects the stop. `overran`
  // holds the full limit: with a timeout of 300 the text says 600 s.
  if (end.overran != 0) return "no progress within " + std::to_string(end.overran) + " s, ended";
  return end.result.started ? ToolEndText(end.result.end)
                            : "not started - " + end.result.start_error;
}

// The amount done of rclone's progress line (--stats-one-line at NOTICE,
// "... NOTICE:    8.184 MiB / 28.610 MiB, 29%, 8.621 MiB/s, ETA 1s"), or ""
// for any other line.
std::string ProgressOf(const std::string& line) {
  const size_t notice = line.find(" NOTICE: ");
  if (notice == std::string::npos) return std::string();
  const size_t slash = line.find(" / ", notice);
  // The percent sign after the slash is required too, so another NOTICE line that merely holds " /
  // " is still handed on as a message.
  if (slash == std::string::npos || line.find("%, ", slash) == std::string::npos) {
    return std::string();
  }
  // " NOTICE: " is 9 characters long, so the cut starts right after it and ends at the slash; the
  // sample line above gives "8.184 MiB".
  return TrimmedCopy(line.substr(notice + 9, slash - notice - 9));
}

// Runs rclone with `args` and hands its lines to `on_line`. A call that
// shows no progress for twice the configured timeout is ended with all it
// started, whatever rclone's own retries would still do: a copy shows its
// progress in rclone's statistics (which are not handed on), any other
// call only by its end. What it left behind outside its process group is
// ended once it has ended, as a step's tool's is, and said in `report`
// where there is one (a check has none).
RcloneEnd RunRclone(const RcloneRec& rclone, std::vector<std::string> args,
                    const std::function<void(const std::string&)>& on_line,
                    RunReport* report = nullptr) {
  RcloneEnd end;
  ToolRun tool;
  if (!StartTool(RcloneCall(rclone, std::move(args)), tool)) {
    end.result.start_error = tool.start_error;
    return end;
  }
  end.result.started = true;
  // rclone itself gets the single timeout through RcloneBounds, so it can give up and retry before
  // this doubled limit ends it. ReadRclone's cap of 86400 keeps the product at 172800 at most.
  const int limit = 2 * rclone.timeout;
  // The steady clock is used because a change of the system's time must neither cut a call short
  // nor prolong it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  std::string done;
  const ToolLineSink sink = [&](size_t, const std::string& line) {
    const std::string progress = ProgressOf(line);
    if (progress.empty()) {
      // Only lines that are not statistics reach the caller, so output parsed as JSON or kept as
      // complaints holds no progress lines.
      if (on_line) on_line(line);
    } else if (progress != done) {
      // Only a changed amount moves the deadline. A stalled copy goes on printing the same figure,
      // and counting those lines as progress would keep it alive without end.
      done = progress;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    }
  };
  // PumpTools returns true once the tool has ended. Each other return is the chance to test the
  // deadline, which the sink may just have moved.
  while (!PumpTools({&tool}, 250, sink)) {
    if (std::chrono::steady_clock::now() < deadline) continue;
    StopTool(tool);
    end.overran = limit;
    break;
  }
  // Taken after the loop for both ways out; `overran` is what tells a stopped call from one that
  // ended by itself.
  end.result.end = tool.end;
  for (const long pid : EndLeftProcesses({&tool})) {
    if (report != nullptr) {
      ReportLine(*report,
                 "      Warning: rclone left process " + std::to_string(pid) + " behind - ended");
    }
  }
  return end;
}

// What rclone shows of one object (lsjson --stat).
struct RemoteFacts {
  uint64_t size = 0;
  std::string modified;  // "" when the remote gives none
  std::string sha256;    // "" when the remote gives none
  std::string md5;       // "" when the remote gives none
};

// The value after the key `"KEY"` of rclone's JSON: a string's text, or a
// number's or a word's characters (rclone's names never hold the key with
// both its quotes).
std::string JsonValue(const std::string& json, const std::string& key) {
  // The first match wins at any depth, which is how the hashes nested in their own object are
  // found without walking the JSON.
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
  // A bare value ends at a comma, a closing bracket or white space: `"Size":2048,` gives "2048"
  // and `"IsDir":false}` gives "false".
  const size_t end = json.find_first_of(",}] \t\r\n", at);
  return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// kUnknown keeps a question that failed apart from an absent object: CopyToRemote does not write
// on it, and RemoveRemoteCopy keeps the copy.
enum class Seen { kThere, kMissing, kUnknown };

// Asks rclone for the object `target`. Missing is rclone's "not found", and
// also a folder or an entry of size -1: a store without folders (S3)
// answers a name that holds no object as a folder. Unknown: `why` says
// why, rclone's output is in `lines`.
Seen StatRemote(const RcloneRec& rclone, const std::string& target, RemoteFacts& facts,
                std::vector<std::string>& lines, std::string& why, RunReport& report) {
  std::string json;
  const RcloneEnd end = RunRclone(
      rclone, {"lsjson", "--stat", "--hash-type", "sha256", "--hash-type", "md5", target},
      [&json, &lines](const std::string& line) {
        json += line + "\n";
        lines.push_back(line);
      },
      &report);
  // Tested before the general failure, because "not found" is a nonzero exit as well and would
  // otherwise come out as kUnknown.
  if (end.overran == 0 && NotThere(end.result)) return Seen::kMissing;
  if (!RcloneSucceeded(end)) {
    why = end.overran != 0 ? target + " - " + ResultText(end) : ResultText(end);
    return Seen::kUnknown;
  }
  const std::string size = JsonValue(json, "Size");
  if (JsonValue(json, "IsDir") == "true" || size.empty() || size[0] == '-') return Seen::kMissing;
  // Digits only and at most 19 of them: the largest such number, just under 10 to the 19th, fits
  // 64 unsigned bits, so std::stoull below cannot throw.
  if (size.find_first_not_of("0123456789") != std::string::npos || size.size() > 19) {
    why = target + " - no size in rclone's answer";
    return Seen::kUnknown;
  }
  // `facts` is written only on the way to kThere, so a caller may pass the same object again after
  // kMissing.
  facts.size = std::stoull(size);
  facts.modified = JsonValue(json, "ModTime");
  facts.sha256 = JsonValue(json, "sha256");
  facts.md5 = JsonValue(json, "md5");
  return Seen::kThere;
}

void ReportLines(RunReport& report, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) ReportLine(report, line);
}

// The names of the run's files that stay in its folder, as the report
// names them.
std::vector<std::string> FilesToCopy(const RunContext& run, const RunReport& report) {
  const RunArtifactsRec& names = run.RunArtifacts;
  std::vector<std::string> files;
  // With ZIP at 1 or more the archive alone is listed, without a look whether it exists. Otherwise
  // each of the three files is listed only if it is in the folder.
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
  // The default ACL is looked at only when rights are checked. Resetting `folder` leaves the
  // caller nothing of the refused destination to write into.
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
  copy.method = "sha256";
  copy.size = copied.size;
  copy.sha256 = copied.sha256;
  // The file id and time are recorded beside the hash because RemoveFolderCopy recognises the copy
  // by id, time and size, without reading its content again.
  copy.file_id = copied.id.file_id;
  copy.time = copied.id.time;
  return true;
}

// `name` as an rclone filter that matches only it, at the top.
std::string FilterOf(const std::string& name) {
  // The leading "/" ties the pattern to the top folder, and the backslash makes rclone's wildcards
  // literal: `db[1].fbk` becomes `/db\[1\].fbk`. Unescaped, the brackets would be a character
  // class and the file would not match its own name.
  std::string pattern = "/";
  for (const char ch : name) {
    if (std::string("*?[]{}\\").find(ch) != std::string::npos) pattern += '\\';
    pattern += ch;
  }
  return pattern;
}

// The type of the remote that `copy_to` names, as `rclone listremotes
// --long` says ("s3", "crypt", ...); "" when rclone does not say.
std::string RemoteType(const RcloneRec& rclone, const std::string& copy_to, RunReport& report) {
  // The colon stays part of the name, so "off:" does not match a line for "offsite:". For
  // "offsite:bucket/x" the line "offsite: s3" gives "s3".
  const std::string name = copy_to.substr(0, copy_to.find(':') + 1);
  std::string type;
  RunRclone(
      rclone, {"listremotes", "--long"},
      [&name, &type](const std::string& line) {
        if (line.compare(0, name.size(), name) == 0) type = TrimmedCopy(line.substr(name.size()));
      },
      &report);
  return type;
}

// Proves the copy `target` (whose facts rclone gave after the copy) to be
// the file `bare` of `from`: by the remote's SHA-256, by its MD5 against
// rclone's MD5 of the file, through `rclone cryptcheck` on a crypt remote,
// otherwise by reading it back (`rclone check --download`). Sets
// copy.method to the way taken.
bool VerifyRemoteCopy(const RcloneRec& rclone, const DestFolder& from, const std::string& bare,
                      const std::string& copy_to, const std::string& target,
                      const RemoteFacts& facts, RunReport& report, RecordedCopy& copy,
                      std::string& reason) {
  const auto report_line = [&report](const std::string& line) { ReportLine(report, line); };
  // The ways run from cheap to dear: a SHA-256 that came with the facts costs no further call, an
  // MD5 costs a read of the local file, and only the last way may read the copy back over the
  // network. copy.sha256 must be filled before the call, as CopyToRemote does.
  if (!facts.sha256.empty()) {
    copy.method = "sha256";
    if (facts.sha256 == copy.sha256) return true;
    reason = target + " - SHA-256 differs";
    return false;
  }
  if (!facts.md5.empty()) {
    // The method is set before the comparison, so it names the way taken on a mismatch as well.
    copy.method = "md5";
    std::string md5;
    std::vector<std::string> lines;
    const RcloneEnd end = RunRclone(
        rclone, {"md5sum", NameForTool(from.path + bare)},
        [&md5, &lines](const std::string& line) {
          // An md5sum line is 32 hex digits, a blank and the name. The length test guards the
          // index, and the first fitting line is the one used.
          if (md5.empty() && line.size() > 32 && line[32] == ' ') {
            md5 = line.substr(0, 32);
          }
          lines.push_back(line);
        },
        &report);
    if (!RcloneSucceeded(end) || md5.empty()) {
      ReportLines(report, lines);
      reason = from.path + bare + " - no MD5 (" + ResultText(end) + ")";
      return false;
    }
    if (md5 == facts.md5) return true;
    reason = target + " - MD5 differs";
    return false;
  }
  // A crypt remote stores encrypted data and gives no hash of the plain file, so cryptcheck
  // compares through the encryption. When the type is unknown, "" leads to the download way, which
  // works without any hash from the remote.
  const bool crypt = RemoteType(rclone, copy_to, report) == "crypt";
  copy.method = crypt ? "cryptcheck" : "download";
  // Both commands compare folders, not single files, so they get the two folders and a filter for
  // the one file. --one-way asks only that the source's file is matched in the target.
  std::vector<std::string> args = {crypt ? "cryptcheck" : "check", NameForTool(from.path),
                                   copy_to, "--one-way", "--include", FilterOf(bare)};
  if (!crypt) args.push_back("--download");
  const RcloneEnd end = RunRclone(rclone, args, report_line, &report);
  if (RcloneSucceeded(end)) return true;
  reason = target + " - " + copy.method + " failed (" + ResultText(end) + ")";
  return false;
}

bool CopyToRemote(const RcloneRec& rclone, const DestFolder& from, const std::string& bare,
                  const std::string& copy_to, const std::string& target, RunReport& report,
                  RecordedCopy& copy, std::string& reason) {
  std::string why;
  // Size and SHA-256 are taken from the local file before the upload. They are what the remote
  // object is compared with below, and what the record and the manifest keep.
  if (!HashFileIn(from, bare, copy.size, copy.sha256, why)) {
    reason = from.path + bare + " - " + why;
    return false;
  }
  // What is there already is not this run's: it is never replaced.
  RemoteFacts facts;
  std::vector<std::string> lines;
  Seen seen = StatRemote(rclone, target, facts, lines, why, report);
  if (seen == Seen::kThere) {
    reason = target + " - exists";
    return false;
  }
  // Without a clear "missing" the copy is refused, since copyto would replace an object that is
  // there but could not be seen.
  if (seen == Seen::kUnknown) {
    ReportLines(report, lines);
    reason = why;
    return false;
  }
  // The statistics interval is half the timeout, held between 1 and 10 s, so several lines fit
  // into RunRclone's limit of twice the timeout: 300 gives 10s, 5 gives 2s, and 1 gives 1s.
  const std::string every = std::to_string(std::max(1, std::min(10, rclone.timeout / 2))) + "s";
  // Statistics are raised to NOTICE because rclone logs them at INFO by default, which it does not
  // print. RunRclone would then see no progress and end a long but healthy copy.
  const RcloneEnd copied = RunRclone(
      rclone,
      {"copyto", "--stats", every, "--stats-one-line", "--stats-log-level", "NOTICE",
       NameForTool(from.path + bare), target},
      [&report](const std::string& line) { ReportLine(report, line); }, &report);
  if (!RcloneSucceeded(copied)) {
    reason = copied.overran != 0 ? target + " - " + ResultText(copied) : ResultText(copied);
    return false;
  }
  // Cleared so that a failed second look does not report the first one's output.
  lines.clear();
  seen = StatRemote(rclone, target, facts, lines, why, report);
  if (seen != Seen::kThere) {
    ReportLines(report, lines);
    reason = target + " - not shown after the copy (" + (seen == Seen::kMissing ? "not found" : why) + ")";
    return false;
  }
  // The size is compared before any hash: it costs nothing more and catches a cut-off object
  // without a further rclone call.
  if (facts.size != copy.size) {
    reason = target + " - " + std::to_string(facts.size) + " bytes, copied " +
             std::to_string(copy.size);
    return false;
  }
  if (!VerifyRemoteCopy(rclone, from, bare, copy_to, target, facts, report, copy, reason)) {
    return false;
  }
  // The remote's own text for the time is kept, because RemoveRemoteCopy compares it as text with
  // a later answer.
  copy.remote_time = facts.modified;
  return true;
}

Removal RemoveFolderCopy(const DestFolder& folder, const std::string& target,
                         const RecordedCopy& copy, RunReport& report) {
  // Id, time and size must all match, so a file that was replaced or rewritten under the same name
  // is not taken for the run's copy.
  const Removal removal = RemoveIfUnchanged(
      folder, copy.name, target,
      [&copy](const FileIdentity& id) {
        return id.file_id == copy.file_id && id.time == copy.time && id.size == copy.size;
      },
      report);
  // Only kMissing is turned into kGone: a copy that is no longer there needs no removal and must
  // not hold up its run's clean-up.
  if (removal != Removal::kMissing) return removal;
  ReportLine(report, "   Keep: " + target + " - already gone");
  return Removal::kGone;
}

Removal RemoveRemoteCopy(const RcloneRec& rclone, const std::string& target,
                         const RecordedCopy& copy, RunReport& report) {
  RemoteFacts facts;
  std::vector<std::string> lines;
  std::string why;
  const Seen seen = StatRemote(rclone, target, facts, lines, why, report);
  if (seen == Seen::kMissing) {
    // Gone by other means (a lifecycle rule, by hand): it was the run's.
    ReportLine(report, "   Keep: " + target + " - already gone");
    return Removal::kGone;
  }
  if (seen == Seen::kUnknown) {
    ReportLines(report, lines);
    ReportLine(report, "   Keep: " + target + " - cannot be seen (" + why + "), kept");
    return Removal::kFailed;
  }
  // The size must match in every case. A time or SHA-256 counts only where it is known: a remote
  // that gives no hash is judged by size and time, and one that gives no time either by size
  // alone.
  const bool same = facts.size == copy.size &&
                    (facts.modified.empty() || copy.remote_time.empty() ||
                     facts.modified == copy.remote_time) &&
                    (facts.sha256.empty() || facts.sha256 == copy.sha256);
  if (!same) {
    ReportLine(report, "   Keep: " + target + " - changed since its run, kept");
    return Removal::kChanged;
  }
  ReportLine(report, "   Delete: " + target);
  const RcloneEnd end = RunRclone(
      rclone, {"deletefile", target},
      [&report](const std::string& line) { ReportLine(report, line); }, &report);
  if (RcloneSucceeded(end)) return Removal::kGone;
  ReportLine(report, "      Error: delete file " + target + " - " + ResultText(end));
  return Removal::kFailed;
}

}  // namespace

CopyKind CopyKindOf(const std::string& copy_to) {
  const std::string value = TrimmedCopy(copy_to);
  if (value.empty()) return CopyKind::kNone;
  const size_t colon = value.find(':');
  // A colon at position 1 is a Windows drive, as in "D:\backup\", so a remote's name needs two
  // characters or more: "s3:bucket" passes with its colon at 2. A leading "-" is refused because
  // rclone would read the target as an option.
  if (colon != std::string::npos && colon >= 2 && value[0] != '-' && value[0] != ' ') {
    bool name = true;
    for (size_t i = 0; i < colon; ++i) {
      const char ch = value[i];
      // One character outside this set rules the remote out. A comma is outside it, so a name
      // followed by parameters does not pass as a remote.
      name = name && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                      (ch >= '0' && ch <= '9') || std::string("_-.+@ ").find(ch) != std::string::npos);
    }
    if (name) return CopyKind::kRemote;
  }
  const bool separator_last =
      std::string(kPathSeparators).find(value.back()) != std::string::npos;
  // The value must come back from AbsoluteFolder unchanged; a text it would have to complete or
  // tidy is invalid rather than silently corrected.
  if (separator_last && AbsoluteFolder(value) == value) return CopyKind::kFolder;
  return CopyKind::kInvalid;
}

std::string InvalidCopyToLine(const std::string& copy_to) {
  // A remote's parameters may follow its name after a "," (a secret key
  // among them): the console and the record get the name only.
  std::string shown = TrimmedCopy(copy_to);
  const std::string::size_type comma = shown.find(',');
  // erase returns the string itself, so the dots are appended to what is left: "offsite,key=abc:x"
  // is shown as "offsite,...".
  if (comma != std::string::npos) shown.erase(comma) += ",...";
  return "   CopyTo: " + shown +
         " - neither an absolute folder with its final separator nor a remote NAME:PATH";
}

std::string CopyPath(const std::string& copy_to, const std::string& name) {
  if (CopyKindOf(copy_to) == CopyKind::kFolder) return copy_to + name;
  // An empty text counts as ending in ":", which avoids back() on an empty string. "offsite:"
  // gives "offsite:a.fbk", and "offsite:bucket" gives "offsite:bucket/a.fbk". A folder needs no
  // such step, since CopyKindOf demands its final separator.
  const char last = copy_to.empty() ? ':' : copy_to.back();
  return copy_to + (last == ':' || last == '/' ? "" : "/") + name;
}

RcloneRec ReadRclone(const std::string& config_path) {
  RcloneRec rclone;
  rclone.program = ReadSettingText(config_path, "Run", "Rclone", kDefaultRclonePath);
  rclone.config = ReadSettingText(config_path, "Run", "RcloneConfig", "");
  const int32_t timeout = ReadSettingInt(config_path, "Run", "CopyTimeout", kDefaultCopyTimeout);
  // A value below 1 falls back to the default instead of being raised to 1; a value above 86400,
  // one day, is cut to it.
  rclone.timeout = timeout < 1 ? kDefaultCopyTimeout : std::min<int32_t>(timeout, 86400);
  return rclone;
}

std::vector<std::string> RcloneBounds(int timeout) {
  // Connecting gets at most 10 s even under a long timeout: 300 gives 10s and 300s, while 5 gives
  // 5s for both. Without --ask-password=false rclone could wait for someone to type the password
  // of an encrypted configuration.
  return {"--contimeout",
          std::to_string(std::min(timeout, 10)) + "s",
          "--timeout",
          std::to_string(timeout) + "s",
          "--retries",
          "2",
          "--retries-sleep",
          "1s",
          "--low-level-retries",
          "2",
          "--ask-password=false"};
}

ToolCall RcloneCall(const RcloneRec& rclone, std::vector<std::string> args) {
  // RunRclone builds its calls here, so each of them carries the configuration and the bounds
  // ahead of its own arguments.
  std::vector<std::string> items = {"--config", rclone.config};
  for (std::string& bound : RcloneBounds(rclone.timeout)) items.push_back(std::move(bound));
  for (std::string& arg : args) items.push_back(std::move(arg));
  // rclone needs no password of the database's.
  return ToolCall{rclone.program, items, std::string(),
                  {EnvironmentChange{"ISC_PASSWORD", std::string(), true}}};
}

CopyOutcome CopyRunFiles(const RunContext& run, RunReport& report) {
  CopyOutcome outcome;
  const std::string& copy_to = run.TaskSettings.CopyTo;
  const CopyKind kind = CopyKindOf(copy_to);
  // Returns the outcome as it stands, so the copies finished before a failure stay listed in it
  // and the caller can still record them.
  const auto fail = [&outcome, &report](const std::string& reason) {
    ReportLine(report, kErrorLead + reason);
    outcome.failed = true;
    outcome.reason = reason;
    return outcome;
  };
  DestFolder folder;
  std::string fault;
  // The folder's gate and rclone's presence are settled once, before the first copy. Past this
  // point a kind other than kFolder takes the remote way, so CopyTo must hold a folder or a remote
  // when this is called.
  if (kind == CopyKind::kFolder &&
      !OpenCopyFolder(copy_to, run.CheckFolderRights, folder, fault)) {
    return fail(fault);
  }
  if (kind == CopyKind::kRemote && !FileExists(run.Rclone.program)) {
    return fail(run.Rclone.program + " - not found");
  }
  const auto copy_one = [&](const std::string& file, const std::string& bare, std::string& reason) {
    const std::string target = CopyPath(copy_to, bare);
    ReportLine(report, "   Copy: " + file + " -> " + target);
    RecordedCopy copy;
    copy.name = bare;
    const bool copied =
        kind == CopyKind::kFolder
            ? CopyToFolder(report.Folder, bare, folder, copy, reason)
            : CopyToRemote(run.Rclone, report.Folder, bare, copy_to, target, report, copy,
                           reason);
    if (!copied) {
      // CopyFileInto's reason is the bare cause, so the target is put before it here; CopyToRemote
      // composes its own reasons.
      if (kind == CopyKind::kFolder) reason = target + " - " + reason;
      return false;
    }
    // Reached only after the copy was proven, so the manifest lists no copy that failed its check.
    outcome.copies.push_back(copy);
    return true;
  };
  for (const std::string& file : FilesToCopy(run, report)) {
    // A stop between two files returns without `failed`: the outcome then holds fewer copies, not
    // an error.
    if (RunMustStop(report)) return outcome;
    std::string reason;
    if (!copy_one(file, NameWithin(report.Folder, file), reason)) return fail(reason);
  }
  // Looked at again before the manifest, so a stopped run puts no manifest beside an incomplete
  // set of copies.
  if (RunMustStop(report)) return outcome;
  // The manifest goes with the copies; it is made here for them and let go
  // once copied.
  const std::string manifest = NameWithin(report.Folder, run.RunArtifacts.BaseName) + ".manifest";
  // The file must be new: one that exists already is not overwritten, and the copy fails instead.
  const NewFile made = CreateNewFileIn(report.Folder, manifest);
  if (made != NewFile::kCreated) {
    return fail(report.Folder.path + manifest +
                (made == NewFile::kExists ? " - exists" : " - cannot be made"));
  }
  std::string reason;
  const FileResult written =
      AppendToFileIn(report.Folder, manifest, ManifestText(run, report.Folder, outcome.copies));
  // A manifest that could not be written whole is not copied. A copied one joins outcome.copies
  // like the other files, after its text was made, so it does not list itself but RemoveRunCopies
  // deletes it with the rest.
  const bool copied = written && copy_one(report.Folder.path + manifest, manifest, reason);
  if (!written) reason = report.Folder.path + manifest + " - " + FileErrorText(written.error);
  // Removed before either failure is returned, so the local manifest does not stay behind when
  // writing or copying it failed.
  const FileResult removed = RemoveFileIn(report.Folder, manifest);
  if (!copied) return fail(reason);
  // A local manifest that cannot be deleted is reported but does not fail the copy, which is
  // complete by then.
  if (!removed) {
    ReportLine(report, "      Error: delete file " + report.Folder.path + manifest + " - " +
                           FileErrorText(removed.error));
  }
  return outcome;
}

std::string ManifestText(const RunContext& run, const DestFolder& folder,
                         const std::vector<RecordedCopy>& copies) {
  std::string json = "{\n  \"format\": 1,\n  \"task\": " + JsonString(run.TaskName) +
                     ",\n  \"stamp\": " + JsonString(RunRecordOf(run, folder).stamp) +
                     ",\n  \"verdict\": \"good\",\n  \"version\": " +
                     JsonString(std::string("vorta_lemsk ") + VL_VERSION) + ",\n  \"files\": [";
  // Empty for the first entry and "," from then on, so no comma trails the last one; without
  // copies the list is empty but still valid JSON.
  const char* comma = "";
  for (const RecordedCopy& copy : copies) {
    json += comma;
    json += "\n    {\"name\": " + JsonString(copy.name) +
            ", \"size\": " + std::to_string(copy.size) + ", \"sha256\": \"" + copy.sha256 + "\"}";
    comma = ",";
  }
  return json + "\n  ]\n}\n";
}

bool RemoveRunCopies(const RunContext& run, const RunRecordEntry& old, RunReport& report) {
  if (old.copies.empty()) return true;
  // The place comes from the old run's record, not from the task's present setting, which may have
  // changed since that run.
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
      // An empty path is passed over, and a path that is not found is no fault here. The program's
      // absence is caught by the test after the loop, while a configuration that is not there does
      // not stop the removal.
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
    // A stop counts as "not all gone", so the caller does not take the old run's copies for
    // removed.
    if (RunMustStop(report)) return false;
    const std::string target = CopyPath(old.copy_target, copy.name);
    const Removal removal = kind == CopyKind::kFolder
                                ? RemoveFolderCopy(folder, target, copy, report)
                                : RemoveRemoteCopy(run.Rclone, target, copy, report);
    // One copy that is kept does not end the loop: the others are still tried, and the result
    // stays false.
    gone = removal == Removal::kGone && gone;
  }
  return gone;
}

std::vector<std::string> CopyToFindings(const std::string& config_path,
                                        const std::string& copy_to, bool check_rights,
                                        int limit_seconds, bool& refused) {
  std::vector<std::string> findings;
  const CopyKind kind = CopyKindOf(copy_to);
  if (kind == CopyKind::kFolder) {
    DestFolder folder;
    std::string fault;
    // A folder that fails its gate only adds a finding; `refused` is set by a failed rclone
    // listing alone.
    const bool opened = OpenCopyFolder(copy_to, check_rights, folder, fault);
    findings.push_back("CopyTo: " + (opened ? copy_to + " - passes its gate" : fault));
    return findings;
  }
  if (kind != CopyKind::kRemote) return findings;
  RcloneRec rclone = ReadRclone(config_path);
  rclone.program = ResolveProgramPath(rclone.program);
  // Every call of the check ends within the limit.
  rclone.timeout = std::max(1, std::min(rclone.timeout, limit_seconds / 2));
  // rclone's configuration can hold the remote's keys. This is only a finding, and the check goes
  // on.
  if (!rclone.config.empty() && FileReadableByOthers(rclone.config)) {
    findings.push_back("RcloneConfig: " + rclone.config +
                       " - others may read it: chmod 600 " + rclone.config);
  }
  if (!FileExists(rclone.program)) {
    findings.push_back("CopyTo: " + copy_to + " - rclone not found : " + rclone.program);
    return findings;
  }
  if (rclone.config.empty()) return findings;
  // Only rclone's complaints are shown; a listing says nothing here.
  std::vector<std::string> lines;
  const RcloneEnd end =
      RunRclone(rclone, {"lsf", "--max-depth", "1", copy_to}, [&lines](const std::string& line) {
        // A listing may be very long and its lines are used only on failure, so no more than 20
        // are kept.
        if (lines.size() < 20) lines.push_back(line);
      });
  if (RcloneSucceeded(end)) {
    findings.push_back("CopyTo: " + copy_to + " - reachable through " + rclone.program);
    return findings;
  }
  refused = true;
  // rclone's "not found": a bucket that is not there is never made by a
  // copy (no_check_bucket), so neither a bucket nor a folder is taken on
  // trust.
  if (end.overran == 0 && NotThere(end.result)) {
    findings.push_back("CopyTo: " + copy_to +
                       " - not there: make the bucket or folder first (rclone mkdir)");
    return findings;
  }
  const std::string why = end.overran != 0 ? "no answer within " + std::to_string(end.overran) + " s"
                                           : ResultText(end);
  findings.push_back("CopyTo: " + copy_to + " - not reachable (" + why + ")");
  if (end.overran == 0) {
    for (const std::string& line : lines) findings.push_back("   " + line);
  }
  return findings;
}

std::vector<std::string> ProbeCopyTo(const std::string& config_path, const std::string& copy_to,
                                     bool check_rights, const DestFolder& dest,
                                     int limit_seconds) {
  std::vector<std::string> findings;
  const CopyKind kind = CopyKindOf(copy_to);
  if (kind != CopyKind::kFolder && kind != CopyKind::kRemote) return findings;
  // Host name and process id are part of the name, so probes that run at the same time, on one
  // machine or several, do not meet in the target.
  const std::string name =
      ".vorta_lemsk-probe-" + HostName() + "-" + std::to_string(CurrentProcessId());
  const std::string target = CopyPath(copy_to, name);
  const std::string text = "vorta_lemsk probe of " + HostName() + ", process " +
                           std::to_string(CurrentProcessId()) + "\n";
  // Adds the finding and returns the list so far. Calls further down ignore the returned list,
  // because they still have a file to clean up.
  const auto fail = [&findings, &target](const std::string& why) {
    findings.push_back("CopyTo: " + target + " - " + why);
    return findings;
  };
  // The probe's bytes come from a file of its own in the destination.
  if (CreateNewFileIn(dest, name) != NewFile::kCreated) {
    return fail("no probe file in " + dest.path);
  }
  const FileResult written = AppendToFileIn(dest, name, text);
  // The local probe file exists from here on, so each way out below has to call this.
  const auto remove_local = [&dest, &name]() { RemoveFileIn(dest, name); };
  if (!written) {
    remove_local();
    return fail("no probe file in " + dest.path);
  }
  if (kind == CopyKind::kFolder) {
    DestFolder folder;
    std::string fault;
    CopiedFile copied;
    std::string reason;
    // Each step runs only if the one before it succeeded, so at most one finding comes of it.
    // There is no separate read-back, since CopyFileInto compares the copy itself.
    if (!OpenCopyFolder(copy_to, check_rights, folder, fault)) {
      fail(fault);
    } else if (!CopyFileInto(dest, name, folder, name, copied, reason)) {
      fail("cannot be written (" + reason + ")");
    } else if (const FileResult removed = RemoveFileIn(folder, name); !removed) {
      fail("cannot be deleted (" + FileErrorText(removed.error) + ")");
    }
    remove_local();
    return findings;
  }
  RcloneRec rclone = ReadRclone(config_path);
  rclone.program = ResolveProgramPath(rclone.program);
  rclone.timeout = std::max(1, std::min(rclone.timeout, limit_seconds / 2));
  std::vector<std::string> lines;
  const auto keep = [&lines](const std::string& line) {
    if (lines.size() < 20) lines.push_back(line);
  };
  const auto fail_with_lines = [&](const std::string& why) {
    fail(why);
    for (const std::string& line : lines) findings.push_back("   " + line);
  };
  RcloneEnd end = RunRclone(rclone, {"copyto", NameForTool(dest.path + name), target}, keep);
  // The local file can go at once, whatever copyto returned: the read-back is compared with `text`
  // in memory.
  remove_local();
  if (!RcloneSucceeded(end)) {
    fail_with_lines("cannot be written (" + ResultText(end) + ")");
    return findings;
  }
  std::string back;
  // rclone's output arrives as lines without their ends, so each gets its "\n" back. The
  // comparison works because `text` ends in exactly one newline.
  end = RunRclone(rclone, {"cat", target}, [&back](const std::string& line) { back += line + "\n"; });
  if (!RcloneSucceeded(end)) {
    fail("cannot be read back (" + ResultText(end) + ")");
  } else if (back != text) {
    fail("read back other bytes");
  }
  lines.clear();
  // Tried even when the read-back failed, so the probe does not leave its file in the target.
  // `lines` was cleared so that only the deletion's own output is shown.
  end = RunRclone(rclone, {"deletefile", target}, keep);
  if (!RcloneSucceeded(end)) fail_with_lines("cannot be deleted (" + ResultText(end) + ")");
  return findings;
}

bool FetchCopy(const RcloneRec& rclone, const std::string& copy_to, bool check_rights,
               const std::string& name, const DestFolder& into, const std::string& to_name,
               RunReport& report, uint64_t& size, std::string& sha256, std::string& reason) {
  const std::string source = CopyPath(copy_to, name);
  if (CopyKindOf(copy_to) == CopyKind::kFolder) {
    DestFolder folder;
    if (!OpenCopyFolder(WithFinalSeparator(TrimmedCopy(copy_to)), check_rights, folder, reason)) {
      return false;
    }
    CopiedFile copied;
    if (!CopyFileInto(folder, name, into, to_name, copied, reason)) {
      // A copy that did not read back as written is this call's file.
      if (reason == "read back differs") RemoveFileIn(into, to_name);
      // The target is added only now, because the comparison above needs the bare reason as
      // CopyFileInto gave it.
      reason = source + " - " + reason;
      return false;
    }
    size = copied.size;
    sha256 = copied.sha256;
    return true;
  }
  if (CopyKindOf(copy_to) != CopyKind::kRemote) {
    reason = InvalidCopyToLine(copy_to);
    return false;
  }
  RemoteFacts facts;
  std::vector<std::string> lines;
  std::string why;
  // Asking first tells a missing object apart from a failed transfer, and no local file is begun
  // for it.
  const Seen seen = StatRemote(rclone, source, facts, lines, why, report);
  if (seen != Seen::kThere) {
    ReportLines(report, lines);
    reason = seen == Seen::kMissing ? source + " - not found" : why;
    return false;
  }
  const std::string every = std::to_string(std::max(1, std::min(10, rclone.timeout / 2))) + "s";
  const RcloneEnd fetched = RunRclone(
      rclone,
      {"copyto", "--stats", every, "--stats-one-line", "--stats-log-level", "NOTICE", source,
       NameForTool(into.path + to_name)},
      [&report](const std::string& line) { ReportLine(report, line); }, &report);
  if (!RcloneSucceeded(fetched)) {
    reason = fetched.overran != 0 ? source + " - " + ResultText(fetched) : ResultText(fetched);
    // A failed transfer may leave part of the file behind. What bears `to_name` is removed, so
    // that name must be free in `into` before the call.
    if (FileExistsIn(into, to_name)) RemoveFileIn(into, to_name);
    return false;
  }
  // Size and SHA-256 describe the bytes that arrived, not what the remote claims. Comparing them
  // with a record or manifest is left to the caller.
  if (!HashFileIn(into, to_name, size, sha256, why)) {
    reason = into.path + to_name + " - " + why;
    return false;
  }
  return true;
}

bool ReadRemoteText(const RcloneRec& rclone, const std::string& source, size_t limit,
                    std::string& text, std::string& reason) {
  text.clear();
  bool too_long = false;
  const RcloneEnd end = RunRclone(rclone, {"cat", source}, [&](const std::string& line) {
    // The newline added to each line counts as well: with a limit of 10, "abcd" and "efgh" fill it
    // exactly. Once set, `too_long` stays set, so a later short line is not appended after a gap.
    if (text.size() + line.size() + 1 > limit) too_long = true;
    if (!too_long) text += line + "\n";
  });
  // Tested before the general failure so that an absent object gets a plain reason of its own
  // instead of an exit code.
  if (end.overran == 0 && NotThere(end.result)) {
    reason = "not found";
    return false;
  }
  if (!RcloneSucceeded(end)) {
    reason = ResultText(end);
    return false;
  }
  // Looked at only after the call succeeded. On this failure `text` still holds the lines that
  // fitted, so a caller must go by the result.
  if (too_long) {
    reason = "longer than " + std::to_string(limit) + " bytes";
    return false;
  }
  return true;
}
