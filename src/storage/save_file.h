#pragma once
// The save file (".QE1"): its writer, its field reader and its reader.

#include <string>

#include "model/questionnaire.h"
#include "model/work.h"
#include "storage/byte_source.h"

namespace qx {

class Console;

// Appends the header line and one question line per question to out. Each
// line's marker is chosen into the marker register, which the writer starts
// from and leaves as the last line chose it.
void WriteSaveFile(const Questionnaire& q, std::string& marker, std::string& out);

// Reads a save file into q (branch-block entries are shown on console with a
// pause after each). Ends the program through FatalError as the format says.
void ReadSaveFile(ByteSource& source, Questionnaire& q, BranchFlags& branch, Console& console);

}  // namespace qx
