#include "web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <deque>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "console/ascii.h"
#include "system/unique_fd.h"

namespace qx::web {

using Clock = std::chrono::steady_clock;

// A dash stands for what never became known: the method is empty if the request ended before its
// headers were in, and status 0 means no reply was made. Such a line may read
// "2026-12-22T08:15:02Z - /q/2 - 10000.0 ms - timed out".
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

unsigned PerIpBound(const ServerLimits& limits) {
  if (limits.max_per_ip) return *limits.max_per_ip;
  return std::max(1u, std::min(256u, limits.max_connections / 16));
}

unsigned long RaiseOpenFileLimit(unsigned long at_most) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, at_most);
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? ULONG_MAX : static_cast<unsigned long>(limit.rlim_cur);
}

namespace {

std::int64_t Ticks(Clock::time_point at) { return at.time_since_epoch().count(); }

// One connection, as the watchdog sees it. The event thread that serves it
// writes the times and marks; the watchdog reads them.
struct Connection {
  int fd = -1;
  std::string client;  // the peer's address, numeric
  bool counted = false;  // against the bound of its address
  std::atomic<std::int64_t> since{0};  // its start, or the end of its last request
  std::atomic<bool> headers{false};    // the headers of the request are in
  std::atomic<bool> busy{false};       // the request is with the handler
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
  // Who sent it and how (forwarded.h), known once its headers are in.
  ForwardedClient from;
  // Set by a store thread before it resumes the connection.
  Request parsed;
  std::optional<Response> answer;
};

// The store threads: requests that wait for the database, in the order
// they came. Each answer goes back to its connection, which the library
// then finishes on its event thread.
class StoreThreads {
 public:
  StoreThreads(const Handler& handler, unsigned threads, std::chrono::milliseconds wait)
      : handler_(handler), wait_(wait) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  StoreThreads(const StoreThreads&) = delete;
  StoreThreads& operator=(const StoreThreads&) = delete;
  ~StoreThreads() { Stop(); }

  // The request's deadline begins here: the wait for a store thread and
  // every wait for the database after it end by then.
  void Push(MHD_Connection* connection, RequestState* request) {
    request->parsed.until = sys::Deadline::After(wait_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopping_) {
        jobs_.push_back(Job{connection, request});
        ++unanswered_;
        ready_.notify_one();
        return;
      }
    }
    Answer(connection, *request, Busy());
  }

  // Answers what waits with 503, ends the threads once each has answered
  // its request in hand, and waits for the answers still being committed.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    answered_.wait(lock, [&] { return unanswered_ == 0; });
  }

 private:
  struct Job {
    MHD_Connection* connection;
    RequestState* request;
  };

  static Response Busy() {
    Response busy = StatusPage(503, "Please try again",
                               "The server is busy just now. Please send the page again in a "
                               "moment; the answers you gave before are kept.");
    busy.headers.emplace_back("Retry-After", "5");
    busy.cause = "waited too long for the database";
    return busy;
  }

  static void Answer(MHD_Connection* connection, RequestState& request, Response response) {
    request.answer = std::move(response);
    MHD_resume_connection(connection);
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      const Job job = jobs_.front();
      jobs_.pop_front();
      const bool late = stopping_ || job.request->parsed.until.Passed();
      lock.unlock();
      // An answer to keep is answered by the thread that commits it: this
      // one goes on to the next request meanwhile.
      auto reply = [this, job](Response response) {
        Answer(job.connection, *job.request, std::move(response));
        std::lock_guard<std::mutex> done(mutex_);
        if (--unanswered_ == 0) answered_.notify_all();
      };
      if (late) {
        reply(Busy());
      } else {
        handler_.Handle(job.request->parsed, std::move(reply));
      }
      lock.lock();
    }
  }

  const Handler& handler_;
  std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable answered_;
  std::deque<Job> jobs_;
  // Requests taken and not yet answered (some wait for their commit).
  std::size_t unanswered_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

struct Server::State {
  const Handler& handler;
  ServerOptions options;
  Log log;
  Note note;

  std::mutex mutex;  // guards open and stopping
  std::condition_variable changed;
  std::unordered_set<Connection*> open;
  std::unordered_map<std::string, unsigned> per_address;  // connections counted, by address
  std::atomic<unsigned> in_flight{0};
  bool stopping = false;
  std::thread watchdog;
  std::unique_ptr<StoreThreads> store;

  State(const Handler& h, ServerOptions o, Log l, Note n)
      : handler(h), options(std::move(o)), log(std::move(l)), note(std::move(n)) {}

