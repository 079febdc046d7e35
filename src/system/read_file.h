#pragma once
// A small file read whole: a questionnaire file, a certificate, a key.

#include <cstddef>
#include <string>

namespace qx::sys {

// Reads the file at path into bytes (replacing what they held): 0, or the
// errno of the failure; EFBIG when the file holds more than max_bytes.
int ReadSmallFile(const std::string& path, std::size_t max_bytes, std::string& bytes);

}  // namespace qx::sys
