// The guarded VFS: every call goes to the system's own VFS; xFullPathname,
// xOpen and the first xShmMap of a database look at the file first
// (sqlite_files.h). A file of this VFS is the system's file with a small
// head of ours in front, in the one allocation that SQLite makes of
// szOsFile bytes.

#include "answers/sqlite_files.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "system/file_rules.h"

namespace qx::answers {

namespace {

constexpr const char* kVfsName = "qxsurvey-guarded";

thread_local std::string t_refusal;

sqlite3_vfs* g_system = nullptr;  // the VFS below, set once

struct alignas(8) GuardedFile {
  sqlite3_file base;  // its methods: kMethods, once the system's file is open
  sqlite3_file* real;       // the system's file, right behind this head
  const char* name;         // valid until xClose (SQLite keeps it)
  bool main_db;
  bool shm_ready;
};
static_assert(sizeof(GuardedFile) % 8 == 0);

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<GuardedFile*>(file)->real; }

// Notes why path is refused and answers SQLite as a file it cannot open.
int Refused(const std::string& path, sys::Refusal refusal) {
  t_refusal = path + ": " + std::string(sys::ReasonFor(refusal));
  return SQLITE_CANTOPEN;
}

// Looks at (or makes) the file before SQLite opens it by name.
int Prepare(const std::string& path, bool create) {
  const sys::Readiness ready = sys::PrepareOwnFile(sys::SystemFileSystem(), path, create);
  // A failure that is no refusal is left to SQLite's own open, which says
  // what it is.
  return ready.refusal == sys::Refusal::kNone ? SQLITE_OK : Refused(path, ready.refusal);
}

// --- The file's methods: the system's, the first map of -shm looked at first.

int Close(sqlite3_file* file) { return Real(file)->pMethods->xClose(Real(file)); }
int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return Real(file)->pMethods->xRead(Real(file), out, amount, offset);
}
int Write(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
  return Real(file)->pMethods->xWrite(Real(file), bytes, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) { return Real(file)->pMethods->xTruncate(Real(file), size); }
int Sync(sqlite3_file* file, int flags) { return Real(file)->pMethods->xSync(Real(file), flags); }
int FileSize(sqlite3_file* file, sqlite3_int64* size) { return Real(file)->pMethods->xFileSize(Real(file), size); }
int Lock(sqlite3_file* file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }
int Unlock(sqlite3_file* file, int level) { return Real(file)->pMethods->xUnlock(Real(file), level); }
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int op, void* argument) {
  return Real(file)->pMethods->xFileControl(Real(file), op, argument);
}
int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file* file) { return Real(file)->pMethods->xDeviceCharacteristics(Real(file)); }
int ShmMap(sqlite3_file* file, int page, int page_size, int extend, void volatile** out) {
  auto* guarded = reinterpret_cast<GuardedFile*>(file);
  if (!guarded->shm_ready && guarded->main_db) {
    if (const int got = Prepare(std::string(guarded->name) + "-shm", true); got != SQLITE_OK) return got;
    guarded->shm_ready = true;
  }
  return Real(file)->pMethods->xShmMap(Real(file), page, page_size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { Real(file)->pMethods->xShmBarrier(Real(file)); }
int ShmUnmap(sqlite3_file* file, int delete_flag) { return Real(file)->pMethods->xShmUnmap(Real(file), delete_flag); }
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return Real(file)->pMethods->xFetch(Real(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* at) {
  return Real(file)->pMethods->xUnfetch(Real(file), offset, at);
}

// One table per version, so that SQLite calls nothing the system's file
// lacks.
constexpr sqlite3_io_methods MethodsOfVersion(int version) {
  return sqlite3_io_methods{version, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock,
                            CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics,
                            ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch, Unfetch};
}
constexpr sqlite3_io_methods kMethods[] = {MethodsOfVersion(1), MethodsOfVersion(2), MethodsOfVersion(3)};

// --- The VFS's calls.

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* guarded = reinterpret_cast<GuardedFile*>(file);
  guarded->base.pMethods = nullptr;
  guarded->real = reinterpret_cast<sqlite3_file*>(guarded + 1);
  guarded->name = name;
  guarded->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  guarded->shm_ready = false;
  constexpr int kNamedFiles = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL;
  if (name != nullptr && (flags & kNamedFiles) != 0) {
    if (const int got = Prepare(name, (flags & SQLITE_OPEN_CREATE) != 0); got != SQLITE_OK) return got;
  }
  const int got = g_system->xOpen(g_system, name, guarded->real, flags, out_flags);
  // SQLite closes what has methods, even after a failed open.
  if (const sqlite3_io_methods* methods = guarded->real->pMethods) {
    guarded->base.pMethods = &kMethods[std::clamp(methods->iVersion, 1, 3) - 1];
  }
  return got;
}

int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  sys::FileSystem& files = sys::SystemFileSystem();
  std::string path = name;
  if (!path.starts_with('/')) {
    std::string here;
    if (files.GetCurrentFolder(here) != 0) return SQLITE_CANTOPEN;
    path = here + "/" + path;
  }
  const sys::ResolvedPath resolved = sys::ResolveLinks(files, path);
  if (resolved.refusal != sys::Refusal::kNone) return Refused(resolved.path, resolved.refusal);
  if (resolved.error != 0 || resolved.path.size() >= static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, resolved.path.c_str(), resolved.path.size() + 1);
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int sync_folder) { return g_system->xDelete(g_system, name, sync_folder); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_system->xAccess(g_system, name, flags, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_system->xDlOpen(g_system, name); }
void DlError(sqlite3_vfs*, int size, char* out) { g_system->xDlError(g_system, size, out); }
void (*DlSym(sqlite3_vfs*, void* library, const char* symbol))(void) {
  return g_system->xDlSym(g_system, library, symbol);
}
void DlClose(sqlite3_vfs*, void* library) { g_system->xDlClose(g_system, library); }
int Randomness(sqlite3_vfs*, int size, char* out) { return g_system->xRandomness(g_system, size, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return g_system->xSleep(g_system, microseconds); }
int CurrentTime(sqlite3_vfs*, double* out) { return g_system->xCurrentTime(g_system, out); }
int GetLastError(sqlite3_vfs*, int size, char* out) { return g_system->xGetLastError(g_system, size, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_system->xCurrentTimeInt64(g_system, out); }

sqlite3_vfs g_guarded{};

void Register() {
  g_system = sqlite3_vfs_find(nullptr);
  if (g_system == nullptr || g_system->iVersion < 2) throw std::runtime_error("SQLite has no usable VFS");
  g_guarded.iVersion = 2;
  g_guarded.szOsFile = static_cast<int>(sizeof(GuardedFile)) + g_system->szOsFile;
  g_guarded.mxPathname = g_system->mxPathname;
  g_guarded.zName = kVfsName;
  g_guarded.xOpen = Open;
  g_guarded.xDelete = Delete;
  g_guarded.xAccess = Access;
  g_guarded.xFullPathname = FullPathname;
  g_guarded.xDlOpen = DlOpen;
  g_guarded.xDlError = DlError;
  g_guarded.xDlSym = DlSym;
  g_guarded.xDlClose = DlClose;
  g_guarded.xRandomness = Randomness;
  g_guarded.xSleep = Sleep;
  g_guarded.xCurrentTime = CurrentTime;
  g_guarded.xGetLastError = GetLastError;
  g_guarded.xCurrentTimeInt64 = CurrentTimeInt64;
  if (sqlite3_vfs_register(&g_guarded, 0) != SQLITE_OK) throw std::runtime_error("cannot register a VFS");
}

}  // namespace

const char* GuardedVfsName() {
  static std::once_flag once;
  std::call_once(once, Register);
  return kVfsName;
}

std::string TakeFileRefusal() { return std::exchange(t_refusal, std::string()); }

}  // namespace qx::answers
