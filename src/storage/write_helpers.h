#pragma once

#include <string>
#include <string_view>

#include "storage/file_system.h"

// The steps that every writer of a new file shares: writing all of the
// bytes, flushing them, and the unnamed file that gets its name only once it
// is complete. What is done when a step fails is each writer's own rule.
namespace qx {

// Writes all of bytes, however the system splits the writes: 0 or -errno.
long WriteAll(FileSystem& files, int fd, std::string_view bytes);

// Flushes fd to the disk; a file system that cannot flush is no failure.
int SyncFile(FileSystem& files, int fd);

// An unnamed new file in folder, for writing: its descriptor or -errno.
int OpenUnnamedFile(FileSystem& files, const std::string& folder, unsigned mode);

// A new file under path, for writing, made only where nothing is there (not
// even a link to nowhere): its descriptor, or -errno (-EEXIST: taken).
int CreateExclusively(FileSystem& files, const std::string& path, unsigned mode);

// The system has no unnamed files on this file system (the answer of
// OpenUnnamedFile).
bool NoUnnamedFiles(int got);

// The system will not name an unnamed file here, no /proc, say (the answer
// of FileSystem::LinkUnnamed).
bool UnnamedNotNameable(int got);

}  // namespace qx
