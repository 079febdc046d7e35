#include "storage/rescue.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <exception>
#include <set>
#include <string_view>
#include <vector>

#include "model/questionnaire.h"
#include "storage/file_errors.h"
#include "storage/file_names.h"
#include "storage/save_file.h"
#include "system/file_system.h"
#include "system/finished_file.h"

namespace qx {

namespace {

constexpr std::string_view kRescueStem = "RESCUE";
constexpr std::string_view kSaveFileExtension = ".QE1";
// A rescue may land in a shared folder: it is for no one but its user.
constexpr unsigned kRescueMode = 0600;

bool SameCounter(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The value of the environment entry NAME=..., or nothing.
std::optional<std::string> EnvironmentValue(const std::vector<std::string>& environment, std::string_view name) {
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// The folders a rescue is tried in, in order: the current one, the home
// folder, the folder for temporary files.
std::vector<std::string> RescueFolders(Host& host) {
  std::vector<std::string> folders;
  std::string current;
  if (host.files.GetCurrentFolder(current) == 0) folders.push_back(current);
  if (auto home = EnvironmentValue(host.environment, "HOME"); home && !home->empty()) folders.push_back(*home);
  auto temp = EnvironmentValue(host.environment, "TMPDIR");
  folders.push_back(temp && !temp->empty() ? *temp : "/tmp");
  return folders;
}

// The names of a folder as Load compares them: upper case.
std::set<std::string> TakenNames(const std::vector<std::string>& names) {
  std::set<std::string> taken;
  for (const std::string& name : names) {
    const std::optional<std::string> cp437 = NameFromUtf8(name);
    taken.insert(UpperCaseName(cp437 ? *cp437 : name));
  }
  return taken;
}

// Writes bytes as a new file under path, never over or through anything
// that is there (a file, a folder, a link to nowhere): 0, -EEXIST when the
// name is taken, or -errno; nothing is left behind on a failure.
int WriteNewFile(sys::FileSystem& files, const std::string& path, std::string_view bytes) {
  try {
    sys::FileRules rules;
    rules.placement = sys::Placement::kNewName;
    rules.mode = kRescueMode;
    sys::WriteFinishedFile(files, path, bytes, rules);
    return 0;
  } catch (const sys::FileError& error) {
    return -error.code().value();
  }
}

// The rescue in one folder: the first free name there.
RescueOutcome RescueInFolder(sys::FileSystem& files, const std::string& folder, std::string_view bytes) {
  using Kind = RescueOutcome::Kind;
  std::vector<std::string> names;
  if (const int got = files.ListFolder(folder, names); got != 0) {
    return {.kind = Kind::kFailed, .path = {}, .error = ErrorOfErrno(-got, FileStep::kFolder)};
  }
  const std::set<std::string> taken = TakenNames(names);
  for (int n = 0; n < kRescueNames; ++n) {
    const std::string name = RescueBaseName(n) + std::string(kSaveFileExtension);
    // A name counts as taken whatever its case, just as Load would see it.
    if (taken.contains(name)) continue;
    const std::string path = (folder.ends_with('/') ? folder : folder + "/") + name;
    const int got = WriteNewFile(files, path, bytes);
    if (got == 0) return {.kind = Kind::kWritten, .path = path, .error = std::nullopt};
    if (got == -EEXIST) continue;  // taken since the folder was read
    return {.kind = Kind::kFailed, .path = {}, .error = ErrorOfErrno(-got, FileStep::kOpenForWriting)};
  }
  return {.kind = Kind::kNoFreeName, .path = {}, .error = std::nullopt};
}

}  // namespace

std::string RescueBaseName(int n) {
  std::string name(kRescueStem);
  if (n > 0) name += std::to_string(n);
  return name;
}

bool SameSavedContent(const Questionnaire& a, const Questionnaire& b) {
  if (!SameCounter(a.QSTN, b.QSTN) || !SameCounter(a.WX, b.WX) || !SameCounter(a.WW, b.WW) ||
      !SameCounter(a.QTN, b.QTN)) {
    return false;
  }
  for (std::size_t n = 1; n <= static_cast<std::size_t>(kMaxQuestions); ++n) {
    if (a.slots[n] != b.slots[n]) return false;
  }
  return true;
}

RescueOutcome RescueUnsavedWork(const Work& work, Host& host) noexcept {
  using Kind = RescueOutcome::Kind;
  try {
    Questionnaire copy = work.questionnaire;
    // A question whose text was still being typed is not part of the work.
    if (work.question_in_entry) copy.QSTN -= 1.0f;
    if (SameSavedContent(copy, work.saved_content)) return {};
    // The writer starts from the program's marker register and leaves it as
    // it was: only the bytes are taken.
    const std::string bytes = WriteSaveFile(copy, work.marker).bytes;
    // The first folder's outcome tells why, when no folder takes the file.
    std::optional<RescueOutcome> first;
    for (const std::string& folder : RescueFolders(host)) {
      RescueOutcome here = RescueInFolder(host.files, folder, bytes);
      if (here.kind == Kind::kWritten) return here;
      if (!first) first = std::move(here);
    }
    return *first;
  } catch (const FatalErrorStop& stop) {
    return {.kind = Kind::kFailed, .path = {}, .error = stop.error};
  } catch (...) {
    // Out of memory and the like: the program is ending anyway.
    return {.kind = Kind::kFailed, .path = {}, .error = std::nullopt};
  }
}

std::string RescueReport(const RescueOutcome& outcome) {
  using Kind = RescueOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kNothingToRescue:
      return {};
    case Kind::kWritten:
      return "qxgen: unsaved work written to " + outcome.path;
    case Kind::kNoFreeName:
      return "qxgen: unsaved work could not be written: every rescue file name is taken";
    case Kind::kFailed:
      break;
  }
  return "qxgen: unsaved work could not be written: " +
         std::string(outcome.error ? ErrorText(*outcome.error) : std::string_view("unexpected failure"));
}

}  // namespace qx
