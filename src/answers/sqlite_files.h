#pragma once
// How the SQLite engine reaches its files: through a VFS of this program's
// own, laid over the system's ("unix"), so that the rules of
// system/file_rules.h hold for the database and for every file SQLite keeps
// beside it (-journal, -wal, -shm), each at the moment SQLite opens it:
//   - the database's name is resolved here, with a link that another user
//     planted in a sticky folder everybody may write to refused (SQLite
//     follows links itself, so the kernel's guard never sees them);
//   - a file that is there already must be a regular file, and in such a
//     folder not another user's (unless the folder owner's);
//   - a file that is not there is made by this program first: private
//     (0600, or 0660 in a set-group-ID folder) whatever the umask, and from
//     then on this user's, which no one else can swap in a sticky folder.
//     SQLite then gives each side file the database's own permissions.

#include <string>

namespace qx::answers {

// The VFS's name for sqlite3_open_v2 (registered on the first call).
const char* GuardedVfsName();

// Why the VFS refused a file on this thread since the last call ("FILE:
// reason"), or "" when it refused none. Clears it.
std::string TakeFileRefusal();

}  // namespace qx::answers
