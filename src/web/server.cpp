#include "web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "system/unique_fd.h"

namespace qx::web {

using Clock = std::chrono::steady_clock;

std::string FormatLogEntry(const LogEntry& entry) {
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1f", entry.milliseconds);
  std::string line = entry.time + " " + (entry.method.empty() ? "-" : entry.method) + " " +
                     (entry.path.empty() ? "-" : entry.path) + " " +
                     (entry.status == 0 ? std::string("-") : std::to_string(entry.status)) + " " +
                     duration + " ms";
  if (!entry.cause.empty()) line += " - " + entry.cause;
  return line;
}

namespace {

// One connection, as the watchdog sees it.
struct Connection {
  int fd = -1;
  Clock::time_point since;  // its start, or the end of its last request
  bool busy = false;        // a whole request is in and being answered
};

// One request, from its request line to its end.
struct RequestState {
  Clock::time_point start = Clock::now();
  std::string wall_time = answers::NowUtc();
  std::string path;
  std::string method;
  std::string body;
  bool seen = false;
  bool too_large = false;
  int status = 0;
  std::string cause;
};

}  // namespace

struct Server::State {
  const Handler& handler;
  ServerOptions options;
  Log log;
  Note note;

  std::atomic<unsigned> connections{0};
  std::mutex mutex;  // guards open, in_flight and stopping
  std::condition_variable changed;
  std::unordered_set<Connection*> open;
  unsigned in_flight = 0;
  bool stopping = false;
  std::thread watchdog;

  State(const Handler& h, ServerOptions o, Log l, Note n)
      : handler(h), options(std::move(o)), log(std::move(l)), note(std::move(n)) {}

  void Watch() {
    std::unique_lock<std::mutex> lock(mutex);
    const auto period = std::max(options.limits.request_timeout / 4, std::chrono::milliseconds(50));
    while (!stopping) {
      changed.wait_for(lock, period);
      const auto now = Clock::now();
      for (Connection* connection : open) {
        if (!connection->busy && connection->fd >= 0 &&
            now - connection->since > options.limits.request_timeout) {
          // The library owns the socket and closes it; shutting it down
          // makes its next read fail. The entry leaves `open` (under this
          // lock) before the library closes the descriptor.
          ::shutdown(connection->fd, SHUT_RDWR);
          connection->fd = -1;
        }
      }
    }
  }
};

namespace {

using State = Server::State;

MHD_Result Queue(MHD_Connection* connection, RequestState& request, const Response& response,
                 bool close) {
  MHD_Response* reply = MHD_create_response_from_buffer(
      response.body.size(), const_cast<char*>(response.body.data()), MHD_RESPMEM_MUST_COPY);
  if (reply == nullptr) return MHD_NO;
  for (const auto& [name, value] : response.headers) {
    MHD_add_response_header(reply, name.c_str(), value.c_str());
  }
  if (close) MHD_add_response_header(reply, MHD_HTTP_HEADER_CONNECTION, "close");
  request.status = response.status;
  request.cause = response.cause;
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
  MHD_destroy_response(reply);
  return queued;
}

Connection* ConnectionOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info == nullptr ? nullptr : static_cast<Connection*>(info->socket_context);
}

MHD_Result CollectCookie(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto& cookies = *static_cast<std::map<std::string, std::string, std::less<>>*>(cls);
  if (key != nullptr && value != nullptr) cookies.emplace(key, value);
  return MHD_YES;
}

std::optional<std::size_t> ContentLength(MHD_Connection* connection) {
  const char* text =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (text == nullptr) return std::nullopt;
  std::size_t length = 0;
  const std::string_view view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), length);
  if (error != std::errc() || end != view.data() + view.size()) return SIZE_MAX;
  return length;
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* /*url*/,
                     const char* method, const char* /*version*/, const char* upload_data,
                     std::size_t* upload_data_size, void** con_cls) {
  State& state = *static_cast<State*>(cls);
  auto* request = static_cast<RequestState*>(*con_cls);
  if (request == nullptr) return MHD_NO;  // the log callback always makes one
  const ServerLimits& limits = state.options.limits;

  if (!request->seen) {
    request->seen = true;
    request->method = method;
    if (state.connections.load() > limits.max_connections) {
      Response busy = StatusPage(503, "Busy", "The server is busy. Please try again in a moment.");
      busy.headers.emplace_back("Retry-After", "5");
      return Queue(connection, *request, busy, true);
    }
    const std::optional<std::size_t> length = ContentLength(connection);
    if (length && *length > limits.max_body_bytes) {
      return Queue(connection, *request,
                   StatusPage(413, "Too large", "The form sent is larger than this server takes."),
                   true);
    }
    return MHD_YES;
  }
  if (*upload_data_size != 0) {
    if (request->body.size() + *upload_data_size > limits.max_body_bytes) {
      request->too_large = true;
    } else {
      request->body.append(upload_data, *upload_data_size);
    }
    *upload_data_size = 0;
    return MHD_YES;
  }
  if (request->too_large) {
    return Queue(connection, *request,
                 StatusPage(413, "Too large", "The form sent is larger than this server takes."),
                 true);
  }

  if (Connection* open = ConnectionOf(connection)) {
    std::lock_guard<std::mutex> lock(state.mutex);
    open->busy = true;
  }
  Request parsed;
  parsed.method = request->method;
  parsed.path = request->path;
  MHD_get_connection_values(connection, MHD_COOKIE_KIND, CollectCookie, &parsed.cookies);
  if (const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                     MHD_HTTP_HEADER_CONTENT_TYPE)) {
    parsed.content_type = type;
  }
  parsed.body = std::move(request->body);
  const Response response = state.handler.Handle(parsed);
  return Queue(connection, *request, response, false);
}

