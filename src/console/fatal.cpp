#include "console/fatal.h"

#include <cstdint>

#include "console/console.h"

namespace qx {
namespace {

constexpr std::string_view kProgramNameField = "QXGEN   ";  // eight characters
constexpr std::string_view kHitAnyKey = "Hit any key to return to system";
constexpr std::string_view kLineEnd = "\r\n";

// The file's own name, without the folders before it, so that the location
// does not depend on where the build was made.
std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// 32-bit FNV-1a, folded to 16 bits.
std::uint16_t HashName(std::string_view name) {
  std::uint32_t hash = 2166136261U;
  for (char c : name) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619U;
  }
  return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFU));
}

void AppendHex4(std::string& out, std::uint32_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kDigits[(value >> shift) & 0xFU]);
  }
}

// Writes to standard output: the console's own output when that is the
// console, otherwise the bytes as they are.
void WriteOut(Console& console, const ReportTarget& target, std::string_view text) {
  if (target.stdout_is_console) {
    console.WriteSystemText(text);
  } else if (target.write_stdout) {
    target.write_stdout(text);
  }
}

bool IsInteractive(const ReportTarget& target) {
  return target.stdout_is_console && target.stdin_is_console;
}

// The last words before the program ends when a user sits at the console:
// a key ends the wait, and no key typed before the message counts.
void WaitForLastKey(Console& console, const ReportTarget& target) {
  console.WriteSystemText(kLineEnd);
  console.WriteSystemText(kHitAnyKey);
  console.Delay(target.pause_ms);
  console.FlushKeys();
  console.ReadKey();
  console.FlushKeys();
  console.WriteSystemText(kLineEnd);
  console.Present();
}

}  // namespace

std::string_view ErrorText(Error error) {
  switch (error) {
    case Error::kBadFileName: return "Bad file name";
    case Error::kDeviceUnavailable: return "Device unavailable";
    case Error::kPathNotFound: return "Path not found";
    case Error::kFileNotFound: return "File not found";
    case Error::kPathFileAccessError: return "Path/File access error";
    case Error::kPermissionDenied: return "Permission denied";
    case Error::kTooManyFiles: return "Too many files";
    case Error::kDiskNotReady: return "Disk not ready";
    case Error::kDiskMediaError: return "Disk-media error";
    case Error::kDeviceIoError: return "Device I/O error";
    case Error::kDiskFull: return "Disk full";
    case Error::kInputPastEndOfFile: return "Input past end of file";
    case Error::kOutOfMemory: return "Out of memory";
    case Error::kIllegalFunctionCall: return "Illegal function call";
    case Error::kOverflow: return "Overflow";
    case Error::kTypeMismatch: return "Type mismatch";
  }
  return "Illegal function call";
}

void FatalError(Error error, SourcePlace where) {
  throw FatalErrorStop{error, LocationOf(where)};
}

std::string LocationOf(const SourcePlace& where) {
  std::string location;
  location.reserve(9);
  AppendHex4(location, HashName(BaseName(where.file_name())));
  location.push_back(':');
  AppendHex4(location, where.line() & 0xFFFFU);
  return location;
}

std::string ReportLine(const FatalErrorStop& stop) {
  std::string line(ErrorText(stop.error));
  line += " in module ";
  line += kProgramNameField;
  line += " at address ";
  line += stop.location;
  return line;
}

int FinishFatalError(Console& console, const FatalErrorStop& stop, const ReportTarget& target) {
  WriteOut(console, target, kLineEnd);
  WriteOut(console, target, ReportLine(stop));
  WriteOut(console, target, kLineEnd);
  if (IsInteractive(target)) {
    WaitForLastKey(console, target);
  } else if (target.stdout_is_console) {
    console.Present();
  }
  return 255;
}

int FinishBreak(Console& console, const ReportTarget& target) {
  if (IsInteractive(target)) {
    WaitForLastKey(console, target);
    return 0;
  }
  WriteOut(console, target, kLineEnd);
  if (target.stdout_is_console) console.Present();
  return 0;
}

}  // namespace qx
