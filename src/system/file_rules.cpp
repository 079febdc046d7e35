#include "system/file_rules.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "system/unique_fd.h"

namespace qx::sys {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel counts them
constexpr unsigned kOwnerOnly = 0600;
constexpr unsigned kOwnerAndGroup = 0660;

// The parts of a path between its slashes, empty ones left out.
void PushParts(std::string_view path, std::deque<std::string>& parts) {
  std::vector<std::string> found;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) found.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  parts.insert(parts.begin(), found.begin(), found.end());
}

// The way walked so far: from the root or from the current folder, the ".."
// that climb above the current folder, then folders that are no links.
struct Way {
  bool absolute = false;
  int ups = 0;
  std::vector<std::string> names;

  std::string Text() const {
    std::string text = absolute ? "/" : "";
    for (int i = 0; i < ups; ++i) text += "../";
    for (const std::string& name : names) text += name + "/";
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? "." : text;
  }
  std::string With(const std::string& name) const {
    const std::string text = Text();
    if (text == ".") return name;
    return text.back() == '/' ? text + name : text + "/" + name;
  }
};

std::string Joined(std::string head, const std::deque<std::string>& rest) {
  for (const std::string& part : rest) head += "/" + part;
  return head;
}

// The rule for a shared sticky folder, for links and files alike: what
// another user owns there is used only when the folder's owner owns it. A
// folder that cannot be looked at allows it: the call that uses the name
// fails then.
bool MayUseIn(FileSystem& files, unsigned owner, const std::string& folder) {
  FileInfo info;
  if (files.Stat(folder, info) != 0) return true;
  return !IsSharedSticky(info) || owner == files.UserId() || owner == info.uid;
}

}  // namespace

std::string_view ReasonFor(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone:
      break;
    case Refusal::kPlantedLink:
      return "a symbolic link that another user made in a folder that everybody may write to";
    case Refusal::kOthersFile:
      return "a file that another user owns in a folder that everybody may write to";
    case Refusal::kNotRegular:
      return "not a regular file";
  }
  return "";
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string OwnNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsSharedSticky(const FileInfo& folder) {
  return (folder.mode & S_ISVTX) != 0 && (folder.mode & S_IWOTH) != 0;
}

bool MayFollow(FileSystem& files, const FileInfo& link, const std::string& folder) {
  return MayUseIn(files, link.uid, folder);
}

bool MayWriteInto(FileSystem& files, const FileInfo& file, const std::string& folder) {
  return MayUseIn(files, file.uid, folder);
}

ResolvedPath ResolveLinks(FileSystem& files, const std::string& path) {
  Way way;
  way.absolute = path.starts_with('/');
  std::deque<std::string> todo;
  PushParts(path, todo);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // What is behind is no link, so going back is going up.
      if (!way.names.empty()) {
        way.names.pop_back();
      } else if (!way.absolute) {
        ++way.ups;
      }
      continue;
    }
    const std::string here = way.With(name);
    FileInfo info;
    if (files.Lstat(here, info) != 0 || (!info.IsSymlink() && !info.IsFolder() && !todo.empty())) {
      return ResolvedPath{Joined(here, todo)};
    }
    if (!info.IsSymlink()) {
      way.names.push_back(name);
      continue;
    }
    if (!MayFollow(files, info, way.Text())) return ResolvedPath{here, 0, Refusal::kPlantedLink};
    if (++links > kMaxLinks) return ResolvedPath{here, -ELOOP};
    std::string target;
    if (const int got = files.ReadLink(here, target); got != 0) return ResolvedPath{here, got};
    if (target.starts_with('/')) way = Way{true, 0, {}};
    PushParts(target, todo);
  }
  return ResolvedPath{way.Text()};
}

unsigned PrivateModeIn(FileSystem& files, const std::string& folder) {
  FileInfo info;
  const bool shared = files.Stat(folder, info) == 0 && (info.mode & S_ISGID) != 0;
  return shared ? kOwnerAndGroup : kOwnerOnly;
}

int CreatePrivateFile(FileSystem& files, const std::string& path, int flags) {
  const unsigned mode = PrivateModeIn(files, FolderOf(path));
  const int fd = files.Open(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fd;
  // The mask may have taken bits away; nothing is in the file yet.
  if (const int got = files.Fchmod(fd, mode); got != 0) {
    files.Close(fd);
    files.Unlink(path);
    return got;
  }
  return fd;
}

Refusal CheckFileInPlace(FileSystem& files, const std::string& path, const FileInfo& info) {
  if (info.IsSymlink() && !MayFollow(files, info, FolderOf(path))) return Refusal::kPlantedLink;
  if (!info.IsRegular()) return Refusal::kNotRegular;
  if (!MayWriteInto(files, info, FolderOf(path))) return Refusal::kOthersFile;
  return Refusal::kNone;
}

Readiness PrepareOwnFile(FileSystem& files, const std::string& path, bool create) {
  // Twice at most: once more when another process made the file between
  // the look and the make.
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileInfo info;
    const int found = files.Lstat(path, info);
    if (found == 0) return Readiness{CheckFileInPlace(files, path, info)};
    if (found != -ENOENT || !create) return Readiness{Refusal::kNone, found};
    const int fd = CreatePrivateFile(files, path, O_RDWR);
    if (fd >= 0) {
      // A file no one else has opened yet: closing it drops no lock.
      UniqueFd made(fd, files);
      return Readiness{};
    }
    if (fd != -EEXIST) return Readiness{Refusal::kNone, fd};
  }
  return Readiness{Refusal::kNone, -EEXIST};
}

}  // namespace qx::sys
