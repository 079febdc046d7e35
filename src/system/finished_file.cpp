#include "system/finished_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "system/file_rules.h"
#include "system/write_all.h"

namespace qx::sys {

namespace {

constexpr unsigned kPrivateMode = 0600;  // what a file has until it is complete
constexpr unsigned kPermissionBits = 07777;
constexpr unsigned kAnyWriteBit = 0222;
constexpr int kTempAttempts = 100;

// A failed call inside: its -errno result and its stage. The FinishedFile
// turns it into a FileError that names the file.
struct Failure {
  long result;
  FileStage stage;
  Refusal refusal = Refusal::kNone;
};

[[noreturn]] void Fail(long result, FileStage stage) { throw Failure{result, stage}; }
[[noreturn]] void Refuse(Refusal refusal) { throw Failure{-EACCES, FileStage::kOpen, refusal}; }

FileError ErrorOf(const Failure& failure, const std::string& name) {
  const int error = static_cast<int>(-failure.result);
  if (failure.refusal == Refusal::kNone) return FileError(error, failure.stage, name);
  return FileError(error, failure.stage, name, ReasonFor(failure.refusal));
}

// The file a path names once every symbolic link on its way is followed, so
// that a link keeps pointing at the file that is written. A link that
// another user planted in a shared folder is refused.
std::string FollowLinks(FileSystem& files, const std::string& path) {
  ResolvedPath resolved = ResolveLinks(files, path);
  if (resolved.refusal != Refusal::kNone) Refuse(resolved.refusal);
  if (resolved.error != 0) Fail(resolved.error, FileStage::kOpen);
  return std::move(resolved.path);
}

// Flushes fd to the disk; a file system that cannot flush is no failure.
int SyncFile(FileSystem& files, int fd) {
  const int got = files.Fsync(fd);
  return got == -EINVAL || got == -ENOTSUP ? 0 : got;
}

// Writes all of bytes from the start of the file, whatever its offset: 0 or
// -errno.
long WriteAllAtStart(FileSystem& files, int fd, std::string_view bytes) {
  long long offset = 0;
  while (!bytes.empty()) {
    const long written = files.PWrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0) return written;
    if (written == 0) return -ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return 0;
}

// The whole contents of an open file from its start, or the -errno of the
// read that failed.
struct Contents {
  std::string bytes;
  long error = 0;
};

Contents ReadAllFromStart(FileSystem& files, int fd) {
  Contents contents;
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    const auto offset = static_cast<long long>(contents.bytes.size());
    const long got = files.PRead(fd, chunk.data(), chunk.size(), offset);
    if (got <= 0) {
      contents.error = got < 0 ? got : 0;
      return contents;
    }
    contents.bytes.append(chunk, 0, static_cast<std::size_t>(got));
  }
}

bool IsNoSpace(long got) { return got == -ENOSPC || got == -EDQUOT || got == -EFBIG; }

// Writes bytes into a file that cannot be replaced by a new one (a file
// with other names, a folder that takes no new file). Only a regular file
// is written: what the descriptor turns out to be decides, so that nothing
// can be swapped in between a look and the open. The open does not wait (a
// named pipe with no reader would block it, and with O_RDWR would take the
// bytes and drop them). The space is reserved first and the old bytes are
// kept in memory: the new ones go over them from the start, the file is cut
// to their length only then, and a failure on the way writes the old bytes
// back, so that the old file stays whole.
void WriteInPlace(FileSystem& files, const std::string& path, std::string_view bytes, unsigned new_mode) {
  constexpr int kFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool can_restore = true;
  int fd = files.Open(path, O_RDWR | kFlags, new_mode);
  if (fd == -EACCES) {
    // A file that may be written but not read: nothing to restore from.
    can_restore = false;
    fd = files.Open(path, O_WRONLY | kFlags, new_mode);
  }
  // Only what is not a regular file answers so: a pipe with no reader, a
  // socket, a device that is not there.
  if (fd == -ENXIO) fd = -EACCES;
  if (fd < 0) Fail(fd, FileStage::kOpen);
  UniqueFd handle(fd, files);
  FileInfo info;
  if (const int got = files.Fstat(fd, info); got != 0) Fail(got, FileStage::kTransfer);
  // A folder, a named pipe or a device is refused, as it is for reading.
  if (info.IsFolder()) Fail(-EISDIR, FileStage::kOpen);
  if (!info.IsRegular()) Fail(-EACCES, FileStage::kOpen);

  Contents old;
  if (can_restore) {
    old = ReadAllFromStart(files, fd);
    if (old.error != 0) Fail(old.error, FileStage::kTransfer);
  }
  const long long old_size = can_restore ? static_cast<long long>(old.bytes.size()) : info.size;
  const auto new_size = static_cast<long long>(bytes.size());
  // Puts the old contents back after a failure (as far as the system lets
  // it) and ends with the failure.
  auto fail = [&](long failure) {
    if (can_restore && WriteAllAtStart(files, fd, old.bytes) == 0) {
      files.Ftruncate(fd, old_size);
      SyncFile(files, fd);
    }
    Fail(failure, FileStage::kTransfer);
  };

  if (const int got = files.Fallocate(fd, new_size); got != 0) {
    // Reserving may already have made the file longer; nothing else changed.
    if (IsNoSpace(got)) {
      files.Ftruncate(fd, old_size);
      Fail(got, FileStage::kTransfer);
    }
    // A file system that cannot reserve is written all the same.
  }
  if (const long got = WriteAllAtStart(files, fd, bytes); got != 0) fail(got);
  if (const int got = files.Ftruncate(fd, new_size); got != 0) fail(got);
  if (const int got = SyncFile(files, fd); got != 0) fail(got);
  if (const int got = handle.Close(); got != 0) Fail(got, FileStage::kTransfer);
}

// An unnamed new file in folder, for writing and reading back: its
// descriptor or -errno.
int OpenUnnamedFile(FileSystem& files, const std::string& folder, unsigned mode) {
  return files.Open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

// A new file under path, for writing, made only where nothing is there (not
// even a link to nowhere): its descriptor, or -errno (-EEXIST: taken).
int CreateExclusively(FileSystem& files, const std::string& path, unsigned mode) {
  return files.Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// The system has no unnamed files on this file system (the answer of
// OpenUnnamedFile).
bool NoUnnamedFiles(int got) { return got == -EOPNOTSUPP || got == -EISDIR || got == -EINVAL; }

// The system will not name an unnamed file here, no /proc, say (the answer
// of FileSystem::LinkUnnamed).
bool UnnamedNotNameable(int got) { return got == -ENOENT || got == -EPERM; }

// A name nobody can guess for a new file beside target.
std::string RandomTempName(const std::string& target) {
  static std::random_device device;
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuv";
  std::string suffix;
  for (int word = 0; word < 2; ++word) {
    std::uint32_t bits = device();
    for (int k = 0; k < 6; ++k, bits >>= 5) suffix += kDigits[bits & 31u];
  }
  return FolderOf(target) + "/." + OwnNameOf(target) + "." + suffix + ".tmp";
}

bool FolderRefuses(int got) { return got == -EACCES || got == -EPERM || got == -EINVAL || got == -ENAMETOOLONG; }

struct CreatedTemp {
  std::string path;  // empty for an unnamed file
  int fd;
};

// Creates a new file, for no one but this user, in the folder of target:
// an unnamed one where the file system has them (and unnamed is allowed),
// else one under a random name. Nothing when the folder takes no new file
// for a reason that the in-place write may not share.
std::optional<CreatedTemp> CreateTempFile(FileSystem& files, const std::string& target, bool old_exists,
                                          bool allow_unnamed) {
  if (allow_unnamed) {
    const int unnamed = OpenUnnamedFile(files, FolderOf(target), kPrivateMode);
    if (unnamed >= 0) return CreatedTemp{std::string(), unnamed};
    if (!NoUnnamedFiles(unnamed)) {
      if (FolderRefuses(unnamed) && old_exists) return std::nullopt;
      Fail(unnamed, FileStage::kOpen);
    }
  }
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string path = RandomTempName(target);
    const int fd = CreateExclusively(files, path, kPrivateMode);
    if (fd >= 0) return CreatedTemp{std::move(path), fd};
    if (fd == -EEXIST) continue;
    if (FolderRefuses(fd) && old_exists) return std::nullopt;
    Fail(fd, FileStage::kOpen);
  }
  Fail(-EEXIST, FileStage::kOpen);
}

// Attributes that only a privileged process may set; the new file goes on
// without them when this one is not.
bool IsPrivilegedAttribute(const std::string& name) {
  return name.starts_with("trusted.") || name.starts_with("security.");
}

// Copies the extended attributes (the ACL among them) of the file open as
// from to the file open as to; false when one cannot be kept.
bool CopyExtendedAttributes(FileSystem& files, int from, int to) {
  std::vector<std::string> names;
  if (const int got = files.ListXattrs(from, names); got != 0) return got == -ENOTSUP;
  for (const std::string& name : names) {
    std::string value;
    if (const int got = files.GetXattr(from, name, value); got != 0) {
      if (got == -ENODATA) continue;  // gone meanwhile
      return false;
    }
    if (const int got = files.SetXattr(to, name, value); got != 0) {
      if (IsPrivilegedAttribute(name) && (got == -EPERM || got == -ENOTSUP)) continue;
      return false;
    }
  }
  return true;
}

// Gives the new file the old one's owner and group, permissions and
// extended attributes; false when the system will not.
bool TakeOverAttributes(FileSystem& files, int fd, int old_fd, const FileInfo& old) {
  FileInfo now;
  if (files.Fstat(fd, now) != 0) return false;
  // The owner first: a change of owner may clear the set-id bits.
  if ((now.uid != old.uid || now.gid != old.gid) && files.Fchown(fd, old.uid, old.gid) != 0) return false;
  if (files.Fchmod(fd, old.mode & kPermissionBits) != 0) return false;
  return CopyExtendedAttributes(files, old_fd, fd);
}

// Flushes the folder so that the rename is on the disk too; only a help.
void SyncFolder(FileSystem& files, const std::string& folder) {
  const int fd = files.Open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  UniqueFd handle(fd, files);
  files.Fsync(fd);
}

// Gives the unnamed file fd a random name beside target; nothing when the
// system will not name such a file here (no /proc, say).
std::optional<std::string> NameUnnamed(FileSystem& files, int fd, const std::string& target) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string path = RandomTempName(target);
    const int got = files.LinkUnnamed(fd, path);
    if (got == 0) return path;
    if (UnnamedNotNameable(got)) return std::nullopt;
    if (got != -EEXIST) Fail(got, FileStage::kOpen);
  }
  Fail(-EEXIST, FileStage::kOpen);
}

}  // namespace

