// The web form through the real server on 127.0.0.1 and a free port: the
// limits that only the network shows, the log, and stopping.

#include "web/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "web_fixture.h"

namespace qx::web::testing {
namespace {

using namespace std::chrono_literals;

// A plain TCP client: bytes in, bytes out, each wait bounded.
class Client {
 public:
  explicit Client(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  // Sends what the socket takes without waiting; returns how much.
  std::size_t SendSome(std::string_view bytes) {
    std::size_t total = 0;
    while (total < bytes.size()) {
      const ssize_t sent =
          ::send(fd_, bytes.data() + total, bytes.size() - total, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent <= 0) break;
      total += static_cast<std::size_t>(sent);
    }
    return total;
  }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Reads until the peer closes or nothing comes for quiet; true when it
  // closed (or reset).
  bool ReadUntilClosed(std::string& out, std::chrono::milliseconds quiet) {
    char buffer[16384];
    for (;;) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(quiet.count())) <= 0) return false;
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return true;
      out.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // One whole response (headers and a Content-Length body).
  std::string ReadResponse(std::chrono::milliseconds quiet = 3000ms) {
    char buffer[16384];
    for (;;) {
      const std::size_t end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        const std::size_t at = Lower(pending_.substr(0, end)).find("content-length: ");
        if (at != std::string::npos) length = std::stoul(pending_.substr(at + 16));
        if (pending_.size() >= end + 4 + length) {
          std::string response = pending_.substr(0, end + 4 + length);
          pending_.erase(0, end + 4 + length);
          return response;
        }
      }
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(quiet.count())) <= 0) return {};
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

int StatusOf(const std::string& response) {
  if (!response.starts_with("HTTP/1.1 ")) return 0;
  return std::stoi(response.substr(9, 3));
}

std::string HeaderOf(const std::string& response, std::string_view name) {
  const std::string lower = Client::Lower(response);
  const std::string key = "\r\n" + Client::Lower(std::string(name)) + ": ";
  const std::size_t at = lower.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return response.substr(start, response.find("\r\n", start) - start);
}

class ServerTest : public WebTest {
 protected:
  void StartServer(ServerLimits limits) {
    ServerOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    options.limits = limits;
    server_ = std::make_unique<Server>(
        *handler_, options,
        [this](const LogEntry& entry) {
          std::lock_guard<std::mutex> lock(log_mutex_);
          log_ += FormatLogEntry(entry) + "\n";
        },
        [](const std::string&) {});
    server_->Start();
  }
  void TearDown() override {
    server_.reset();
    WebTest::TearDown();
  }
  // The log as it is once it holds text (a line is written when its
  // request ends, which may be just after the client has the response).
  std::string Log(std::string_view text = {}) {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard<std::mutex> lock(log_mutex_);
        if (log_.find(text) != std::string::npos) return log_;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
  }
  static ServerLimits Small() { return ServerLimits{}; }
  std::string Exchange(std::string_view request) {
    Client client(server_->port());
    EXPECT_TRUE(client.Send(request));
    return client.ReadResponse();
  }

  // Begins a response over client: the cookie's token.
  static std::string Begin(Client& client) {
    EXPECT_TRUE(client.Send("POST /start HTTP/1.1\r\nHost: t\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n"));
    const std::string begun = client.ReadResponse();
    EXPECT_EQ(StatusOf(begun), 303) << begun;
    const std::string cookie = HeaderOf(begun, "Set-Cookie");
    const std::size_t eq = cookie.find('=');
    return eq == std::string::npos ? std::string() : cookie.substr(eq + 1, cookie.find(';') - eq - 1);
  }
  // The form token of a page.
  static std::string FormTokenIn(const std::string& page) {
    const std::string marker = "name=\"form\" value=\"";
    const std::size_t at = page.find(marker);
    if (at == std::string::npos) return {};
    const std::size_t start = at + marker.size();
    return page.substr(start, page.find('"', start) - start);
  }

