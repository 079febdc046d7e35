#pragma once
// The interpreter's one command: "attrib +h PATTERN", which hides the files
// of the current folder that match a pattern.

#include <string>
#include <string_view>
#include <vector>

namespace qx::sys {
class FileSystem;
}  // namespace qx::sys

namespace qx {

// Whether a file name (UTF-8) matches a pattern with the wildcards * (any
// run of characters) and ? (one character), without regard to case. A name
// without a dot matches as if it ended in one, so "*.*" takes every file.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// The words of the command line that follows "/C" in the interpreter's
// arguments, whether it came as one argument or as several; none when there
// is no "/C".
std::vector<std::string> CommandWords(const std::vector<std::string>& args);

// Runs the command of words in folder: "attrib" with "+h" and patterns sets
// the hidden attribute of every matching file there, where the file system
// has one (a file system without it leaves the file as it is). Every other
// command, and every failure on a single file, is passed over.
void RunInterpreterCommand(sys::FileSystem& files, const std::string& folder, const std::vector<std::string>& words);

}  // namespace qx
