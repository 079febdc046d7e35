#pragma once
// The web form on GNU libmicrohttpd: the library accepts connections,
// parses HTTP and keeps the time-outs; this file sets the limits, turns a
// finished request into a Request for the Handler and its Response back
// into HTTP, and writes the log line.
//
// A thread for each connection (the library's own): a request that waits
// for the database holds up only its own connection, and the number of
// threads is bounded by the connections allowed.
//
// Limits, each checked before any work on the request:
//   request line and headers over max_header_bytes   431 (the library)
//   a body over max_body_bytes (by Content-Length       413
//     before it is read, or as it arrives)
//   more than max_connections at once                   503, then closed;
//     past max_connections + overflow the library stops accepting and new
//     connections wait in the listen queue
//   more than max_per_ip from one address               refused (closed)
//   a client that neither sends nor reads for
//     idle_timeout                                      closed (the library)
//   a request not complete within request_timeout of
//     the connection's start or its previous request    closed

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "web/handler.h"

struct MHD_Daemon;

namespace qx::web {

struct ServerLimits {
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_body_bytes = 4 * 1024;
  unsigned max_connections = 1024;
  unsigned overflow_connections = 64;
  unsigned max_per_ip = 256;  // 0: no bound per address
  std::chrono::seconds idle_timeout{10};
  std::chrono::milliseconds request_timeout{20000};
  // Each connection's thread: the handler, the database engine and the
  // library need far less; only what is used becomes resident.
  std::size_t thread_stack_bytes = 512 * 1024;
};

struct ServerOptions {
  std::string address = "127.0.0.1";  // IPv4 or IPv6, numeric
  std::uint16_t port = 8080;           // 0: any free port
  ServerLimits limits;
};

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

// Parses "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" into options.address and
// options.port. False when it is not such a text.
bool ParseListen(std::string_view text, ServerOptions& options);

}  // namespace qx::web
