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

  // Each part cleans up after itself, so that a constructor that throws
  // once the file is made still closes it and removes it.
  struct TempName {
    std::string path;  // empty once renamed (or never made)
    TempName() = default;
    TempName(const TempName&) = delete;
    TempName& operator=(const TempName&) = delete;
    ~TempName();
  };
  struct Descriptor {
    int fd = -1;
    bool owned = false;  // closed here (not standard output)
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
  };

  std::string path_;
  TempName temp_;  // the file being written, renamed to path_ at the end
  Descriptor fd_;  // destroyed first: closed before the name is removed
};

}  // namespace qx::cli