  // Cuts the connections whose headers or whole request are late. The
  // library owns each socket and closes it; shutting it down makes its next
  // read fail. An entry leaves `open` (under the lock) before the library
  // closes its descriptor.
  void Watch() {
    const ServerLimits& limits = options.limits;
    const auto period = std::max(std::min(limits.header_timeout, limits.request_timeout) / 4,
                                 std::chrono::milliseconds(50));
    const std::int64_t header = std::chrono::duration_cast<Clock::duration>(limits.header_timeout).count();
    const std::int64_t whole = std::chrono::duration_cast<Clock::duration>(limits.request_timeout).count();
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
      changed.wait_for(lock, period);
      const std::int64_t now = Ticks(Clock::now());
      for (Connection* connection : open) {
        if (connection->fd < 0 || connection->busy.load(std::memory_order_relaxed)) continue;
        const std::int64_t age = now - connection->since.load(std::memory_order_relaxed);
        if (age > whole || (age > header && !connection->headers.load(std::memory_order_relaxed))) {
          ::shutdown(connection->fd, SHUT_RDWR);
          connection->fd = -1;
        }
      }
    }
  }

  void RequestEnded() {
    if (in_flight.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(mutex);
      changed.notify_all();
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
  if (request.from.https) {
    MHD_add_response_header(reply, MHD_HTTP_HEADER_STRICT_TRANSPORT_SECURITY, kStrictTransportSecurity);
  }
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
  // If a cookie name comes twice, emplace keeps the first value. A cookie without a value is left
  // out.
  if (key != nullptr && value != nullptr) cookies.emplace(key, value);
  return MHD_YES;
}


// What the headers say of the body's length.
struct Framing {
  std::vector<std::string> lengths;  // every Content-Length, as sent
  bool chunked = false;              // a Transfer-Encoding came too
};

MHD_Result CollectFraming(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto& framing = *static_cast<Framing*>(cls);
  if (key == nullptr) return MHD_YES;
  if (SameAsciiLetters(key, MHD_HTTP_HEADER_CONTENT_LENGTH)) framing.lengths.emplace_back(value != nullptr ? value : "");
  if (SameAsciiLetters(key, MHD_HTTP_HEADER_TRANSFER_ENCODING)) framing.chunked = true;
  return MHD_YES;
}

// The body's length, when the request says it in one way only; a request
// that says it twice differently (or beside Transfer-Encoding) could be read
// one way here and another by whoever forwarded it.
std::optional<std::size_t> ContentLength(MHD_Connection* connection, bool& ambiguous) {
  Framing framing;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectFraming, &framing);
  ambiguous = (framing.chunked && !framing.lengths.empty()) ||
              std::any_of(framing.lengths.begin(), framing.lengths.end(),
                          [&](const std::string& length) { return length != framing.lengths.front(); });
  if (framing.lengths.empty()) return std::nullopt;
  std::size_t length = 0;
  const std::string_view view(framing.lengths.front());
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), length);
  if (error != std::errc() || end != view.data() + view.size()) return SIZE_MAX;
  return length;
}

std::string HeaderValue(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value == nullptr ? std::string() : std::string(value);
}

// Every header of one name, joined with commas in their order, as HTTP
// reads a header sent more than once.
struct Joined {
  std::string_view name;
  std::string value;
};

MHD_Result JoinHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto& joined = *static_cast<Joined*>(cls);
  if (key == nullptr || !SameAsciiLetters(key, joined.name)) return MHD_YES;
  if (!joined.value.empty()) joined.value += ',';
  joined.value += value != nullptr ? value : "";
  return MHD_YES;
}