// ---------------------------------------------------------------------------

void FinishedFile::TempName::Remove() {
  if (!kept_ && !path_.empty()) files_.Unlink(path_);
  path_.clear();
}

FinishedFile::FinishedFile(FileSystem& files, const std::string& path, FileRules rules)
    : files_(files), path_(path), rules_(rules), temp_(files) {
  try {
    Begin();
  } catch (const Failure& failure) {
    throw ErrorOf(failure, path_);
  }
}

FinishedFile::~FinishedFile() = default;

void FinishedFile::Begin() {
  if (rules_.placement == Placement::kNewName) {
    BeginNewName();
    return;
  }
  target_ = FollowLinks(files_, path_);
  FileInfo info;
  const int found = files_.Stat(target_, info);
  if (found != 0 && found != -ENOENT) Fail(found, FileStage::kOpen);
  if (found == 0) {
    old_ = info;
    if (info.IsFolder()) Fail(-EISDIR, FileStage::kOpen);
    // A named pipe, a socket or a device is refused before any work (and
    // once more by the in-place write, which looks at what it opened).
    if (!info.IsRegular()) {
      if (rules_.others_file == OthersFile::kGuarded) Refuse(Refusal::kNotRegular);
      Fail(-EACCES, FileStage::kOpen);
    }
    if (rules_.others_file == OthersFile::kGuarded && info.uid != files_.UserId()) {
      if (!MayWriteInto(files_, info, FolderOf(target_))) Refuse(Refusal::kOthersFile);
      guard_others_ = true;
    }
    // A read-only file is refused even where the system would let its owner
    // replace it.
    if ((info.mode & kAnyWriteBit) == 0) Fail(-EACCES, FileStage::kOpen);
    if (const int got = files_.Access(target_, W_OK); got != 0) Fail(got, FileStage::kOpen);
    // A file with other names is written there, as a new file would split
    // it off from them.
    if (info.links > 1) {
      way_ = Way::kInPlace;
      return;
    }
  }
  BeginReplace(true);
}

