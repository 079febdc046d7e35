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
// last line left it comes back with the bytes. A question's branch questions
// follow its line as a branch block, each entry with its own marker (none
// for no kind), which leaves the register alone; a file that holds a block
// has 0 as its second header number, so that only the closing "+" ends one.
WrittenFile WriteSaveFile(const Questionnaire& q, std::string_view marker);

// What the reader does with the entries of a branch block.
enum class BranchBlocks {
  // Each is shown with the branch flags and a pause, then dropped; WW
  // counts them (the program without the branch questions mode).
  kShown,
  // A block after a question is that question's branch questions (the first
  // ten of it), neither shown nor counted in WW or the branch flags, also
  // the one after the last question line; a block before the first question
  // is shown and dropped all the same.
  kKept,
};

// Reads a save file into q. Ends the program through FatalError as the
// format says.
void ReadSaveFile(ByteSource& source, Questionnaire& q, BranchFlags& branch, Console& console,
                  BranchBlocks blocks = BranchBlocks::kShown);

}  // namespace qx