  std::unique_ptr<Server> server_;
  std::mutex log_mutex_;
  std::string log_;
};

TEST_F(ServerTest, ServesAPageWithItsHeadersAndLogsWithoutTokensOrAnswers) {
  StartServer(Small());
  Client client(server_->port());
  const std::string token = Begin(client);
  ASSERT_EQ(token.size(), 32u);

  ASSERT_TRUE(client.Send("GET /q/1 HTTP/1.1\r\nHost: t\r\nCookie: other=1; qxsurvey=" + token + "\r\n\r\n"));
  const std::string page = client.ReadResponse();
  ASSERT_EQ(StatusOf(page), 200) << page;
  EXPECT_NE(HeaderOf(page, "Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(HeaderOf(page, "Cache-Control"), "no-store");
  const std::string form = FormTokenIn(page);
  ASSERT_FALSE(form.empty()) << page;

  const std::string body = "form=" + form + "&answer=Y";
  ASSERT_TRUE(client.Send("POST /q/1 HTTP/1.1\r\nHost: t\r\nCookie: qxsurvey=" + token +
                          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_EQ(HeaderOf(client.ReadResponse(), "Location"), "/q/2");
  ASSERT_TRUE(client.Send("GET /i/" + token + "?x=1 HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(client.ReadResponse()), 404);

  EXPECT_EQ(Responses().at(0).answers[0], "Y");
  const std::string log = Log(" GET /i/- 404 ");
  EXPECT_NE(log.find(" POST /start 303 "), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /q/1 200 "), std::string::npos) << log;
  EXPECT_NE(log.find(" POST /q/1 303 "), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /i/- 404 "), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << log;
  EXPECT_EQ(log.find(form), std::string::npos) << log;
}

TEST_F(ServerTest, LimitsAnswerWithTheirStatusAndKeepNothing) {
  ServerLimits limits = Small();
  limits.max_header_bytes = 8 * 1024;
  limits.max_body_bytes = 1024;
  StartServer(limits);
  const std::string form_post = "POST /start HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  const std::string chunk = "400\r\n" + std::string(1024, 'a') + "\r\n";
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"headers", "GET / HTTP/1.1\r\nHost: t\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n", 431},
      {"many headers", "GET / HTTP/1.1\r\nHost: t\r\n" + [] {
         std::string many;
         for (int i = 0; i < 800; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
         return many;
       }() + "\r\n", 431},
      {"request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n", 414},
      {"announced body", form_post + "Content-Length: 1025\r\n\r\n", 413},
      {"chunked body", form_post + "Transfer-Encoding: chunked\r\n\r\n" + chunk + chunk + "0\r\n\r\n", 413},
      {"method", "PUT / HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n", 405},
      {"path", "GET /admin HTTP/1.1\r\nHost: t\r\n\r\n", 404},
      {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost: t\r\nnonsense\r\n\r\n", 400},
      {"bad length", form_post + "Content-Length: 1x\r\n\r\n", 400},
      {"bad form", form_post + "Content-Length: 3\r\n\r\n%zz", 400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusOf(Exchange(c.request)), c.status) << c.name;
  }
  EXPECT_TRUE(Responses().empty());
  // Just within the bounds, all is well.
  const std::string body = "x=" + std::string(1022, 'a');
  EXPECT_EQ(StatusOf(Exchange(form_post + "Content-Length: 1024\r\n\r\n" + body)), 303);
}

TEST_F(ServerTest, ConnectionsPastTheBoundGet503AndThePerAddressShareIsBounded) {
  ServerLimits limits = Small();
  limits.max_connections = 2;
  limits.overflow_connections = 8;
  StartServer(limits);
  Client first(server_->port());
  Client second(server_->port());
  std::this_thread::sleep_for(100ms);
  {
    Client third(server_->port());
    ASSERT_TRUE(third.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    const std::string busy = third.ReadResponse();
    EXPECT_EQ(StatusOf(busy), 503) << busy;
    EXPECT_EQ(HeaderOf(busy, "Connection"), "close");
    EXPECT_EQ(HeaderOf(busy, "Retry-After"), "5");
    std::string rest;
    EXPECT_TRUE(third.ReadUntilClosed(rest, 2000ms));
  }
  std::this_thread::sleep_for(200ms);  // the library notes the close just after it
  ASSERT_TRUE(first.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(first.ReadResponse()), 200) << "those within the bound are served";
  server_.reset();

  limits = Small();
  limits.max_per_ip = 2;
  StartServer(limits);
  Client one(server_->port());
  Client two(server_->port());
  Client three(server_->port());
  std::string nothing;
  ASSERT_TRUE(three.connected());
  three.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(three.ReadUntilClosed(nothing, 2000ms));
  EXPECT_EQ(nothing, "") << "a third connection from one address is closed unanswered";
  ASSERT_TRUE(one.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(one.ReadResponse()), 200);
}

TEST_F(ServerTest, SlowClientsAreCut) {
  ServerLimits limits = Small();
  limits.request_timeout = 400ms;
  limits.idle_timeout = 1s;
  StartServer(limits);

  // A request that trickles in, one byte every 100 ms: never idle, but
  // never complete either.
  Client trickle(server_->port());
  const auto start = std::chrono::steady_clock::now();
  const std::string request = "GET / HTTP/1.1\r\nHost: t\r\nX-Slow: " + std::string(100, 'a');
  bool cut = false;
  for (char c : request) {
    if (!trickle.Send(std::string_view(&c, 1))) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
    if (std::chrono::steady_clock::now() - start > 5s) break;
  }
  std::string got;
  EXPECT_TRUE(cut || trickle.ReadUntilClosed(got, 2000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

  // A client that sends and never reads: the responses fill its small
  // receive buffer and the server's send buffer, then it is idle and cut.
  Client deaf(server_->port(), 4096);
  std::string pipelined;
  constexpr std::size_t kRequests = 20000;  // far more than the buffers hold answered
  for (std::size_t i = 0; i < kRequests; ++i) pipelined += "GET /style.css HTTP/1.1\r\nHost: t\r\n\r\n";
  const std::size_t sent = deaf.SendSome(pipelined);
  ASSERT_GT(sent, 0u);
  std::this_thread::sleep_for(2500ms);
  std::string answered;
  EXPECT_TRUE(deaf.ReadUntilClosed(answered, 3000ms)) << "the connection was not closed";
  std::size_t responses = 0;
  for (std::size_t at = 0; (at = answered.find("HTTP/1.1 200", at)) != std::string::npos; ++at) ++responses;
  EXPECT_LT(responses, sent / 40) << "every request sent was answered: nothing was cut";

  // Neither holds the server up.
  EXPECT_EQ(StatusOf(Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n")), 200);
}

TEST_F(ServerTest, StoppingFinishesTheRequestsInFlight) {
  StartServer(Small());
  Client slow(server_->port());
  ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\nHost: t\r\n"));  // not finished yet
  std::this_thread::sleep_for(100ms);
  server_->StopAccepting();
  Client late(server_->port());
  EXPECT_FALSE(late.connected()) << "no new connections once stopping";
  EXPECT_FALSE(server_->WaitIdle(200ms));
  ASSERT_TRUE(slow.Send("\r\n"));
  EXPECT_EQ(StatusOf(slow.ReadResponse()), 200);
  EXPECT_TRUE(server_->WaitIdle(2000ms));
  server_->Stop();
}

// What people type, sent as a browser sends it (urlencoded, over one
// connection): kept or refused exactly as the form's check says.
TEST_F(ServerTest, TypedAnswersAreKeptAsTheFormChecksThem) {
  survey_ = TypedKinds();
  Open({});
  StartServer(Small());
  Client client(server_->port());
  const std::string token = Begin(client);
  ASSERT_TRUE(client.Send("GET /q/1 HTTP/1.1\r\nHost: t\r\nCookie: qxsurvey=" + token + "\r\n\r\n"));
  const std::string page = client.ReadResponse();
  const std::string form = FormTokenIn(page);
  ASSERT_FALSE(form.empty()) << page;

  ExpectTypedAnswers([&](int question, std::string_view typed) {
    const std::string body = "form=" + UrlEncode(form) + "&answer=" + UrlEncode(typed);
    EXPECT_TRUE(client.Send("POST /q/" + std::to_string(question) + " HTTP/1.1\r\nHost: t\r\nCookie: qxsurvey=" +
                            token + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
    const std::string response = client.ReadResponse();
    const std::size_t end = response.find("\r\n\r\n");
    return Posted{StatusOf(response), HeaderOf(response, "Location"),
                  end == std::string::npos ? std::string() : response.substr(end + 4)};
  });
}

TEST(ParseListen, TakesAddressesAndPorts) {
  struct Case {
    std::string_view text;
    bool ok;
    std::string_view address;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"[::1]:9000", true, "::1", 9000},
      {":0", true, "127.0.0.1", 0},
      {"localhost:8081", true, "127.0.0.1", 8081},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"::1:8080", false, "", 0},
      {"example.org:80", false, "", 0},
      {"[::1]8080", false, "", 0},
  };
  for (const Case& c : cases) {
    ServerOptions options;
    EXPECT_EQ(ParseListen(c.text, options), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(options.address, c.address) << c.text;
      EXPECT_EQ(options.port, c.port) << c.text;
    }
  }
}

}  // namespace
}  // namespace qx::web::testing
