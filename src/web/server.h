#pragma once
// The web form on GNU libmicrohttpd: the library accepts connections,
// parses HTTP and keeps the time-outs; this file sets the limits, turns a
// finished request into a Request for the Handler and its Response back
// into HTTP, and writes the log line.
//
// Connections are events, not threads: a few event threads (the library's
// epoll loop, one per thread of its pool) hold every connection, an idle
// one costing a few kilobytes. What the handler answers without the store
// (the first page, the style, a begin without a cookie) is answered on the
// event thread. A request that needs the store is set aside (the library
// suspends its connection) and goes to one of a few store threads, so a
// slow or frozen database holds up only the requests that wait for it,
// never the event threads and the connections they serve.
//
// Limits, each checked before any work on the request:
//   request line and headers over max_header_bytes   431 (the library)
//   a body over max_body_bytes (by Content-Length       413
//     before it is read, or as it arrives)
//   two different Content-Lengths, or one beside        400, then closed
//     Transfer-Encoding
//   more than max_connections at once                   new ones wait in the
//                                                       system's listen queue
//   more than max_per_ip from one address (a trusted    refused (closed)
//     proxy's excepted)
//   headers not complete within header_timeout of the
//     connection's start or its previous request        closed
//   a request not complete within request_timeout of
//     the same                                          closed
//   a client that neither sends nor reads for
//     idle_timeout                                      closed (the library)
//   a request whose store work (the wait for a store
//     thread, then for the database) took store_wait    503 with Retry-After

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "web/forwarded.h"
#include "web/handler.h"
#include "web/tls.h"

struct MHD_Daemon;

namespace qx::web {

struct ServerLimits {
  // Also what the library gives each connection for its request and the
  // response's headers, all of it resident once used.
  std::size_t max_header_bytes = 8 * 1024;
  std::size_t max_body_bytes = 4 * 1024;
  unsigned max_connections = 10000;
  // Unset: 256, or a sixteenth of max_connections when that is less
  // (PerIpBound), so that a handful of addresses cannot fill the server.
  // 0: no bound per address.
  std::optional<unsigned> max_per_ip;
  std::chrono::milliseconds header_timeout{5000};
  std::chrono::milliseconds request_timeout{20000};
  std::chrono::seconds idle_timeout{10};
  // Threads: 0 for the default (event: the processors, at most 8; store:
  // 64). A store thread waits for the reads of a request; an answer's
  // commit it hands over (Databases::WriteLater) and goes on, so the
  // answers committed together are not bounded by these.
  unsigned event_threads = 0;
  unsigned store_threads = 0;
  // How long a request's store work may take, from when it is set aside:
  // the wait for a store thread and every wait for the database after it
  // (a connection, a committer, each statement, connecting again) end by
  // then, and the request is told to come back.
  std::chrono::milliseconds store_wait{10000};
};

// The bound per address that limits give: theirs, or the default above.
unsigned PerIpBound(const ServerLimits& limits);

struct ServerOptions {
  std::string address = "127.0.0.1";  // IPv4 or IPv6, numeric
  std::uint16_t port = 8080;           // 0: any free port
  ServerLimits limits;
  // HTTPS with this certificate; plain HTTP without one. Every response
  // over HTTPS (or from a trusted proxy that says its client used HTTPS)
  // carries Strict-Transport-Security.
  std::shared_ptr<TlsCertificate> tls;
  // The proxies whose X-Forwarded-For and X-Forwarded-Proto are believed
  // (forwarded.h); their connections count against no bound per address.
  TrustedProxies trusted;
};

// The Strict-Transport-Security of every response over HTTPS: a year.
inline constexpr const char* kStrictTransportSecurity = "max-age=31536000";

struct LogEntry {
  std::string time;    // ISO 8601 UTC
  std::string method;
  std::string path;    // tokens masked
  int status = 0;
  double milliseconds = 0;
  std::string cause;   // why it failed, when it did (never an answer)
};

// "2026-12-22T08:15:02Z GET /q/2 303 0.4 ms" (and " - cause" when known).
std::string FormatLogEntry(const LogEntry& entry);

// The address cannot be listened on; error() is the errno (EADDRINUSE: it
// is in use).
class ListenError : public std::runtime_error {
 public:
  ListenError(const std::string& message, int error) : std::runtime_error(message), error_(error) {}
  int error() const { return error_; }

 private:
  int error_;
};

class Server {
 public:
  using Log = std::function<void(const LogEntry&)>;
  // A note from the library itself (a refused connection, a bad request).
  using Note = std::function<void(const std::string&)>;

  Server(const Handler& handler, ServerOptions options, Log log, Note note);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving on the library's own threads. Throws
  // ListenError when the address cannot be had, std::runtime_error when the
  // library will not start.
  void Start();
  std::uint16_t port() const { return port_; }

  // Reads the certificate and key again (TlsCertificate::Reload): the
  // handshakes from now on use the new pair. Throws TlsError, the pair in
  // use staying, or std::logic_error without TLS.
  void ReloadCertificate();

  // Closes the listening socket: no new connections; those open go on.
  void StopAccepting();
  // Waits until no request is in flight, at most bound; false on time-out.
  bool WaitIdle(std::chrono::milliseconds bound);
  // Closes every connection and ends the library's threads.
  void Stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
};

// Raises the limit of open files of the process to the most the system
// allows, or to at_most when that is less, and returns the limit in force
// (0 when it cannot be read).
unsigned long RaiseOpenFileLimit(unsigned long at_most = ULONG_MAX);

// Parses "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" into options.address and
// options.port. False when it is not such a text.
bool ParseListen(std::string_view text, ServerOptions& options);

}  // namespace qx::web
