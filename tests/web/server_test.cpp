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
#include "server_fixture.h"

namespace qx::web::testing {
namespace {

using namespace std::chrono_literals;

// Covers one visit over a single kept connection: start, question page, answer, unknown path. The
// cookie token and the form token are both taken from real responses, so the closing log checks
// look for the very strings the server handed out.
TEST_F(ServerTest, ServesAPageWithItsHeadersAndLogsWithoutTokensOrAnswers) {
  StartServer(Small());
  Client client(server_->port());
  const std::string token = Begin(client);
  ASSERT_EQ(token.size(), 32u);

  // Another cookie stands in front of qxsurvey, so the server has to find its own by name and not
  // by place.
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
  // This puts the token in the path and adds a query. The log is expected to show only "/i/-": the
  // token becomes a dash and "?x=1" is dropped.
  ASSERT_TRUE(client.Send("GET /i/" + token + "?x=1 HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(client.ReadResponse()), 404);

  EXPECT_EQ(Responses().at(0).answers[0], "Y");
  // Waits for the line of the last request. The earlier requests ran one after another on the same
  // connection, so their lines are looked for in the same copy of the log.
  const std::string log = Log(" GET /i/- 404 ");
  EXPECT_NE(log.find(" POST /start 303 "), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /q/1 200 "), std::string::npos) << log;
  EXPECT_NE(log.find(" POST /q/1 303 "), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /i/- 404 "), std::string::npos) << log;
  // These two absences mean something only because the log already holds the four lines above; an
  // empty log would pass them too.
  EXPECT_EQ(log.find(token), std::string::npos) << log;
  EXPECT_EQ(log.find(form), std::string::npos) << log;
}

// Each case breaks one rule and names the status expected for it. Exchange opens a new connection
// per case, so a connection closed after a refusal cannot disturb the next case.
TEST_F(ServerTest, LimitsAnswerWithTheirStatusAndKeepNothing) {
  ServerLimits limits = Small();
  limits.max_header_bytes = 8 * 1024;
  limits.max_body_bytes = 1024;
  StartServer(limits);
  const std::string form_post = "POST /start HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  // 400 is hexadecimal for 1024, so one chunk fills max_body_bytes exactly and the second passes
  // it. No length is announced, so the server can only notice while it reads.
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
         // The 800 lines are 7890 bytes, and 7917 with the rest of the request, still under the
         // 8192 of max_header_bytes. The 431 therefore cannot come from the plain byte count
         // alone.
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
  // "x=" and 1022 letters make 1024 bytes, equal to max_body_bytes: the bound itself is allowed,
  // and the 1025 announced in the table is the first length refused.
  EXPECT_EQ(StatusOf(Exchange(form_post + "Content-Length: 1024\r\n\r\n" + body)), 303);
}

// Two bounds that act differently: past max_connections a client is left waiting and is served
// later, past max_per_ip it is closed without an answer.
TEST_F(ServerTest, ConnectionsPastTheBoundWaitAndThePerAddressShareIsBounded) {
  ServerLimits limits = Small();
  limits.max_connections = 2;
  // With 0 the share per address does not get in the way: third is served below while second, from
  // the same address, is still open.
  limits.max_per_ip = 0;
  limits.event_threads = 1;
  StartServer(limits);
  auto first = std::make_unique<Client>(server_->port());
  Client second(server_->port());
  std::this_thread::sleep_for(100ms);
  Client third(server_->port());
  // The kernel completes the handshake for a listening socket before the server accepts, so
  // connect succeeds even with both places taken.
  ASSERT_TRUE(third.connected()) << "the system's queue takes it";
  ASSERT_TRUE(third.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  // ReadResponse gives an empty string on a timeout as well as on a close. The next read on the
  // same client tells them apart: it gets the answer to this request, so the connection was only
  // waiting.
  EXPECT_EQ(third.ReadResponse(500ms), "") << "served past the bound";
  // Destroying the client closes its socket, which frees one of the two places.
  first.reset();
  EXPECT_EQ(StatusOf(third.ReadResponse(2000ms)), 200) << "served once another ended";
  // The first server is ended before StartServer makes another; otherwise the new one would be
  // built while the old one still ran.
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
  // The result is ignored, as the server may have closed the connection already and the send may
  // then fail.
  three.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(three.ReadUntilClosed(nothing, 2000ms));
  EXPECT_EQ(nothing, "") << "a third connection from one address is closed unanswered";
  // The two connections within the share are untouched by the refusal of the third.
  ASSERT_TRUE(one.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(one.ReadResponse()), 200);
}

// Two ways of being slow, each meant for its own timeout: a request that is never completed meets
// header_timeout, responses that are never read meet idle_timeout.
TEST_F(ServerTest, SlowClientsAreCut) {
  ServerLimits limits = Small();
  limits.header_timeout = 400ms;
  limits.idle_timeout = 1s;
  StartServer(limits);

  // Headers that trickle in, one byte every 100 ms: never idle, but never
  // complete either.
  Client trickle(server_->port());
  const auto start = std::chrono::steady_clock::now();
  // No blank line ends these headers. At 133 bytes and 100 ms each the whole text would take over
  // 13 s, far past the 400 ms allowed, while the gaps stay well under the idle timeout of 1 s.
  const std::string request = "GET / HTTP/1.1\r\nHost: t\r\nX-Slow: " + std::string(100, 'a');
  bool cut = false;
  for (char c : request) {
    // A send can still succeed just after the server has closed, since the kernel only learns of
    // it from the peer's reply. The failure may thus show a byte or more late.
    if (!trickle.Send(std::string_view(&c, 1))) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
    // Ends the loop if the server never cuts; the 4 s check below then fails.
    if (std::chrono::steady_clock::now() - start > 5s) break;
  }
  std::string got;
  // If no send failed, the close is looked for by reading instead.
  EXPECT_TRUE(cut || trickle.ReadUntilClosed(got, 2000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

  // A client that sends and never reads: the responses fill its small
  // receive buffer and the server's send buffer, then it is idle and cut.
  Client deaf(server_->port(), 4096);
  std::string pipelined;
  constexpr std::size_t kRequests = 20000;  // far more than the buffers hold answered
  for (std::size_t i = 0; i < kRequests; ++i) pipelined += "GET /style.css HTTP/1.1\r\nHost: t\r\n\r\n";
  // SendSome stops when the socket takes no more, so the last request may be sent only in part. A
  // blocking Send could hang here, as this client does not read.
  const std::size_t sent = deaf.SendSome(pipelined);
  ASSERT_GT(sent, 0u);
  // Well past the idle timeout of 1 s, with nothing read in the meantime.
  std::this_thread::sleep_for(2500ms);
  std::string answered;
  // Reads what was still in the buffers and then expects the close. A connection still open would
  // go on answering or fall quiet, and the quiet returns false after 3 s.
  EXPECT_TRUE(deaf.ReadUntilClosed(answered, 3000ms)) << "the connection was not closed";
  std::size_t responses = 0;
  for (std::size_t at = 0; (at = answered.find("HTTP/1.1 200", at)) != std::string::npos; ++at) ++responses;
  // A request is 36 bytes, so sent / 36 would be answered if nothing were cut. Dividing by 40 sets
  // the mark about a tenth lower: of 360000 bytes, 10000 requests, fewer than 9000 may be
  // answered.
  EXPECT_LT(responses, sent / 40) << "every request sent was answered: nothing was cut";

  // Neither holds the server up.
  EXPECT_EQ(StatusOf(Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n")), 200);
}

// Follows the order of a stop: StopAccepting, then WaitIdle until the open requests are done, then
// Stop.
TEST_F(ServerTest, StoppingFinishesTheRequestsInFlight) {
  StartServer(Small());
  Client slow(server_->port());
  // The blank line is held back, so the server has a request begun but not complete when the stop
  // comes. The pause after it lets the server take the connection first.
  ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\nHost: t\r\n"));  // not finished yet
  std::this_thread::sleep_for(100ms);
  server_->StopAccepting();
  Client late(server_->port());
  // Here connect itself has to fail, unlike a full server, where the system's queue still takes
  // the client.
  EXPECT_FALSE(late.connected()) << "no new connections once stopping";
  // False means the 200 ms ran out with slow's request still open.
  EXPECT_FALSE(server_->WaitIdle(200ms));
  ASSERT_TRUE(slow.Send("\r\n"));
  EXPECT_EQ(StatusOf(slow.ReadResponse()), 200);
  // The client has not closed its socket yet, so becoming idle must not depend on the client
  // hanging up.
  EXPECT_TRUE(server_->WaitIdle(2000ms));
  server_->Stop();
}


TEST_F(ServerTest, OddQuestionNumbersAreNotFound) {
  StartServer(Small());
  Client client(server_->port());
  const std::string cookie = "qxsurvey=" + Begin(client);
  // "qxsurvey=" is 9 characters. Begin returns an empty string when it finds no cookie, and this
  // stops the test there.
  ASSERT_EQ(cookie.size(), 9u + kTokenLength);
  ASSERT_TRUE(client.Send("GET /q/1 HTTP/1.1\r\nHost: t\r\nCookie: " + cookie + "\r\n\r\n"));
  // The same cookie gets a real page for /q/1, so the 404s below are due to the path and not to
  // the cookie.
  ASSERT_EQ(StatusOf(client.ReadResponse()), 200);
  // Only the plain decimal form of a number counts: no sign, leading zero, escape or trailing
  // text. The long ones catch overflow: 4294967297 is 2^32 + 1 and 18446744073709551617 is 2^64 +
  // 1, both of which would wrap round to question 1; 9223372036854775808 is 2^63, one more than a
  // signed 64-bit number holds.
  const char* paths[] = {"/q/-5", "/q/-1", "/q/-0", "/q/+1", "/q/01", "/q/1.0", "/q/%31",
                         "/q/1%00", "/q/0", "/q/7", "/q/", "/q/1/", "/q/1a", "/q/4294967297",
                         "/q/9223372036854775808", "/q/18446744073709551617"};
  for (const char* path : paths) {
    ASSERT_TRUE(client.Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nCookie: " + cookie +
                            "\r\n\r\n"));
    EXPECT_EQ(StatusOf(client.ReadResponse()), 404) << "GET " << path;
    // The form token is a made-up one, and still the answer is 404: the path is judged first. All
    // these requests share one connection, so a 404 must leave it open.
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
  // Sending needs its own thread. If nobody read while the 2000 requests went out, the responses
  // could fill the buffers, the server would stop reading, and Send would block for good.
  std::thread sender([&] { client.Send(pipelined); });
  int begun = 0;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (begun < kStarts && std::chrono::steady_clock::now() < until) {
    const std::string response = client.ReadResponse();
    // Empty means closed or silent for 3 s; begun then stays short and the count below fails.
    if (response.empty()) break;
    if (StatusOf(response) == 303 && !HeaderOf(response, "Set-Cookie").empty()) ++begun;
  }
  // The thread uses client and pipelined by reference, so it has to end before they do.
  sender.join();
  EXPECT_EQ(begun, kStarts);
  EXPECT_TRUE(Responses().empty()) << "a cookie alone holds nothing";
}

TEST_F(ServerTest, ResponsesBegunPerAddressAreBoundedPerMinute) {
  // Open comes before StartServer, which passes *handler_ to the new server.
  Open({.max_new_per_ip = 5});
  StartServer(Small());
  // First answers under tokens of one's own making, as fast as can be:
  // each would store a response.
  std::vector<int> statuses;
  std::string retry_after;
  for (int i = 0; i < 8; ++i) {
    // A token and the form token derived from it are enough for a first answer without any /start,
    // so the bound has to hold at the answer, where the response is stored.
    const std::string token = NewToken();
    const std::string response = Exchange(
        PostForm("/q/1", "qxsurvey=" + token, "form=" + FormToken(token) + "&answer=Y"));
    statuses.push_back(StatusOf(response));
    if (StatusOf(response) == 429) retry_after = HeaderOf(response, "Retry-After");
  }
  // The bucket holds five: the first five answers are stored and the next three refused, which is
  // why five records are counted below.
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

// Behind a trusted proxy, the limits per address and the cookies go by what
// it says of its client; anyone else saying the same is not believed.
TEST_F(ServerTest, ATrustedProxyNamesItsClientsAndTheirScheme) {
  Open({.max_new_per_ip = 1});
  ServerOptions options;
  ASSERT_TRUE(options.trusted.Add("127.0.0.1"));
  ServerLimits limits = Small();
  limits.max_per_ip = 1;
  StartServer(limits, options);
  // A first answer under a token of its own over client: a new response.
  const auto first_answer = [&](Client& client, std::string_view headers) {
    // A new token for each call makes each one a new response, so a 429 can only be due to the
    // address it is counted under.
    const std::string token = NewToken();
    EXPECT_TRUE(client.Send(PostForm("/q/1", "qxsurvey=" + token, "form=" + FormToken(token) + "&answer=Y",
                                     headers)));
    return StatusOf(client.ReadResponse());
  };
  // Two clients through the proxy: one start each a minute.
  Client proxy(server_->port(), 0, "127.0.0.1");
  EXPECT_EQ(first_answer(proxy, "X-Forwarded-For: 192.0.2.1\r\n"), 303);
  EXPECT_EQ(first_answer(proxy, "X-Forwarded-For: 192.0.2.1\r\n"), 429);
  EXPECT_EQ(first_answer(proxy, "X-Forwarded-For: 6.6.6.6, 192.0.2.2\r\n"), 303);
  EXPECT_EQ(first_answer(proxy, "X-Forwarded-For: 192.0.2.2\r\n"), 429) << "a made-up hop changes nothing";
  // Another peer's claims count for nothing: it is itself (over one
  // connection, the one its bound allows).
  Client other(server_->port(), 0, "127.0.0.2");
  EXPECT_EQ(first_answer(other, "X-Forwarded-For: 192.0.2.3\r\n"), 303);
  // A different address is claimed than in the call before, yet the one start is used up: both
  // were counted under 127.0.0.2.
  EXPECT_EQ(first_answer(other, "X-Forwarded-For: 192.0.2.4\r\n"), 429);
  EXPECT_EQ(Responses().size(), 3u);

  struct Case {
    const char* from;
    const char* proto;
    bool secure;
  };
  for (const Case c : {Case{"127.0.0.1", "https", true}, Case{"127.0.0.1", "http", false},
                       Case{"127.0.0.3", "https", false}}) {
    Client client(server_->port(), 0, c.from);
    ASSERT_TRUE(client.Send(PostForm("/start", "", "",
                                     "X-Forwarded-For: 192.0.2.9\r\nX-Forwarded-Proto: " + std::string(c.proto) +
                                         "\r\n")));
    const std::string begun = client.ReadResponse();
    // The Secure mark and Strict-Transport-Security go together, and appear only when the trusted
    // peer says https. The third case says https too, but from an address that is not trusted.
    EXPECT_EQ(HeaderOf(begun, "Set-Cookie").find("; Secure") != std::string::npos, c.secure) << begun;
    EXPECT_EQ(HeaderOf(begun, "Strict-Transport-Security").empty(), !c.secure) << begun;
  }

  // The proxy holds many connections for its clients; anyone else one.
  Client proxied_one(server_->port(), 0, "127.0.0.1");
  Client proxied_two(server_->port(), 0, "127.0.0.1");
  Client direct_one(server_->port(), 0, "127.0.0.4");
  // Gives the server time to take direct_one, so that direct_two is surely the one over the bound.
  std::this_thread::sleep_for(100ms);
  Client direct_two(server_->port(), 0, "127.0.0.4");
  for (Client* client : {&proxied_one, &proxied_two, &direct_one}) {
    ASSERT_TRUE(client->Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(StatusOf(client->ReadResponse()), 200);
  }
  std::string nothing;
  direct_two.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(direct_two.ReadUntilClosed(nothing, 2000ms));
  EXPECT_EQ(nothing, "");
}

// The threads of this process, as the kernel counts them.
int Threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The name with its colon is 8 characters; stoi skips the blank space before the number.
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST_F(ServerTest, AFewAddressesCannotLockOthersOut) {
  StartServer(ServerLimits{});
  // Counted after the start, so the server's own threads are in the base and only growth with the
  // connections shows.
  const int threads = Threads();
  // Ten addresses, each with 110 connections whose headers trickle in.
  std::vector<std::unique_ptr<Client>> slow;
  for (int address = 1; address <= 10; ++address) {
    const std::string from = "127.0.1." + std::to_string(address);
    for (int i = 0; i < 110; ++i) {
      slow.push_back(std::make_unique<Client>(server_->port(), 0, from.c_str()));
      // The header line is left open, so each of the 1100 connections waits in the middle of a
      // request.
      slow.back()->SendSome("GET / HTTP/1.1\r\nHost: t\r\nX-Slow: ");
    }
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(Threads(), threads + 4) << "connections cost threads";
  for (int round = 0; round < 4; ++round) {
    Client honest(server_->port());
    ASSERT_TRUE(honest.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(StatusOf(honest.ReadResponse(2000ms)), 200) << "round " << round;
    // One more byte to each keeps the slow connections from being idle between rounds. Results are
    // ignored, as some may have been cut by then.
    for (auto& client : slow) client->SendSome("a");
    std::this_thread::sleep_for(500ms);
  }
}

// Puts escape, bell and a bare carriage return into the method, and escape into the path. The
// statuses are not checked, only what the log makes of them.
TEST_F(ServerTest, ControlBytesNeverReachTheLog) {
  StartServer(Small());
  Exchange("GE\x1b]0;title\x07T / HTTP/1.1\r\nHost: t\r\n\r\n");
  Exchange("GE\rT / HTTP/1.1\r\nHost: t\r\n\r\n");
  Exchange("GET /\x1b[2J HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string log;
  // Log() without a text returns at once, since an empty text is found in any log, so the wait for
  // three lines is done here, for about 2 s at most.
  for (int i = 0; i < 100 && std::count(log.begin(), log.end(), '\n') < 3; ++i) {
    std::this_thread::sleep_for(20ms);
    log = Log();
  }
  for (char c : log) {
    // As a plain char, a byte from 0x80 up could be negative; unsigned it compares and prints as
    // its true value.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte) << " in " << log;
  }
}

TEST_F(ServerTest, TwoDifferentLengthsAreRefusedAndTheConnectionClosed) {
  StartServer(Small());
  // Read with length 0, these 36 bytes are a second request; read with the other length, they are
  // the body. A server and a proxy that chose differently would disagree on where the next request
  // starts.
  const std::string smuggled = "GET /style.css HTTP/1.1\r\nHost: t\r\n\r\n";
  Client client(server_->port());
  ASSERT_TRUE(client.Send("POST /start HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: 0\r\nContent-Length: " + std::to_string(smuggled.size()) +
                          "\r\n\r\n" + smuggled));
  std::string got;
  EXPECT_TRUE(client.ReadUntilClosed(got, 2000ms)) << "the connection stays open";
  EXPECT_EQ(StatusOf(got), 400) << got;
  // The search starts at 1 to pass over the status line of the 400 itself.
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
    // The cookie comes with a 303 and with no refusal.
    EXPECT_EQ(HeaderOf(response, "Set-Cookie").empty(), c.status != 303) << c.headers;
  }
}

TEST_F(ServerTest, AFrozenDatabaseServerIsWaitedForWithinTheBound) {
  test::PrivateServer pg;
  // Without a private database server on this machine the test is skipped, not failed.
  if (!pg.why_not().empty()) GTEST_SKIP() << pg.why_not();
  db_path_ = pg.conninfo();
  answers::StoreOptions store;
  // The bound under test: how long the store waits for the database before the request is given
  // up.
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
  // Sent but not read yet, so this request hangs on the frozen database while the next ones come
  // over connections of their own.
  ASSERT_TRUE(client.Send(PostForm("/q/2", cookie, "form=" + form + "&answer=5551234567")));
  // Meanwhile what needs no database is served as ever.
  EXPECT_EQ(StatusOf(Exchange("GET /style.css HTTP/1.1\r\nHost: t\r\n\r\n")), 200);
  EXPECT_EQ(StatusOf(Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n")), 200);
  // The read may wait 15 s, far longer than the store's 2 s, so a late answer is still seen and
  // then judged by the time it took.
  const std::string refused = client.ReadResponse(15s);
  const auto waited = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(StatusOf(refused), 503) << refused;
  EXPECT_EQ(HeaderOf(refused, "Retry-After"), "5");
  EXPECT_NE(refused.find("Please try again"), std::string::npos);
  EXPECT_LT(waited, 8s) << "the 2 s bound held nothing";
  // Slightly under 2 s to allow for timer slack; an answer sooner than that would mean the
  // database was not really frozen.
  EXPECT_GE(waited, 1900ms) << "not frozen";
  EXPECT_NE(Log(" POST /q/2 503 ").find("no answer from the server within 2 s"), std::string::npos)
      << Log();
  pg.Thaw();

  // The same answer again over the same connection. One record with both answers must result: the
  // refused try leaves no second record and does not lose the first answer.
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
  // The survey is replaced before Open, and the server is started only after that.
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
    // Both values are encoded, so an & or = or + in the typed text stays part of the answer
    // instead of splitting the form.
    const std::string body = "form=" + UrlEncode(form) + "&answer=" + UrlEncode(typed);
    EXPECT_TRUE(client.Send("POST /q/" + std::to_string(question) + " HTTP/1.1\r\nHost: t\r\nCookie: qxsurvey=" +
                            token + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
    const std::string response = client.ReadResponse();
    const std::size_t end = response.find("\r\n\r\n");
    // The body is what follows the blank line. With no response at all, status 0 and empty strings
    // are returned for the caller's checks to fail on.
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
    // New options for each case, so a value from an earlier one cannot pass for a parsed one.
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
