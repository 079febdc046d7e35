#pragma once
// The web form through the real server on 127.0.0.1 and a free port: a
// plain TCP client, and the handler's fixture with a server over it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "web/server.h"
#include "web_fixture.h"

namespace qx::web::testing {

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
  int fd() const { return fd_; }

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

inline int StatusOf(const std::string& response) {
  if (!response.starts_with("HTTP/1.1 ")) return 0;
  return std::stoi(response.substr(9, 3));
}

inline std::string HeaderOf(const std::string& response, std::string_view name) {
  const std::string lower = Client::Lower(response);
  const std::string key = "\r\n" + Client::Lower(std::string(name)) + ": ";
  const std::size_t at = lower.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return response.substr(start, response.find("\r\n", start) - start);
}

// A form posted with a cookie (and more headers, each ending in CRLF).
inline std::string PostForm(std::string_view path, std::string_view cookie, std::string_view body,
                     std::string_view more_headers = {}) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nCookie: " + std::string(cookie) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\n" + std::string(more_headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

class ServerTest : public WebTest {
 protected:
  // options: its TLS and trusted proxies; the address, port and limits
  // are set here.
  void StartServer(ServerLimits limits, ServerOptions options = {}) {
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

}  // namespace qx::web::testing
