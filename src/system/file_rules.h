#pragma once
// Where a program may follow a link, write into a file or make one, by name.
//
// In a sticky folder that everybody may write to (/tmp), anyone can put a
// name there first. The kernel can guard such folders (protected_symlinks,
// protected_regular), but those guards may be switched off, and code that
// follows links itself (a database engine, this program) passes them by. So
// the rules are kept here, as the kernel would keep them:
//   - a link there is followed only when it belongs to this user or to the
//     folder's owner;
//   - a file there that another user owns is not written into, unless the
//     folder's owner owns it.
// A file that holds what others must not read (a database of answers and the
// files beside it) is made here too: for this user alone, or for the group of
// a folder that passes its group on to what is made in it, whatever the
// file-creation mask.

#include <string>
#include <string_view>

#include "system/file_system.h"

namespace qx::sys {

// Why a name is refused.
enum class Refusal {
  kNone,
  kPlantedLink,  // a link that another user made in a shared sticky folder
  kOthersFile,   // a file that another user owns in such a folder
  kNotRegular,   // a link, a named pipe, a device or a folder where a file belongs
};

// The refusal in words, to follow a file's name and a colon.
std::string_view ReasonFor(Refusal refusal);

// The folder of path ("." for a name alone) and the name in it.
std::string FolderOf(const std::string& path);
std::string OwnNameOf(const std::string& path);

// Whether a folder, as stat sees it, is sticky and writable by everybody.
bool IsSharedSticky(const FileInfo& folder);

// Whether this process may follow the link (as lstat sees it) in folder.
bool MayFollow(FileSystem& files, const FileInfo& link, const std::string& folder);

// Whether this process may write into the file (as lstat sees it) in folder.
bool MayWriteInto(FileSystem& files, const FileInfo& file, const std::string& folder);

// A path with every symbolic link on its way followed, as the kernel walks
// it, under the rule for links above. A relative path stays relative unless
// a link leads elsewhere. Where a part of the way is missing (or is no
// folder) the rest is kept as it was written, for the open to fail on.
struct ResolvedPath {
  std::string path;  // the way with no link on it; on a refusal, the link refused
  int error = 0;     // -errno of a failed look (-ELOOP: too many links)
  Refusal refusal = Refusal::kNone;
  bool ok() const { return error == 0 && refusal == Refusal::kNone; }
};
ResolvedPath ResolveLinks(FileSystem& files, const std::string& path);

// The permissions of a private file made in folder: 0600, or 0660 where the
// folder has the set-group-ID bit (its group shares what is made in it).
unsigned PrivateModeIn(FileSystem& files, const std::string& folder);

// Makes a new file at path with PrivateModeIn whatever the file-creation
// mask, never over or through anything that is there: its descriptor (open
// with flags, to which O_CREAT, O_EXCL, O_NOFOLLOW and O_CLOEXEC are added),
// or -errno (-EEXIST: the name is taken).
int CreatePrivateFile(FileSystem& files, const std::string& path, int flags);

// What an existing name (as lstat sees it) would be refused for, as a file
// that this process opens for writing by that name.
Refusal CheckFileInPlace(FileSystem& files, const std::string& path, const FileInfo& info);

// Makes sure that path names a file of this user's that may be opened by
// name for writing: an existing one is checked (never opened: closing a
// descriptor of a file drops every lock the process holds on it), a missing
// one is made private when create is set. -errno on a failure that is not a
// refusal (the open that follows then fails on its own).
struct Readiness {
  Refusal refusal = Refusal::kNone;
  int error = 0;
  bool ok() const { return error == 0 && refusal == Refusal::kNone; }
};
Readiness PrepareOwnFile(FileSystem& files, const std::string& path, bool create);

}  // namespace qx::sys
