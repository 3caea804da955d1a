/*
 * Appends text lines, searches for free file names and puts folder checks into words. The shorter
 * functions hand over to the fuller ones: AppendLine passes an empty DestFolder, and UniqueName
 * ends in the UniqueNamePadded that takes suffixes and a test.
 */
#include "file_util.h"

#include "fs.h"
#include "path.h"
#include "str_util.h"

namespace {

constexpr uint32_t kLastCounter = 999998;

}  // namespace

FileResult AppendLine(const std::string& file_name, const std::string& line) {
  return AppendLineIn(DestFolder(), file_name, line);
}

FileResult AppendLineIn(const DestFolder& folder, const std::string& name,
                        const std::string& line) {
  return AppendToFileIn(folder, name, line + "\r\n");
}

std::string NameWithin(const DestFolder& folder, const std::string& path) {
  // With the folder path "out/", "out/a.log" becomes "a.log", while "b/a.log" comes back whole.
  if (folder.path.empty() || path.compare(0, folder.path.size(), folder.path) != 0) return path;
  return path.substr(folder.path.size());
}

std::string UniqueNamePadded(const std::string& name, uint8_t width,
                             const std::vector<std::string>& suffixes, const NameTakenTest& taken) {
  // A candidate is refused as soon as one suffixed name is taken, so a group of related files
  // shares the same counter.
  auto is_free = [&suffixes, &taken](const std::string& candidate) {
    for (const std::string& suffix : suffixes) {
      if (taken(candidate + suffix)) return false;
    }
    return true;
  };
  if (is_free(name)) return name;

  const std::string::size_type file_start = SplitPath(name).folder.size();
  std::string::size_type dot = name.rfind('.');
  // A dot in the folder part starts no extension: "logs.d/run" becomes "logs.d/run-1". Without
  // this check the counter would land in the folder's name.
  if (dot == std::string::npos || dot < file_start) dot = name.size();
  const std::string head = name.substr(0, dot);
  const std::string extension = name.substr(dot);

  for (uint32_t counter = 1; counter <= kLastCounter; ++counter) {
    const std::string candidate =
        head + "-" + PadText(std::to_string(counter), '0', width, false) + extension;
    if (is_free(candidate)) return candidate;
  }
  // The search ran out, so a result equal to `name` does not prove that it is free.
  return name;
}

std::string UniqueNamePadded(const std::string& name, uint8_t width) {
  return UniqueNamePadded(name, width, {""});
}

std::string UniqueName(const std::string& name) { return UniqueNamePadded(name, 0); }

const char* FolderFaultText(FolderCheck check) {
  switch (check) {
    case FolderCheck::kNotFound:
      return "not found";
    case FolderCheck::kOwnedByOther:
      return "owned by another account";
    case FolderCheck::kWritableByOthers:
      return "writable by others";
    case FolderCheck::kOpened:
      break;
  }
  return "";
}
