#pragma once
// The one writer of finished files: a file that is either whole, with every
// byte given to it, or as it was before. Save, the rescue file and the
// outputs of qxsurvey (export -o, report --html) are all written by it.
//
// The bytes go to a new file beside the old one: without a name until it
// is complete where the file system allows (O_TMPFILE), else under a random
// name; for no one but this user until it has the old file's permissions,
// owner, group and extended attributes (the ACL among them), all given
// before the first byte goes in. Only once it is complete does it replace
// the old one. What cannot be replaced so (a file with other names, one
// whose attributes cannot be given to a new file) is written in place over
// reserved space, with its old bytes put back on a failure. Symbolic links
// are followed to the file they name, except one that another user planted
// in a sticky folder that everybody may write to (system/file_rules.h); a
// read-only file is refused, and so is anything but a regular file.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "system/file_system.h"
#include "system/unique_fd.h"

namespace qx::sys {

// The part of the work that failed.
enum class FileStage {
  kOpen,      // looking at, making, naming or replacing the file
  kTransfer,  // reading, writing, flushing or closing it
};

// A finished file that could not be written. code() holds the errno value;
// what() reads "cannot write NAME: " and the reason: the system's, or the
// rule's that refused the file.
class FileError : public std::system_error {
 public:
  FileError(int error, FileStage stage, const std::string& name)
      : std::system_error(error, std::generic_category(), "cannot write " + name), stage_(stage) {}
  FileError(int error, FileStage stage, const std::string& name, std::string_view reason)
      : std::system_error(error, std::generic_category(), "cannot write " + name),
        stage_(stage),
        what_("cannot write " + name + ": " + std::string(reason)) {}
  FileStage stage() const { return stage_; }
  const char* what() const noexcept override {
    return what_.empty() ? std::system_error::what() : what_.c_str();
  }

 private:
  FileStage stage_;
  std::string what_;
};

// How the file takes its place.
enum class Placement {
  // Over the file of that name, if any (which may be a link to it).
  kReplace,
  // Only where the name is free, never over or through anything that is
  // there: a name that is taken fails with EEXIST. The file is made with
  // the mode asked for.
  kNewName,
};

// What a file that another user owns gets (kReplace only).
enum class OthersFile {
  // Its place is taken by a new file with its permissions, owner and group
  // where the system allows (a save).
  kTakenOver,
  // Refused in a sticky folder that everybody may write to, unless the
  // folder's owner owns it; elsewhere its place is taken by a file of this
  // user's own, made with the mode asked for (a program's product).
  kGuarded,
};

struct FileRules {
  Placement placement = Placement::kReplace;
  OthersFile others_file = OthersFile::kTakenOver;
  // The mode of a new file, less the file-creation mask.
  unsigned mode = 0666;
};

class FinishedFile {
 public:
  // Begins the file at path. Throws FileError, which names path.
  FinishedFile(FileSystem& files, const std::string& path, FileRules rules = {});
  FinishedFile(const FinishedFile&) = delete;
  FinishedFile& operator=(const FinishedFile&) = delete;
  // Unless finished: nothing of the new file stays, the old one as it was.
  ~FinishedFile();

  // Adds bytes to the file. Throws FileError.
  void Write(std::string_view bytes);
  // Makes the file what was written, in its place. Throws FileError.
  void Finish();

 private:
  enum class Way {
    kReplacing,  // into a new file that replaces the old one at the end
    kInPlace,    // kept in memory, then written over the old file
    kNewName,    // into a new file that takes the free name at the end
  };

  // The new file's name while it has one, removed with the file unless
  // the file has taken its place.
  class TempName {
   public:
    explicit TempName(FileSystem& files) : files_(files) {}
    ~TempName() { Remove(); }
    TempName(const TempName&) = delete;
    TempName& operator=(const TempName&) = delete;
    const std::string& path() const { return path_; }
    void Name(std::string path) { path_ = std::move(path); }
    void Keep() { kept_ = true; }
    // Removes the file of that name now, unless it was kept.
    void Remove();

   private:
    FileSystem& files_;
    std::string path_;
    bool kept_ = false;
  };

  void Begin();
  void BeginReplace(bool allow_unnamed);
  void BeginNewName();
  void FinishReplacing();
  void FinishNewName();
  // What the new file holds so far.
  std::string ReadBack();

  FileSystem& files_;
  std::string path_;    // as given: named in the errors
  std::string target_;  // the file written: path_ with its links followed
  FileRules rules_;
  Way way_ = Way::kReplacing;
  std::optional<FileInfo> old_;
  TempName temp_;
  UniqueFd fd_;        // closed before the name is removed
  std::string bytes_;  // what goes in place
  bool finished_ = false;
  bool guard_others_ = false;  // another user's file under OthersFile::kGuarded
};

// Writes bytes as the whole of the file at path, as above.
void WriteFinishedFile(FileSystem& files, const std::string& path, std::string_view bytes, FileRules rules = {});

// Where a program's product goes: standard output (for "-" or no name, and
// for a name of the file that standard output is already open on, as
// /dev/stdout is), or a finished file under OthersFile::kGuarded: only a
// regular file, never one that another user planted. Errors name the file
// or "standard output".
class Output {
 public:
  explicit Output(const std::string& path, FileSystem& files = SystemFileSystem());
  // Throw FileError.
  void Write(std::string_view bytes);
  void Close();

 private:
  FileSystem& files_;
  std::string name_;
  std::optional<FinishedFile> file_;
};

}  // namespace qx::sys
