#pragma once
// The place in the program that made a call, taken as a default argument.
// std::source_location where the library has it; otherwise the compiler's
// __builtin_FILE and __builtin_LINE, which every compiler we build with knows.

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace qx {

#if defined(__cpp_lib_source_location)
using SourcePlace = std::source_location;
#else
class SourcePlace {
 public:
  static constexpr SourcePlace current(const char* file = __builtin_FILE(),
                                       unsigned line = static_cast<unsigned>(__builtin_LINE())) {
    SourcePlace place;
    place.file_ = file;
    place.line_ = line;
    return place;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
};
#endif

}  // namespace qx
