#include "storage/file_names.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "console/fatal.h"
#include "storage/file_errors.h"
#include "storage/file_system.h"

namespace qx {

namespace {

// Unicode code points of the codes 0x80..0xFF; the codes below are ASCII.
constexpr std::array<char16_t, 128> kHighCodes = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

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

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasDrive(std::string_view name) { return name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':'; }

// Characters of a UTF-8 text (its bytes that do not continue a sequence).
std::size_t CharacterCount(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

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
std::optional<std::string> FindEntry(FileSystem& files, const std::string& folder, const std::string& upper) {
  const std::string exact = NameToUtf8(upper);
  FileInfo info;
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

std::string NameToUtf8(std::string_view cp437) {
  std::string out;
  for (char c : cp437) {
    const auto code = static_cast<std::uint8_t>(c);
    AppendUtf8(out, code < 0x80 ? char32_t{code} : char32_t{kHighCodes[code - 0x80u]});
  }
  return out;
}

std::optional<std::string> NameFromUtf8(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0Fu;
    } else {
      return std::nullopt;  // four-byte characters have no code here
    }
    if (i + length > utf8.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    i += length;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    const auto* match = std::find(kHighCodes.begin(), kHighCodes.end(), cp);
    if (match == kHighCodes.end()) return std::nullopt;
    out += static_cast<char>(0x80 + (match - kHighCodes.begin()));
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

std::string ResolveFileName(FileSystem& files, std::string_view typed) {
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
  // The file's own name always passed the 8.3 rule, so it is the last part.
  std::size_t length = 0;
  for (const PathPart& part : parts) {
    length += 1 + (part.on_disk ? CharacterCount(part.name) : part.name.size());
  }
  if (length > kMaxFullPath) FailBadName();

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
    FileInfo info;
    if (const int got = files.Stat(path, info); got != 0) FailFileCall(got, FileStep::kFolder);
    if (!info.IsFolder()) FatalError(Error::kPathNotFound);
  }
  const std::string& file = parts.back().name;
  return JoinFolder(path, FindEntry(files, path, file).value_or(NameToUtf8(file)));
}

}  // namespace qx
