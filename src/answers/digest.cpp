/*
 * Hashes a byte string in one libcrypto call and throws unless a full 32-byte digest came back;
 * the hex form goes through the same check.
 */
#include "answers/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "console/hex.h"

namespace qx::answers {

Sha256Digest Sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return digest;
}

std::string Sha256Hex(std::string_view bytes) { return HexOf(Sha256(bytes)); }

}  // namespace qx::answers
