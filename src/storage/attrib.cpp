#include "storage/attrib.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdint>

#include "storage/file_names.h"
#include "system/file_system.h"
#include "system/unique_fd.h"

namespace qx {

namespace {

// The form in which names and patterns are compared: code page 437 in upper
// case where the text has that form, else its bytes with ASCII made upper case.
std::string FoldCase(std::string_view utf8) {
  if (std::optional<std::string> cp437 = NameFromUtf8(utf8)) return UpperCaseName(*cp437);
  std::string out(utf8);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Wildcard matching with backtracking to the last "*".
bool MatchFolded(std::string_view name, std::string_view pattern) {
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Sets the hidden attribute of one file where its file system keeps one.
void HideFile(sys::FileSystem& files, const std::string& path) {
  const int fd = files.Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return;
  sys::UniqueFd handle(fd, files);
  std::uint32_t attributes = 0;
  // Only the FAT family answers these; elsewhere the file stays as it is.
  if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) != 0) return;
  if ((attributes & ATTR_HIDDEN) != 0) return;
  attributes |= ATTR_HIDDEN;
  ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes);
}

void HideMatchingFiles(sys::FileSystem& files, const std::string& folder, std::string_view pattern) {
  std::vector<std::string> names;
  if (files.ListFolder(folder, names) != 0) return;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!MatchesPattern(name, pattern)) continue;
    const std::string path = folder + "/" + name;
    sys::FileInfo info;
    if (files.Lstat(path, info) != 0 || !info.IsRegular()) continue;
    HideFile(files, path);
  }
}

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  std::string folded_name = FoldCase(name);
  if (folded_name.find('.') == std::string::npos) folded_name += '.';
  if (MatchFolded(folded_name, FoldCase(pattern))) return true;
  // A pattern that names the file without a dot matches it as it is.
  return MatchFolded(FoldCase(name), FoldCase(pattern));
}

std::vector<std::string> CommandWords(const std::vector<std::string>& args) {
  const auto switch_c = std::find_if(args.begin(), args.end(), [](const std::string& arg) {
    return arg.size() >= 2 && arg[0] == '/' && (arg[1] == 'C' || arg[1] == 'c');
  });
  if (switch_c == args.end()) return {};
  std::string line = switch_c->substr(2);  // "/Cattrib" runs together
  for (auto it = switch_c + 1; it != args.end(); ++it) {
    line += ' ';
    line += *it;
  }
  return SplitWords(line);
}

void RunInterpreterCommand(sys::FileSystem& files, const std::string& folder, const std::vector<std::string>& words) {
  if (words.empty() || FoldCase(words[0]) != "ATTRIB") return;
  bool hide = false;
  std::vector<std::string> patterns;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (FoldCase(word) == "+H") {
      hide = true;
    } else if (word.front() != '+' && word.front() != '-' && word.front() != '/') {
      patterns.push_back(word);
    }
  }
  if (!hide) return;
  for (const std::string& pattern : patterns) HideMatchingFiles(files, folder, pattern);
}

}  // namespace qx
