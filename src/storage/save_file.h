#pragma once
// The save file (".QE1"): its writer, its field reader and its reader.

#include <string>

#include "model/questionnaire.h"
#include "storage/byte_source.h"

namespace qx {

class Console;

// The five branch flags; only the reader sets them, nothing clears them.
struct BranchFlags {
  float Y = 0;
  float P = 0;
  float IN = 0;
  float NO = 0;
  float DN = 0;
};

// Appends the header line and one question line per question to out;
// updates the marker register.
void WriteSaveFile(Questionnaire& q, std::string& out);

// Reads a save file into q (branch-block entries are shown on console with a
// pause after each). Ends the program through FatalError as the format says.
void ReadSaveFile(ByteSource& source, Questionnaire& q, BranchFlags& branch, Console& console);

}  // namespace qx
