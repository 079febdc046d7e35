// The web form through the real server on 127.0.0.1 and a free port: the
// limits that only the network shows, the log, and stopping.

#include "web/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/private_server.h"
#include "web/token.h"
#include "web_fixture.h"

namespace qx::web::testing {
namespace {

using namespace std::chrono_literals;

// A plain TCP client: bytes in, bytes out, each wait bounded.
class Client {
 public:
  // from: the loopback address to connect from (127.0.0.1 by default).
  explicit Client(std::uint16_t port, int receive_buffer = 0, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (from != nullptr) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &source.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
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

TEST_F(ServerTest, ConnectionsPastTheBoundWaitAndThePerAddressShareIsBounded) {
  ServerLimits limits = Small();
  limits.max_connections = 2;
  limits.max_per_ip = 0;
  limits.event_threads = 1;
  StartServer(limits);
  auto first = std::make_unique<Client>(server_->port());
  Client second(server_->port());
  std::this_thread::sleep_for(100ms);
  Client third(server_->port());
  ASSERT_TRUE(third.connected()) << "the system's queue takes it";
  ASSERT_TRUE(third.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(third.ReadResponse(500ms), "") << "served past the bound";
  first.reset();
  EXPECT_EQ(StatusOf(third.ReadResponse(2000ms)), 200) << "served once another ended";
  server_.reset();

  limits = Small();
  limits.max_per_ip = 2;
  StartServer(limits);
  Client one(server_->port());
  Client two(server_->port());
  std::this_thread::sleep_for(100ms);  // both taken before the third comes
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
  limits.header_timeout = 400ms;
  limits.idle_timeout = 1s;
  StartServer(limits);

  // Headers that trickle in, one byte every 100 ms: never idle, but never
  // complete either.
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

std::string PostForm(std::string_view path, std::string_view cookie, std::string_view body,
                     std::string_view more_headers = {}) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nCookie: " + std::string(cookie) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\n" + std::string(more_headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

TEST_F(ServerTest, OddQuestionNumbersAreNotFound) {
  StartServer(Small());
  Client client(server_->port());
  const std::string cookie = "qxsurvey=" + Begin(client);
  ASSERT_EQ(cookie.size(), 9u + kTokenLength);
  ASSERT_TRUE(client.Send("GET /q/1 HTTP/1.1\r\nHost: t\r\nCookie: " + cookie + "\r\n\r\n"));
  ASSERT_EQ(StatusOf(client.ReadResponse()), 200);
  const char* paths[] = {"/q/-5", "/q/-1", "/q/-0", "/q/+1", "/q/01", "/q/1.0", "/q/%31",
                         "/q/1%00", "/q/0", "/q/7", "/q/", "/q/1/", "/q/1a", "/q/4294967297",
                         "/q/9223372036854775808", "/q/18446744073709551617"};
  for (const char* path : paths) {
    ASSERT_TRUE(client.Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nCookie: " + cookie +
                            "\r\n\r\n"));
    EXPECT_EQ(StatusOf(client.ReadResponse()), 404) << "GET " << path;
    ASSERT_TRUE(client.Send(PostForm(path, cookie, "form=x&answer=Y")));
    EXPECT_EQ(StatusOf(client.ReadResponse()), 404) << "POST " << path;
  }
}

TEST_F(ServerTest, AFloodOfStartsStoresNothing) {
  StartServer(Small());
  Client client(server_->port());
  constexpr int kStarts = 2000;
  std::string pipelined;
  for (int i = 0; i < kStarts; ++i) {
    pipelined += "POST /start HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: 0\r\n\r\n";
  }
  std::thread sender([&] { client.Send(pipelined); });
  int begun = 0;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (begun < kStarts && std::chrono::steady_clock::now() < until) {
    const std::string response = client.ReadResponse();
    if (response.empty()) break;
    if (StatusOf(response) == 303 && !HeaderOf(response, "Set-Cookie").empty()) ++begun;
  }
  sender.join();
  EXPECT_EQ(begun, kStarts);
  EXPECT_TRUE(Responses().empty()) << "a cookie alone holds nothing";
}

TEST_F(ServerTest, ResponsesBegunPerAddressAreBoundedPerMinute) {
  Open({.max_new_per_ip = 5});
  StartServer(Small());
  // First answers under tokens of one's own making, as fast as can be:
  // each would store a response.
  std::vector<int> statuses;
  std::string retry_after;
  for (int i = 0; i < 8; ++i) {
    const std::string token = NewToken();
    const std::string response = Exchange(
        PostForm("/q/1", "qxsurvey=" + token, "form=" + FormToken(token) + "&answer=Y"));
    statuses.push_back(StatusOf(response));
    if (StatusOf(response) == 429) retry_after = HeaderOf(response, "Retry-After");
  }
  EXPECT_EQ(statuses, (std::vector<int>{303, 303, 303, 303, 303, 429, 429, 429}));
  EXPECT_EQ(retry_after, "12") << "a start comes back every 60 / 5 s";
  EXPECT_EQ(Responses().size(), 5u);
  // Begin says so at once, and another address is not held up.
  EXPECT_EQ(StatusOf(Exchange(PostForm("/start", "", ""))), 429);
  Client elsewhere(server_->port(), 0, "127.0.1.7");
  ASSERT_TRUE(elsewhere.Send(PostForm("/start", "", "")));
  EXPECT_EQ(StatusOf(elsewhere.ReadResponse()), 303);
  EXPECT_NE(Log(" 429 ").find(" POST /q/1 429 "), std::string::npos);
}

// The threads of this process, as the kernel counts them.
int Threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST_F(ServerTest, AFewAddressesCannotLockOthersOut) {
  StartServer(ServerLimits{});
  const int threads = Threads();
  // Ten addresses, each with 110 connections whose headers trickle in.
  std::vector<std::unique_ptr<Client>> slow;
  for (int address = 1; address <= 10; ++address) {
    const std::string from = "127.0.1." + std::to_string(address);
    for (int i = 0; i < 110; ++i) {
      slow.push_back(std::make_unique<Client>(server_->port(), 0, from.c_str()));
      slow.back()->SendSome("GET / HTTP/1.1\r\nHost: t\r\nX-Slow: ");
    }
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(Threads(), threads + 4) << "connections cost threads";
  for (int round = 0; round < 4; ++round) {
    Client honest(server_->port());
    ASSERT_TRUE(honest.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(StatusOf(honest.ReadResponse(2000ms)), 200) << "round " << round;
    for (auto& client : slow) client->SendSome("a");
    std::this_thread::sleep_for(500ms);
  }
}

TEST_F(ServerTest, ControlBytesNeverReachTheLog) {
  StartServer(Small());
  Exchange("GE\x1b]0;title\x07T / HTTP/1.1\r\nHost: t\r\n\r\n");
  Exchange("GE\rT / HTTP/1.1\r\nHost: t\r\n\r\n");
  Exchange("GET /\x1b[2J HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string log;
  for (int i = 0; i < 100 && std::count(log.begin(), log.end(), '\n') < 3; ++i) {
    std::this_thread::sleep_for(20ms);
    log = Log();
  }
  for (char c : log) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte) << " in " << log;
  }
}

TEST_F(ServerTest, TwoDifferentLengthsAreRefusedAndTheConnectionClosed) {
  StartServer(Small());
  const std::string smuggled = "GET /style.css HTTP/1.1\r\nHost: t\r\n\r\n";
  Client client(server_->port());
  ASSERT_TRUE(client.Send("POST /start HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: 0\r\nContent-Length: " + std::to_string(smuggled.size()) +
                          "\r\n\r\n" + smuggled));
  std::string got;
  EXPECT_TRUE(client.ReadUntilClosed(got, 2000ms)) << "the connection stays open";
  EXPECT_EQ(StatusOf(got), 400) << got;
  EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << "a second response: " << got;
  EXPECT_TRUE(Responses().empty());
  // The same length twice is one length.
  EXPECT_EQ(StatusOf(Exchange("POST /start HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: 3\r\nContent-Length: 3\r\n\r\na=b")), 303);
}

TEST_F(ServerTest, AStartFromAnotherSiteIsRefused) {
  StartServer(Small());
  struct Case {
    std::string headers;
    int status;
  };
  const Case cases[] = {
      // A browser that says where the form came from.
      {"Sec-Fetch-Site: cross-site\r\n", 403},
      {"Origin: null\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"Origin: http://t\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"Origin: null\r\nSec-Fetch-Site: same-origin\r\n", 303},  // our pages send no referrer
      {"Origin: https://survey.example.org\r\nSec-Fetch-Site: same-origin\r\n", 303},  // a proxy
      {"Sec-Fetch-Site: same-site\r\n", 303},
      {"Sec-Fetch-Site: none\r\n", 303},
      // One that does not: its Origin must be the host asked.
      {"Origin: http://evil.example\r\n", 403},
      {"Origin: http://t.evil.example\r\n", 403},
      {"Origin: evil\r\n", 403},
      {"Origin: http://t\r\n", 303},
      {"Origin: https://T:8443\r\n", 303},
      {"Origin: null\r\n", 303},
      {"", 303},
  };
  for (const Case& c : cases) {
    const std::string response = Exchange(PostForm("/start", "", "", c.headers));
    EXPECT_EQ(StatusOf(response), c.status) << c.headers;
    EXPECT_EQ(HeaderOf(response, "Set-Cookie").empty(), c.status != 303) << c.headers;
  }
}

TEST_F(ServerTest, AFrozenDatabaseServerIsWaitedForWithinTheBound) {
  test::PrivateServer pg;
  if (!pg.why_not().empty()) GTEST_SKIP() << pg.why_not();
  db_path_ = pg.conninfo();
  answers::StoreOptions store;
  store.wait = 2s;
  Open({}, store);
  StartServer(Small());

  Client client(server_->port());
  const std::string cookie = "qxsurvey=" + Begin(client);
  ASSERT_TRUE(client.Send("GET /q/1 HTTP/1.1\r\nHost: t\r\nCookie: " + cookie + "\r\n\r\n"));
  const std::string form = FormTokenIn(client.ReadResponse());
  ASSERT_TRUE(client.Send(PostForm("/q/1", cookie, "form=" + form + "&answer=Y")));
  ASSERT_EQ(StatusOf(client.ReadResponse()), 303);

  ASSERT_TRUE(pg.Freeze());
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Send(PostForm("/q/2", cookie, "form=" + form + "&answer=5551234567")));
  // Meanwhile what needs no database is served as ever.
  EXPECT_EQ(StatusOf(Exchange("GET /style.css HTTP/1.1\r\nHost: t\r\n\r\n")), 200);
  EXPECT_EQ(StatusOf(Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n")), 200);
  const std::string refused = client.ReadResponse(15s);
  const auto waited = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(StatusOf(refused), 503) << refused;
  EXPECT_EQ(HeaderOf(refused, "Retry-After"), "5");
  EXPECT_NE(refused.find("Please try again"), std::string::npos);
  EXPECT_LT(waited, 8s) << "the 2 s bound held nothing";
  EXPECT_GE(waited, 1900ms) << "not frozen";
  EXPECT_NE(Log(" POST /q/2 503 ").find("no answer from the server within 2 s"), std::string::npos)
      << Log();
  pg.Thaw();

  ASSERT_TRUE(client.Send(PostForm("/q/2", cookie, "form=" + form + "&answer=5551234567")));
  EXPECT_EQ(StatusOf(client.ReadResponse(10s)), 303);
  const auto records = Responses();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].answers[0], "Y");
  EXPECT_EQ(records[0].answers[1], "5551234567");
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
