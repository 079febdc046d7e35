#pragma once
// SHA-256 through the system's libcrypto.

#include <array>
#include <string>
#include <string_view>

namespace qx::answers {

using Sha256Digest = std::array<unsigned char, 32>;

// The SHA-256 of bytes.
Sha256Digest Sha256(std::string_view bytes);

// The SHA-256 of bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace qx::answers
