#pragma once
// The rescue file: when the program ends on a fatal error or on Ctrl+C in a
// line input, or is stopped from outside (the terminal gone, or SIGHUP,
// SIGTERM or SIGINT) while the questionnaire holds changes that no save has
// written, they go to a save file before the program ends: in the current folder, else in $HOME, else
// in $TMPDIR (or /tmp). Load brings it back like any other save file.

#include <optional>
#include <string>

#include "console/fatal.h"
#include "model/work.h"
#include "storage/host.h"

namespace qx {


// How many rescue names there are: RESCUE, then RESCUE1 to RESCUE99.
inline constexpr int kRescueNames = 100;

// The base name of rescue file number n (0 to 99), as Load takes it.
std::string RescueBaseName(int n);

// Whether a and b hold the same work as a save file carries it: the four
// counters and the texts, flags and branch questions of slots 1 to 10. The
// marker register and slot 0 are not part of it.
bool SameSavedContent(const Questionnaire& a, const Questionnaire& b);

struct RescueOutcome {
  enum class Kind {
    kNothingToRescue,  // the questionnaire is as last saved or loaded
    kWritten,          // path names the new file
    kNoFreeName,       // every rescue name is taken
    kFailed,           // error tells why, when a file call failed
  };
  Kind kind = Kind::kNothingToRescue;
  std::string path;
  std::optional<Error> error;
};

// Writes the questionnaire to the first free rescue name of the first folder
// that takes it (a name is taken when anything of that name exists without
// regard to case; the file is made so that nothing that appears meanwhile
// is written over or through) through the same writer as Save, when it
// differs from work.saved_content. The file is for its user alone (0600). A
// question whose text is still being typed is left out, as an empty line
// would leave it. When no folder takes it, the outcome is the current
// folder's.
// Writes nothing on the screen, leaves the questionnaire as it is (the marker
// register included) and never throws: a failure is reported, not raised.
RescueOutcome RescueUnsavedWork(const Work& work, Host& host) noexcept;

// The line for standard error that says where the work went, or that it
// could not be written and why; empty when there was nothing to rescue.
std::string RescueReport(const RescueOutcome& outcome);

}  // namespace qx