void* OnRequestLine(void* cls, const char* uri, MHD_Connection* /*connection*/) {
  State& state = *static_cast<State*>(cls);
  auto* request = new RequestState;
  std::string_view path(uri == nullptr ? "" : uri);
  path = path.substr(0, path.find('?'));
  request->path = std::string(path);
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.in_flight;
  return request;
}

const char* EndOf(MHD_RequestTerminationCode code) {
  switch (code) {
    case MHD_REQUEST_TERMINATED_COMPLETED_OK: return "";
    case MHD_REQUEST_TERMINATED_WITH_ERROR: return "ended by an error";
    case MHD_REQUEST_TERMINATED_TIMEOUT_REACHED: return "timed out";
    case MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN: return "server stopped";
    case MHD_REQUEST_TERMINATED_READ_ERROR: return "cut while being read";
    case MHD_REQUEST_TERMINATED_CLIENT_ABORT: return "client went away";
  }
  return "ended";
}

void OnRequestDone(void* cls, MHD_Connection* connection, void** con_cls,
                   MHD_RequestTerminationCode code) {
  State& state = *static_cast<State*>(cls);
  std::unique_ptr<RequestState> request(static_cast<RequestState*>(*con_cls));
  *con_cls = nullptr;
  if (!request) return;
  LogEntry entry;
  entry.time = request->wall_time;
  entry.method = request->method;
  entry.path = PathForLog(request->path);
  entry.status = request->status;
  entry.milliseconds =
      std::chrono::duration<double, std::milli>(Clock::now() - request->start).count();
  entry.cause = request->cause;
  if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK) {
    entry.cause += (entry.cause.empty() ? "" : "; ") + std::string(EndOf(code));
  }
  if (state.log) state.log(entry);
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (Connection* open = ConnectionOf(connection)) {
      open->busy = false;
      open->since = Clock::now();
    }
    --state.in_flight;
  }
  state.changed.notify_all();
}

void OnConnection(void* cls, MHD_Connection* connection, void** socket_context,
                  MHD_ConnectionNotificationCode code) {
  State& state = *static_cast<State*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* open = new Connection;
    open->since = Clock::now();
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      open->fd = info->connect_fd;
    }
    *socket_context = open;
    state.connections.fetch_add(1);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.open.insert(open);
    return;
  }
  auto* open = static_cast<Connection*>(*socket_context);
  *socket_context = nullptr;
  if (open == nullptr) return;
  state.connections.fetch_sub(1);
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.open.erase(open);
  }
  delete open;
}

void OnLibraryNote(void* cls, const char* format, va_list arguments) {
  State& state = *static_cast<State*>(cls);
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string note(text);
  while (!note.empty() && (note.back() == '\n' || note.back() == '\r')) note.pop_back();
  if (state.note) state.note(note);
}