// The new file that is to replace the old one (unnamed where allowed and
// the file system has them): made, with its final permissions (and the old
// file's owner, group and extended attributes) before the first byte goes
// in. The in-place write instead when the new file cannot be made or cannot
// be given what the old one has.
void FinishedFile::BeginReplace(bool allow_unnamed) {
  way_ = Way::kInPlace;
  // Another user's file under kGuarded gives the new one nothing of its own.
  const bool take_over = old_ && !guard_others_;
  UniqueFd old_handle;
  if (take_over) {
    const int old_fd = files_.Open(target_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    // A file this user may not read keeps what it has only if written in place.
    if (old_fd == -EACCES) return;
    if (old_fd < 0) Fail(old_fd, FileStage::kOpen);
    old_handle = UniqueFd(old_fd, files_);
  }
  std::optional<CreatedTemp> created = CreateTempFile(files_, target_, old_.has_value(), allow_unnamed);
  if (!created) return;
  temp_.Name(std::move(created->path));
  fd_ = UniqueFd(created->fd, files_);
  if (take_over) {
    if (!TakeOverAttributes(files_, fd_.get(), old_handle.get(), *old_)) {
      fd_.reset();
      temp_.Remove();
      return;
    }
    old_handle.Close();
  } else if (const int got = files_.Fchmod(fd_.get(), rules_.mode & ~files_.CreationMask()); got != 0) {
    Fail(got, FileStage::kOpen);
  }
  way_ = Way::kReplacing;
}

// A new file that takes the free name path at the end: unnamed where the
// file system allows, else made under that name at once.
void FinishedFile::BeginNewName() {
  way_ = Way::kNewName;
  target_ = path_;
  int fd = OpenUnnamedFile(files_, FolderOf(path_), rules_.mode);
  if (NoUnnamedFiles(fd)) {
    fd = CreateExclusively(files_, path_, rules_.mode);
    if (fd >= 0) temp_.Name(path_);
  }
  if (fd < 0) Fail(fd, FileStage::kOpen);
  fd_ = UniqueFd(fd, files_);
}

void FinishedFile::Write(std::string_view bytes) {
  if (way_ == Way::kInPlace) {
    bytes_.append(bytes);
    return;
  }
  if (const int got = WriteAll(files_, fd_.get(), bytes).error; got != 0) {
    throw FileError(-got, FileStage::kTransfer, path_);
  }
}

void FinishedFile::Finish() {
  if (finished_) return;
  try {
    switch (way_) {
      case Way::kInPlace:
        WriteInPlace(files_, target_, bytes_, rules_.mode);
        break;
      case Way::kReplacing:
        FinishReplacing();
        break;
      case Way::kNewName:
        FinishNewName();
        break;
    }
  } catch (const Failure& failure) {
    throw ErrorOf(failure, path_);
  }
  finished_ = true;
}

std::string FinishedFile::ReadBack() {
  Contents contents = ReadAllFromStart(files_, fd_.get());
  if (contents.error != 0) Fail(contents.error, FileStage::kTransfer);
  fd_.reset();
  return std::move(contents.bytes);
}

void FinishedFile::FinishReplacing() {
  if (const int got = SyncFile(files_, fd_.get()); got != 0) Fail(got, FileStage::kTransfer);
  if (temp_.path().empty()) {
    std::optional<std::string> name = NameUnnamed(files_, fd_.get(), target_);
    if (!name) {
      // The system will not name an unnamed file here: once more through a
      // named one (or in place).
      const std::string bytes = ReadBack();
      BeginReplace(false);
      if (way_ == Way::kInPlace) {
        WriteInPlace(files_, target_, bytes, rules_.mode);
        return;
      }
      if (const int got = WriteAll(files_, fd_.get(), bytes).error; got != 0) Fail(got, FileStage::kTransfer);
      if (const int got = SyncFile(files_, fd_.get()); got != 0) Fail(got, FileStage::kTransfer);
    } else {
      temp_.Name(std::move(*name));
    }
  }
  if (const int got = fd_.Close(); got != 0) Fail(got, FileStage::kTransfer);
  if (const int got = files_.Rename(temp_.path(), target_); got != 0) Fail(got, FileStage::kOpen);
  temp_.Keep();
  SyncFolder(files_, FolderOf(target_));
}

void FinishedFile::FinishNewName() {
  if (const int got = SyncFile(files_, fd_.get()); got != 0) Fail(got, FileStage::kTransfer);
  if (temp_.path().empty()) {
    const int linked = files_.LinkUnnamed(fd_.get(), path_);
    if (UnnamedNotNameable(linked)) {
      // An unnamed file that the system will not name (no /proc, say): once
      // more under the name itself.
      const std::string bytes = ReadBack();
      const int fd = CreateExclusively(files_, path_, rules_.mode);
      if (fd < 0) Fail(fd, FileStage::kOpen);
      temp_.Name(path_);
      fd_ = UniqueFd(fd, files_);
      if (const int got = WriteAll(files_, fd, bytes).error; got != 0) Fail(got, FileStage::kTransfer);
      if (const int got = SyncFile(files_, fd); got != 0) Fail(got, FileStage::kTransfer);
    } else if (linked != 0) {
      Fail(linked, FileStage::kOpen);
    } else {
      temp_.Name(path_);  // named now: removed again if the close fails
    }
  }
  if (const int got = fd_.Close(); got != 0) Fail(got, FileStage::kTransfer);
  temp_.Keep();
}

// ---------------------------------------------------------------------------

void WriteFinishedFile(FileSystem& files, const std::string& path, std::string_view bytes, FileRules rules) {
  FinishedFile file(files, path, rules);
  file.Write(bytes);
  file.Finish();
}

namespace {

constexpr std::string_view kStandardOutput = "standard output";

// Whether path names the file that standard output is open on.
bool IsStandardOutput(FileSystem& files, const std::string& path) {
  FileInfo out;
  FileInfo named;
  return files.Fstat(STDOUT_FILENO, out) == 0 && files.Stat(path, named) == 0 && out.device == named.device &&
         out.inode == named.inode;
}

}  // namespace

Output::Output(const std::string& path, FileSystem& files) : files_(files), name_(path) {
  if (path.empty() || path == "-") {
    name_ = kStandardOutput;
    return;
  }
  if (IsStandardOutput(files, path)) return;
  FileRules rules;
  rules.others_file = OthersFile::kGuarded;
  file_.emplace(files, path, rules);
}

void Output::Write(std::string_view bytes) {
  if (file_) {
    file_->Write(bytes);
    return;
  }
  if (const int got = WriteAll(files_, STDOUT_FILENO, bytes).error; got != 0) {
    throw FileError(-got, FileStage::kTransfer, name_);
  }
}

void Output::Close() {
  if (file_) file_->Finish();
}

}  // namespace qx::sys
