/*
 * Encodes bytes through libcrypto's block encoder, then rewrites the text in place for the
 * URL-safe alphabet.
 */
#include "survey/base64.h"

#include <openssl/evp.h>

#include <limits>
#include <stdexcept>

namespace qx::survey {

std::string Base64(std::span<const unsigned char> bytes, Base64Alphabet alphabet) {
  // The library takes and returns int lengths, so input whose longer text could exceed an int is
  // refused.
  if (bytes.size() > std::numeric_limits<int>::max() / 4 * 3) {
    throw std::length_error("base64: too many bytes");
  }
  // Four digits for every three bytes begun, and the NUL the library adds.
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  // Drops the NUL: 4 bytes get a 9-character buffer and a length of 8.
  text.resize(static_cast<std::size_t>(length));
  if (alphabet == Base64Alphabet::kUrlSafe) {
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
      if (c == '+') c = '-';
      if (c == '/') c = '_';
    }
  }
  return text;
}

bool IsUrlSafeBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace qx::survey