// Connections the system may hold for the server before it accepts them.
constexpr int kListenBacklog = 1024;

// The listening socket, bound here rather than by the library so that a
// failure keeps its cause (the library only logs it). As the library would
// make it: the address reusable at once after an earlier run, IPv6 only on
// an IPv6 address.
sys::UniqueFd Listen(const ServerOptions& options) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, options.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(options.port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, options.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(options.port);
    length = sizeof *v6;
  } else {
    throw std::runtime_error("not an IP address: " + options.address);
  }
  sys::UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) throw ListenError(std::string("socket: ") + std::strerror(errno), errno);
  const int on = 1;
  bool ready = ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
  if (ready && address.ss_family == AF_INET6) {
    ready = ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0;
  }
  ready = ready && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
          ::listen(fd.get(), kListenBacklog) == 0;
  if (!ready) {
    const int error = errno;
    throw ListenError("cannot listen on " + options.address + " port " + std::to_string(options.port) + ": " +
                          std::strerror(error),
                      error);
  }
  return fd;
}

}  // namespace

Server::Server(const Handler& handler, ServerOptions options, Log log, Note note)
    : state_(std::make_unique<State>(handler, std::move(options), std::move(log), std::move(note))) {}

Server::~Server() { Stop(); }

void Server::Start() {
  const ServerOptions& options = state_->options;
  const ServerLimits& limits = options.limits;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
                   MHD_USE_POLL | MHD_USE_ITC | MHD_USE_ERROR_LOG;
  sys::UniqueFd listener = Listen(options);
  if (options.address.find(':') != std::string::npos) flags |= MHD_USE_IPv6;

  // The library takes the socket over and closes it when it stops.
  daemon_ = MHD_start_daemon(
      flags, options.port, nullptr, nullptr, &OnRequest, state_.get(),
      MHD_OPTION_EXTERNAL_LOGGER, &OnLibraryNote, state_.get(),
      MHD_OPTION_LISTEN_SOCKET, listener.get(),
      MHD_OPTION_THREAD_STACK_SIZE, limits.thread_stack_bytes,
      MHD_OPTION_CONNECTION_LIMIT, limits.max_connections + limits.overflow_connections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.max_per_ip,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.idle_timeout.count()),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.max_header_bytes,
      MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_URI_LOG_CALLBACK, &OnRequestLine, state_.get(),
      MHD_OPTION_NOTIFY_COMPLETED, &OnRequestDone, state_.get(),
      MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, state_.get(),
      MHD_OPTION_END);
  if (daemon_ == nullptr) {
    // The library may have closed it; nothing else runs yet that could
    // have been given the number since.
    if (::fcntl(listener.get(), F_GETFD) == -1) listener.release();
    throw std::runtime_error("the HTTP library would not start on " + options.address + " port " +
                             std::to_string(options.port));
  }
  listener.release();  // the library's from now on
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : options.port;
  state_->watchdog = std::thread([state = state_.get()] { state->Watch(); });
}

void Server::StopAccepting() {
  if (daemon_ == nullptr) return;
  const MHD_socket listener = MHD_quiesce_daemon(daemon_);
  if (listener != MHD_INVALID_SOCKET) {
    // The library's listening thread may still be polling the socket, which
    // keeps it open past close(); shutting it down first stops it listening.
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
  }
}

bool Server::WaitIdle(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, bound, [&] { return state_->in_flight == 0; });
}

void Server::Stop() {
  if (daemon_ != nullptr) {
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
  if (state_->watchdog.joinable()) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stopping = true;
    }
    state_->changed.notify_all();
    state_->watchdog.join();
  }
}

bool ParseListen(std::string_view text, ServerOptions& options) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return false;
  }
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || number > 65535) {
    return false;
  }
  std::string address = host.empty() ? std::string("127.0.0.1") : std::string(host);
  if (address == "localhost") address = "127.0.0.1";
  in6_addr probe{};
  if (inet_pton(AF_INET, address.c_str(), &probe) != 1 &&
      inet_pton(AF_INET6, address.c_str(), &probe) != 1) {
    return false;
  }
  options.address = address;
  options.port = static_cast<std::uint16_t>(number);
  return true;
}

}  // namespace qx::web
