#include "storage/rescue.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <exception>

#include "model/questionnaire.h"
#include "shell/app.h"
#include "storage/file_errors.h"
#include "storage/file_names.h"
#include "storage/file_system.h"
#include "storage/safe_file.h"
#include "storage/save_file.h"

namespace qx {

namespace {

constexpr std::string_view kRescueStem = "RESCUE";
constexpr std::string_view kSaveFileExtension = ".QE1";

bool SameCounter(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool SameQuestion(const Question& a, const Question& b) {
  return a.text == b.text && a.YN == b.YN && a.PN == b.PN && a.I == b.I && a.O == b.O && a.D == b.D;
}

// Something is there under the name, whatever it is: a file, a folder, a
// link that leads nowhere. A rescue never writes through or over any of them.
bool NameIsTaken(FileSystem& files, const std::string& path) {
  FileInfo info;
  const int got = files.Lstat(path, info);
  if (got == -ENOENT) return false;
  if (got != 0) FailFileCall(got, FileStep::kOpenForWriting);
  return true;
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
    if (!SameQuestion(a.slots[n], b.slots[n])) return false;
  }
  return true;
}

RescueOutcome RescueUnsavedWork(App& app) noexcept {
  using Kind = RescueOutcome::Kind;
  try {
    Questionnaire copy = app.work.questionnaire;
    // A question whose text was still being typed is not part of the work.
    if (app.work.question_in_entry) copy.QSTN -= 1.0f;
    if (SameSavedContent(copy, app.work.saved_content)) return {};
    // The writer moves the marker register: it gets a copy, so that the
    // program's own stays exactly as it was.
    std::string marker = app.work.marker;
    std::string bytes;
    WriteSaveFile(copy, marker, bytes);
    for (int n = 0; n < kRescueNames; ++n) {
      // The name lookup finds an existing file whatever its case, so a
      // name counts as taken just as Load would see it.
      const std::string path = ResolveFileName(app.files, RescueBaseName(n) + std::string(kSaveFileExtension));
      if (NameIsTaken(app.files, path)) continue;
      WriteFileSafely(app.files, path, bytes);
      return {.kind = Kind::kWritten, .path = path, .error = std::nullopt};
    }
    return {.kind = Kind::kNoFreeName, .path = {}, .error = std::nullopt};
  } catch (const FatalErrorStop& stop) {
    return {.kind = Kind::kFailed, .path = {}, .error = stop.error};
  } catch (...) {
    // Out of memory and the like: the program is ending by its signal anyway.
    return {.kind = Kind::kFailed, .path = {}, .error = std::nullopt};
  }
}

}  // namespace qx
