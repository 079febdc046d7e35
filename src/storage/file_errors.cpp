#include "storage/file_errors.h"

#include <array>
#include <cerrno>

namespace qx {

namespace {

struct ErrnoMessage {
  int err;
  Error error;
};

// ENOENT is left out: it depends on the step.
constexpr std::array<ErrnoMessage, 22> kErrnoMessages = {{
    {ENOTDIR, Error::kPathNotFound},
    {ELOOP, Error::kPathNotFound},
    {ENAMETOOLONG, Error::kBadFileName},
    {EACCES, Error::kPathFileAccessError},
    {EISDIR, Error::kPathFileAccessError},
    {EPERM, Error::kPathFileAccessError},
    {EROFS, Error::kPermissionDenied},
    {ETXTBSY, Error::kPermissionDenied},
    {EBUSY, Error::kPermissionDenied},
    {EAGAIN, Error::kPermissionDenied},  // a lock held by another process
    {EMFILE, Error::kTooManyFiles},
    {ENFILE, Error::kTooManyFiles},
    {EMLINK, Error::kTooManyFiles},  // no room for another entry in the folder
    {ENOSPC, Error::kDiskFull},
    {EDQUOT, Error::kDiskFull},
    {EFBIG, Error::kDiskFull},
    {ENOMEDIUM, Error::kDiskNotReady},  // no disk in the drive
    {ESTALE, Error::kDiskNotReady},     // a network volume that has gone away
    {EMEDIUMTYPE, Error::kDiskMediaError},
    {EUCLEAN, Error::kDiskMediaError},  // a damaged file system
    {ENXIO, Error::kDeviceUnavailable},
    {ENODEV, Error::kDeviceUnavailable},
}};

static_assert(EWOULDBLOCK == EAGAIN, "EWOULDBLOCK is covered by EAGAIN");

}  // namespace

Error ErrorOfErrno(int err, FileStep step) {
  if (err == ENOENT) {
    return step == FileStep::kOpenForReading ? Error::kFileNotFound : Error::kPathNotFound;
  }
  for (const ErrnoMessage& entry : kErrnoMessages) {
    if (entry.err == err) return entry.error;
  }
  return Error::kDeviceIoError;
}

void FailFileCall(long result, FileStep step, SourcePlace where) {
  FatalError(ErrorOfErrno(static_cast<int>(-result), step), where);
}

}  // namespace qx
