#pragma once
// SHA-256 through the system's libcrypto.

#include <string>
#include <string_view>

namespace qx::answers {

// The SHA-256 of bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace qx::answers
