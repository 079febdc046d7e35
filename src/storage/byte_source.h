#pragma once
// Bytes of a file read in order, as the save-file reader takes them.

#include <cstddef>
#include <string>
#include <string_view>

namespace qx {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next byte (0..255), or -1 at the physical end of the file. A failure
  // of the medium ends the program through FatalError.
  virtual int Next() = 0;
};

// A source over bytes held in memory (tests, fuzzing).
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  int Next() override {
    if (pos_ >= bytes_.size()) return -1;
    return static_cast<unsigned char>(bytes_[pos_++]);
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

}  // namespace qx
