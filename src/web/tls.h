#pragma once
// The certificate and key that serve speaks TLS with, through the HTTP
// library's own GnuTLS support. The library asks for the pair at each
// handshake (its certificate callback), so a pair read again replaces the
// one in use for every handshake after it, without a restart and without
// touching the connections open.

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::web {

// A certificate or key that cannot be used: the message names the file and
// says why.
class TlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The protocol versions and ciphers: the library's defaults, TLS 1.2 and
// 1.3 only.
inline constexpr const char* kTlsPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

class TlsCertificate {
 public:
  // Reads the certificate chain (PEM) and its private key (PEM, not
  // encrypted). Throws TlsError when a file is missing or unreadable, is
  // not what it should be, or the key is not the certificate's.
  TlsCertificate(std::string certificate_file, std::string key_file);
  ~TlsCertificate();
  TlsCertificate(const TlsCertificate&) = delete;
  TlsCertificate& operator=(const TlsCertificate&) = delete;

  // Reads both files again. On success the new pair serves every handshake
  // from now on; on failure the pair in use stays and TlsError says why.
  void Reload();

  // The SHA-256 of the certificate in use (DER), in hexadecimal.
  std::string Fingerprint() const;

  const std::string& certificate_file() const { return certificate_file_; }

  // For the HTTP library: the certificate callback
  // (gnutls_certificate_retrieve_function2), and the connection's TLS
  // session (gnutls_session_t) given this certificate, which the callback
  // then finds in it.
  static void* Callback();
  void Attach(void* session);

  struct Pair;

 private:
  friend struct TlsCallbacks;

  std::string certificate_file_;
  std::string key_file_;
  mutable std::mutex mutex_;
  std::unique_ptr<Pair> current_;
  // Pairs replaced, kept a while for handshakes that began with them (the
  // library holds no reference of its own), then let go at a later reload.
  struct Retired {
    std::unique_ptr<Pair> pair;
    std::chrono::steady_clock::time_point since;
  };
  std::vector<Retired> retired_;
};

}  // namespace qx::web