std::string JoinedHeader(MHD_Connection* connection, std::string_view name) {
  Joined joined{name, {}};
  MHD_get_connection_values(connection, MHD_HEADER_KIND, JoinHeader, &joined);
  return joined.value;
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* /*url*/,
                     const char* method, const char* /*version*/, const char* upload_data,
                     std::size_t* upload_data_size, void** con_cls) {
  State& state = *static_cast<State*>(cls);
  auto* request = static_cast<RequestState*>(*con_cls);
  if (request == nullptr) return MHD_NO;  // the log callback always makes one
  const ServerLimits& limits = state.options.limits;
  Connection* open = ConnectionOf(connection);

  if (!request->seen) {
    request->seen = true;
    request->method = method;
    if (open != nullptr) open->headers.store(true, std::memory_order_relaxed);
    request->from = ClientOf(state.options.trusted, open != nullptr ? open->client : std::string(),
                             state.options.tls != nullptr, JoinedHeader(connection, "X-Forwarded-For"),
                             JoinedHeader(connection, "X-Forwarded-Proto"));
    bool ambiguous = false;
    const std::optional<std::size_t> length = ContentLength(connection, ambiguous);
    if (ambiguous) {
      Response bad = StatusPage(400, "Bad request", "The request says its length in two ways.");
      bad.cause = "two lengths of the body";
      return Queue(connection, *request, bad, true);
    }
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
  if (request->answer) return Queue(connection, *request, *request->answer, false);

  if (open != nullptr) open->busy.store(true, std::memory_order_relaxed);
  Request& parsed = request->parsed;
  parsed.method = request->method;
  parsed.path = request->path;
  MHD_get_connection_values(connection, MHD_COOKIE_KIND, CollectCookie, &parsed.cookies);
  parsed.content_type = HeaderValue(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
  parsed.host = HeaderValue(connection, MHD_HTTP_HEADER_HOST);
  parsed.origin = HeaderValue(connection, MHD_HTTP_HEADER_ORIGIN);
  parsed.fetch_site = HeaderValue(connection, "Sec-Fetch-Site");
  parsed.client = request->from.address;
  parsed.https = request->from.https;
  parsed.body = std::move(request->body);
  if (std::optional<Response> quick = state.handler.HandleWithoutStore(parsed)) {
    return Queue(connection, *request, *quick, false);
  }
  MHD_suspend_connection(connection);
  state.store->Push(connection, request);
  return MHD_YES;
}

void* OnRequestLine(void* cls, const char* uri, MHD_Connection* /*connection*/) {
  State& state = *static_cast<State*>(cls);
  auto* request = new RequestState;
  std::string_view path(uri == nullptr ? "" : uri);
  path = path.substr(0, path.find('?'));
  request->path = std::string(path);
  state.in_flight.fetch_add(1);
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
  // Reached only for a code not listed above.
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
  entry.method = ForLog(request->method, 32);
  entry.path = PathForLog(request->path);
  entry.status = request->status;
  entry.milliseconds =
      std::chrono::duration<double, std::milli>(Clock::now() - request->start).count();
  entry.cause = request->cause;
  if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK) {
    entry.cause += (entry.cause.empty() ? "" : "; ") + std::string(EndOf(code));
  }
  if (state.log) state.log(entry);
  if (Connection* open = ConnectionOf(connection)) {
    open->since.store(Ticks(Clock::now()), std::memory_order_relaxed);
    open->headers.store(false, std::memory_order_relaxed);
    open->busy.store(false, std::memory_order_relaxed);
  }
  state.RequestEnded();
}

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
  }
  return text;
}

void OnConnection(void* cls, MHD_Connection* connection, void** socket_context,
                  MHD_ConnectionNotificationCode code) {
  State& state = *static_cast<State*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* open = new Connection;
    open->since.store(Ticks(Clock::now()), std::memory_order_relaxed);
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      open->fd = info->connect_fd;
    }
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
      open->client = AddressText(info->client_addr);
    }
    if (state.options.tls) {
      if (const MHD_ConnectionInfo* info =
              MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION)) {
        state.options.tls->Attach(info->tls_session);
      }
    }
    *socket_context = open;
    const unsigned bound = PerIpBound(state.options.limits);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.open.insert(open);
    // The bound per address, which a trusted proxy's connections (its
    // clients', many at once) are not held to.
    if (bound != 0 && !state.options.trusted.Contains(open->client)) {
      open->counted = true;
      if (++state.per_address[open->client] > bound && open->fd >= 0) {
        ::shutdown(open->fd, SHUT_RDWR);
        open->fd = -1;
      }
    }
    return;
  }
  auto* open = static_cast<Connection*>(*socket_context);
  *socket_context = nullptr;
  if (open == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.open.erase(open);
    if (open->counted) {
      const auto counted = state.per_address.find(open->client);
      if (counted != state.per_address.end() && --counted->second == 0) state.per_address.erase(counted);
    }
  }
  delete open;
}

void OnLibraryNote(void* cls, const char* format, va_list arguments) {
  State& state = *static_cast<State*>(cls);
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string note(text);
  while (!note.empty() && (note.back() == '\n' || note.back() == '\r')) note.pop_back();
  // What the library says may quote the request.
  for (char& c : note) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) c = '?';
  }
  if (state.note) state.note(note);
}

