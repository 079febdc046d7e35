#include "storage/file_names.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "console/cp437.h"
#include "console/fatal.h"
#include "console/utf8.h"
#include "storage/file_errors.h"
#include "system/file_system.h"

namespace qx {

namespace {

// Lower-case letters of code page 437 that have an upper-case form there.
struct CasePair {
  std::uint8_t lower;
  std::uint8_t upper;
};
constexpr std::array<CasePair, 8> kCasePairs = {{
    {0x81, 0x9A},  // ü Ü
    {0x82, 0x90},  // é É
    {0x84, 0x8E},  // ä Ä
    {0x86, 0x8F},  // å Å
    {0x87, 0x80},  // ç Ç
    {0x91, 0x92},  // æ Æ
    {0x94, 0x99},  // ö Ö
    {0xA4, 0xA5},  // ñ Ñ
}};

constexpr std::string_view kForbidden = "\"+,:;<=>[]|";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasDrive(std::string_view name) { return name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':'; }

[[noreturn]] void FailBadName(SourcePlace where = SourcePlace::current()) {
  FatalError(Error::kBadFileName, where);
}

// The 8.3 rule on the file's own name: one dot at most, a name part of one
// to eight characters, an extension of at most three.
bool FitsEightThree(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos && name.find('.', dot + 1) != std::string_view::npos) return false;
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  return !stem.empty() && stem.size() <= 8 && extension.size() <= 3;
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// One part of the full path: a name already on disk (from the current
// folder) or a typed one still to be looked up.
struct PathPart {
  std::string name;  // on-disk UTF-8 when found, else upper-case code page 437
  bool on_disk;
};

std::string JoinFolder(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The entry of folder that an upper-case typed name means: the name itself
// when it is there, else the first entry (in sorted order) that is the same
// once made upper case.
std::optional<std::string> FindEntry(sys::FileSystem& files, const std::string& folder, const std::string& upper) {
  const std::string exact = NameToUtf8(upper);
  sys::FileInfo info;
  const int found = files.Lstat(JoinFolder(folder, exact), info);
  // Anything but "not there" is left for the call that uses the name to report.
  if (found == 0 || found != -ENOENT) return exact;
  std::vector<std::string> names;
  if (files.ListFolder(folder, names) != 0) return std::nullopt;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::optional<std::string> cp437 = NameFromUtf8(name);
    if (cp437 && UpperCaseName(*cp437) == upper) return name;
  }
  return std::nullopt;
}

}  // namespace

// Codes below 0x80 are ASCII in a name; the high half takes the glyphs of
// the code page.
std::string NameToUtf8(std::string_view cp437) {
  std::string out;
  for (char c : cp437) {
    const auto code = static_cast<std::uint8_t>(c);
    if (code < 0x80) {
      out += c;
    } else {
      out += Cp437ToUtf8(code);
    }
  }
  return out;
}

std::optional<std::string> NameFromUtf8(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    const std::optional<Utf8Character> character = DecodeUtf8(utf8);
    if (!character) return std::nullopt;
    utf8.remove_prefix(character->length);
    const char32_t cp = character->code_point;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    // Four-byte characters, among others, have no code here.
    const std::optional<std::uint8_t> code = UnicodeToCp437(cp);
    if (!code || *code < 0x80) return std::nullopt;
    out += static_cast<char>(*code);
  }
  return out;
}

std::string UpperCaseName(std::string_view cp437) {
  std::string out(cp437);
  for (char& c : out) {
    const auto code = static_cast<std::uint8_t>(c);
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      continue;
    }
    for (const CasePair& pair : kCasePairs) {
      if (pair.lower == code) c = static_cast<char>(pair.upper);
    }
  }
  return out;
}

std::string ResolveFileName(sys::FileSystem& files, std::string_view typed) {
  // The characters, the drive and the file's own name are checked on the name
  // as typed, before anything is looked up.
  const bool drive = HasDrive(typed);
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const auto code = static_cast<std::uint8_t>(typed[i]);
    if (drive && i == 1) continue;
    if (code < 32 || kForbidden.find(typed[i]) != std::string_view::npos) FailBadName();
  }
  if (drive) FatalError(Error::kDeviceUnavailable);

  const std::string upper = UpperCaseName(typed);
  std::vector<std::string_view> typed_parts = SplitPath(upper);
  const bool absolute = typed_parts.front().empty() && typed_parts.size() > 1;
  if (absolute) typed_parts.erase(typed_parts.begin());
  for (std::string_view part : typed_parts) {
    if (part.empty()) FailBadName();
  }
  if (!FitsEightThree(typed_parts.back())) FailBadName();

  // The full path: the current folder's parts (unless the name starts at the
  // root) and the typed ones, with "." and ".." taken out.
  std::vector<PathPart> parts;
  if (!absolute) {
    std::string current;
    if (const int got = files.GetCurrentFolder(current); got != 0) FailFileCall(got, FileStep::kFolder);
    for (std::string_view part : SplitPath(current)) {
      if (!part.empty()) parts.push_back(PathPart{std::string(part), true});
    }
  }
  for (std::string_view part : typed_parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (parts.empty()) FailBadName();
      parts.pop_back();
      continue;
    }
    parts.push_back(PathPart{std::string(part), false});
  }
  // The limit counts what was typed: the folders typed, the name and its
  // extension. The current folder is the system's to limit.
  if (typed.size() > kMaxFullPath) FailBadName();

  std::string path = "/";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const PathPart& part = parts[i];
    if (part.on_disk) {
      path = JoinFolder(path, part.name);
      continue;
    }
    const std::optional<std::string> entry = FindEntry(files, path, part.name);
    if (!entry) FatalError(Error::kPathNotFound);
    path = JoinFolder(path, *entry);
    sys::FileInfo info;
    if (const int got = files.Stat(path, info); got != 0) FailFileCall(got, FileStep::kFolder);
    if (!info.IsFolder()) FatalError(Error::kPathNotFound);
  }
  const std::string& file = parts.back().name;
  return JoinFolder(path, FindEntry(files, path, file).value_or(NameToUtf8(file)));
}

}  // namespace qx
