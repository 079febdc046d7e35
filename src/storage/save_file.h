#pragma once
// The save file (".QE1"): its writer, its field reader and its reader.

#include <string_view>

#include "model/questionnaire.h"
#include "model/work.h"
#include "storage/byte_source.h"

namespace qx {

class Console;

// The header line and one question line per question. Each line's marker is
// chosen into the marker register, starting from marker; the register as the
// last line left it comes back with the bytes.
WrittenFile WriteSaveFile(const Questionnaire& q, std::string_view marker);

// Reads a save file into q (branch-block entries are shown on console with a
// pause after each). Ends the program through FatalError as the format says.
void ReadSaveFile(ByteSource& source, Questionnaire& q, BranchFlags& branch, Console& console);

}  // namespace qx
