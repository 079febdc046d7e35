#pragma once
// File names as the program's user types them: checked against the 8.3
// rules, made upper case, and found on disk without regard to case.

#include <optional>
#include <string>
#include <string_view>

namespace qx::sys {
class FileSystem;
}  // namespace qx::sys

namespace qx {

// Longest typed name (the folders typed, the name and its extension), in
// characters; the current folder does not count.
inline constexpr std::size_t kMaxFullPath = 129;

// The UTF-8 form of a name held in code page 437 bytes.
std::string NameToUtf8(std::string_view cp437);
// The code page 437 form of a UTF-8 name; nothing when a character has no
// code or the bytes are not UTF-8.
std::optional<std::string> NameFromUtf8(std::string_view utf8);
// ASCII letters and the code page 437 letters that have an upper-case form
// made upper case; every other byte kept.
std::string UpperCaseName(std::string_view cp437);

// The path on disk of the file that typed names (a base name with its
// extension, code page 437). Ends the program through FatalError with "Bad
// file name", "Device unavailable" or "Path not found" (or what a failing
// folder look-up gives) before any file is touched. The file itself need not
// exist: a missing one is given its upper-case name.
std::string ResolveFileName(sys::FileSystem& files, std::string_view typed);

}  // namespace qx
