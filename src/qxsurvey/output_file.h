#pragma once
// Where a subcommand writes what it makes: standard output ("-" or no
// name), or a file. A regular file (or a new one) is written beside it under
// a temporary name and renamed over it once complete, so that a failure
// leaves no half file and an earlier one as it was; anything else (a device,
// a pipe) is written directly.

#include <string>
#include <string_view>

namespace qx::cli {

class OutputFile {
 public:
  // Throws CommandError when the file cannot be made.
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Without Close(): the temporary file is removed, OUT left as it was.
  ~OutputFile();

  // Throw CommandError, naming the file, when the bytes cannot be written.
  void Write(std::string_view bytes);
  void Close();

 private:
  [[noreturn]] void Fail(int error) const;

  std::string path_;
  std::string temp_;  // the file being written, renamed to path_ at the end
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace qx::cli
