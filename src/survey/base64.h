#pragma once
// Base64 (RFC 4648) through the system's libcrypto: the report page's style
// hash and the web form's tokens.

#include <cstdint>
#include <span>
#include <string>

namespace qx::survey {

enum class Base64Alphabet : std::uint8_t {
  kStandard,  // A-Z a-z 0-9 + /, padded with '=' to a multiple of four
  kUrlSafe,   // A-Z a-z 0-9 - _ (safe in a URL and a file name), unpadded
};

std::string Base64(std::span<const unsigned char> bytes, Base64Alphabet alphabet);

// Whether c is one of the 64 digits of the URL-safe alphabet.
bool IsUrlSafeBase64Digit(char c);

}  // namespace qx::survey