// Connections the system may hold for the server before it accepts them:
// those past the bound of connections wait here (the system caps it at
// its somaxconn).
constexpr int kListenBacklog = 4096;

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

// Ends the threads before state_, which they use, is destroyed.
Server::~Server() { Stop(); }

void Server::Start() {
  const ServerOptions& options = state_->options;
  const ServerLimits& limits = options.limits;
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC |
                   MHD_USE_ERROR_LOG;
  // TLS, when asked for, through the library's own GnuTLS: the pair from
  // the certificate's callback at each handshake.
  std::vector<MHD_OptionItem> tls_options;
  if (options.tls) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES ||
        MHD_is_feature_supported(MHD_FEATURE_HTTPS_CERT_CALLBACK) != MHD_YES) {
      throw std::runtime_error("this build of the HTTP library (libmicrohttpd) cannot speak TLS");
    }
    flags |= MHD_USE_TLS;
    tls_options.push_back({MHD_OPTION_HTTPS_CERT_CALLBACK, 0, TlsCertificate::Callback()});
    tls_options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
  }
  tls_options.push_back({MHD_OPTION_END, 0, nullptr});
  sys::UniqueFd listener = Listen(options);
  if (options.address.find(':') != std::string::npos) flags |= MHD_USE_IPv6;
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  const unsigned event_threads =
      std::min(limits.event_threads != 0 ? limits.event_threads : std::min(cores, 8u),
               std::max(limits.max_connections, 1u));
  const unsigned store_threads = limits.store_threads != 0 ? limits.store_threads : 64;
  state_->store = std::make_unique<StoreThreads>(state_->handler, store_threads, limits.store_wait);

  // The library takes the socket over and closes it when it stops.
  daemon_ = MHD_start_daemon(
      flags, options.port, nullptr, nullptr, &OnRequest, state_.get(),
      MHD_OPTION_EXTERNAL_LOGGER, &OnLibraryNote, state_.get(),
      MHD_OPTION_LISTEN_SOCKET, listener.get(),
      MHD_OPTION_THREAD_POOL_SIZE, event_threads > 1 ? event_threads : 0u,
      MHD_OPTION_CONNECTION_LIMIT, std::max(limits.max_connections, event_threads),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.idle_timeout.count()),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.max_header_bytes,
      MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_URI_LOG_CALLBACK, &OnRequestLine, state_.get(),
      MHD_OPTION_NOTIFY_COMPLETED, &OnRequestDone, state_.get(),
      MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, state_.get(),
      MHD_OPTION_ARRAY, tls_options.data(),
      MHD_OPTION_END);
  if (daemon_ == nullptr) {
    state_->store.reset();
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

void Server::ReloadCertificate() {
  if (!state_->options.tls) throw std::logic_error("the server speaks no TLS");
  state_->options.tls->Reload();
}

void Server::StopAccepting() {
  if (daemon_ == nullptr) return;
  // The library stops using the listening socket and hands it over; closing it is then up to this
  // function.
  const MHD_socket listener = MHD_quiesce_daemon(daemon_);
  if (listener != MHD_INVALID_SOCKET) {
    // The library's listening threads may still be polling the socket,
    // which keeps it open past close(); shutting it down first stops it
    // listening.
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
  }
}

bool Server::WaitIdle(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, bound, [&] { return state_->in_flight.load() == 0; });
}

void Server::Stop() {
  // Every request set aside gets its answer before the library stops, which
  // it cannot do while a connection waits to be resumed.
  if (state_->store) state_->store->Stop();
  if (daemon_ != nullptr) {
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
  state_->store.reset();
  if (state_->watchdog.joinable()) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stopping = true;
    }
    state_->changed.notify_all();
    state_->watchdog.join();
  }
}

// The options are changed only when the whole text is good.
bool ParseListen(std::string_view text, ServerOptions& options) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    // For "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the port starts at index 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // An IPv6 address needs brackets: in "::1:8080" nothing tells the port from the address.
    if (host.find(':') != std::string_view::npos) return false;
  }
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Refuses an empty port, trailing characters as in "80x", and numbers such as 70000 that would
  // not fit 16 bits. 0 is allowed.
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || number > 65535) {
    return false;
  }
  // ":8080" listens on the local machine only, not on every address.
  std::string address = host.empty() ? std::string("127.0.0.1") : std::string(host);
  if (address == "localhost") address = "127.0.0.1";
  // Large enough for either kind of address. The bytes are not used; this is the same test that
  // Start makes.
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
