// Load benchmark for `qxsurvey serve`: N respondents at once on loopback,
// each a cookie session through every page of a ten-question questionnaire
// (the first page, Begin, each question page and its answer, the thank-you
// page), as a browser goes: a GET for every page, a POST for every answer,
// the redirect followed.
//
// A load generator of its own (one thread, epoll, non-blocking sockets,
// keep-alive), since the ready-made tools walk no multi-page session with a
// cookie and a per-page form token. It starts the server itself on
// 127.0.0.1 and a free port, sends traffic only there, stops after the
// sessions or the time bound, then checks the database: every response
// complete, every answer the one its respondent sent (nothing lost, nothing
// mixed). It prints answers per second, request latencies (p50, p99, max)
// and the server's peak memory (VmHWM).
//
//   bench_serve_load QXSURVEY [--sessions N] [--seconds S] [--think MS]
//                    [--db DB] [--db-connections N] [--servers N]
//                    [--keep FOLDER]
//
// --think MS: each respondent reads a question page for MS milliseconds
// before sending its answer (0, the default: all at full speed).
// --servers N: N serve processes over the one database, each on a port of
// its own, the respondents shared among them as a load balancer would
// (respondent i on server i mod N; any may serve any respondent).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "answers/open_store.h"
#include "answers/sql.h"
#include "answers/store.h"

// Drives a survey server with many scripted respondents, then compares the stored answers with
// what was sent. Each session is a small state machine with one request under way at a time: Run
// wakes it, Next builds the request for its step, Flush sends it, Receive collects the response,
// and Answered checks it, advances the step and calls Next again or puts the session to sleep.
// Sent and Kept are pure functions of respondent and question, so generator and final check agree
// without sharing a record. Each generator thread has its own Load, and main merges their
// statistics only after joining them. The server must be measured while it runs and ended before
// the database is read.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Ten questions, every kind twice.
constexpr const char* kQuestionnaire =
    "? Q1 yes or no ?\n\r\n"
    "# Q2 phone ?\n\r\n"
    ": Q3 name ?\n\r\n"
    "; Q4 remark ?\n\r\n"
    "@ Q5 date ?\n\r\n"
    "? Q6 yes or no ?\n\r\n"
    "# Q7 phone ?\n\r\n"
    ": Q8 town ?\n\r\n"
    "; Q9 remark ?\n\r\n"
    "@ Q10 date ?\n\r\n";
// Must match the number of questions in the text above: the step numbering, the last redirect and
// the final check are all computed from it.
constexpr int kQuestions = 10;

// Two digits of n (below 100).
std::string Two(int n) { return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10); }

// What respondent i sends for question q (1-based), and what is kept. The
// dates are month, day and year, of days that exist.
std::string Sent(int i, int q) {
  switch (q) {
    case 1: return i % 2 ? "Y" : "N";
    case 6: return i % 3 ? "N" : "Y";
    case 2: return "555-" + std::to_string(1000000 + i).substr(1, 3) + "-" + std::to_string(10000 + i % 10000).substr(1);
    case 7: return std::to_string(2000000000LL + i);
    case 3: return "respondent " + std::to_string(i);
    case 8: return "Town \xC3\xA9 " + std::to_string(i * 7);
    case 4: return i % 4 ? "remark " + std::to_string(i) : "";
    case 9: return "<b>" + std::to_string(i) + " & co</b>";
    case 5: return Two(i % 12 + 1) + Two(i / 12 % 28 + 1) + Two(i / 336 % 100);
    case 10: return "12-" + Two(1 + i % 31) + "-26";
  }
  return {};
}

// The value expected in the database: phone numbers and dates lose their hyphens, everything else
// stays as sent. For i = 42, question 10 is sent as 12-52-26 and must be kept as 125226. A change
// to what the server normalizes has to be mirrored here, or correct answers count as wrong.
std::string Kept(int i, int q) {
  std::string sent = Sent(i, q);
  if (q == 2 || q == 7 || q == 5 || q == 10) {
    sent.erase(std::remove(sent.begin(), sent.end(), '-'), sent.end());
  }
  return sent;
}

// Encodes a value for a form body. It works byte by byte, so a two-byte UTF-8 letter becomes two
// escapes: C3 A9 turns into %C3%A9.
std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // isalnum is undefined for negative values, which a plain char may hold for bytes above 127.
    // The unsigned byte also keeps the shift below within the hex table.
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || b == '-' || b == '_' || b == '.') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// One respondent's progress and connection. The request in out is kept after it has been sent,
// because a reconnect sends the same bytes again from the start.
struct Session {
  int id = 0;
  int fd = -1;
  int source = 0;  // 127.0.0.(2 + source)
  // The next page: 0 the first page, 1 Begin, then 2q for GET /q/q and
  // 2q+1 for its answer, 2*11 the thank-you page; past it, done.
  int step = 0;
  // The cookie's value, set once by the answer to Begin. The form value below is replaced on each
  // question page and goes back with that page's answer.
  std::string token;
  std::string form;
  std::string out;
  // How many bytes of out the socket has taken so far; a partial send resumes here.
  std::size_t written = 0;
  std::string in;
  // Set when Next builds a request and left alone by Reconnect, so a measured latency includes
  // connecting and any resends.
  Clock::time_point sent_at;
  bool done = false;
  // Counts over the whole session and is not reset by a successful request.
  int retries = 0;
};

// Times are kept as raw samples, since percentiles of separate groups could not be combined into a
// percentile of the whole.
struct Stats {
  std::vector<double> answer_ms;
  std::vector<double> all_ms;
  long requests = 0;
  long failures = 0;
  long reconnects = 0;
  std::map<int, long> statuses;
};

// Takes the values by copy, so sorting leaves the caller's order alone. The index is rounded down:
// with four values, p = 0.5 gives 1.5 and picks the second smallest, while p = 1 picks the
// maximum.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

class Load {
 public:
  // The sessions first .. first + count - 1 (their numbers pick their
  // answers), on an epoll of their own.
  Load(std::vector<std::uint16_t> ports, int first, int count, std::chrono::milliseconds think)
      : ports_(std::move(ports)), first_(first), think_(think) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    sessions_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      sessions_[static_cast<std::size_t>(i)].id = first + i;
      sessions_[static_cast<std::size_t>(i)].source = (first + i) % 8;
    }
  }
  ~Load() {
    for (Session& s : sessions_) {
      if (s.fd >= 0) ::close(s.fd);
    }
    ::close(epoll_);
  }

  // Runs until every session is done or the deadline passes.
  bool Run(Clock::time_point deadline) {
    // Respondents arrive spread over the first think time, not all in the
    // same millisecond.
    for (Session& s : sessions_) {
      // Multiplying by 7919 scatters neighbouring sessions over the interval: with a think time of
      // 1000 ms, sessions 1, 2 and 3 start after 919, 838 and 757 ms. Without a think time the
      // modulo would divide by zero, hence the separate case.
      const auto offset = think_.count() > 0 ? std::chrono::milliseconds(s.id * 7919 % think_.count())
                                             : std::chrono::milliseconds(0);
      sleeping_.emplace(Clock::now() + offset, &s);
    }
    epoll_event events[256];
    while (remaining_ > 0 && Clock::now() < deadline) {
      const auto now = Clock::now();
      while (!sleeping_.empty() && sleeping_.begin()->first <= now) {
        Session* s = sleeping_.begin()->second;
        // Erased before Next runs, so a session is started once per entry in the queue.
        sleeping_.erase(sleeping_.begin());
        Next(*s);
      }
      // Waiting at most 200 ms makes the loop look at the deadline regularly even when no socket
      // has news.
      int wait = 200;
      if (!sleeping_.empty()) {
        // Rounded up, because a remainder under a millisecond would otherwise become a wait of 0
        // and the loop would spin until the sleeper is due.
        const auto until = std::chrono::ceil<std::chrono::milliseconds>(sleeping_.begin()->first - now);
        wait = static_cast<int>(std::clamp<long>(until.count(), 0, 200));
      }
      const int ready = epoll_wait(epoll_, events, 256, wait);
      for (int k = 0; k < ready; ++k) {
        // Events carry the session number rather than the descriptor, so they find the session
        // whichever socket it now has. The group's first number is subtracted to get the index:
        // session 250 of a group starting at 250 is element 0.
        Session& s = sessions_[events[k].data.u32 - static_cast<std::uint32_t>(first_)];
        if (events[k].events & (EPOLLERR | EPOLLHUP)) {
          // The remaining flags of this event belong to the socket that has just been replaced, so
          // they are skipped.
          Reconnect(s);
          continue;
        }
        // Writability also announces that a pending connect has finished, which is when a request
        // queued by Next on a new connection first goes out.
        if (events[k].events & EPOLLOUT) Flush(s);
        if (events[k].events & EPOLLIN) Receive(s);
      }
    }
    return remaining_ == 0;
  }

  Stats& stats() { return stats_; }
  int remaining() const { return remaining_; }

 private:
  bool Connect(Session& s) {
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<unsigned>(s.source));
    ::bind(s.fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(ports_[static_cast<std::size_t>(s.id) % ports_.size()]);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
        errno != EINPROGRESS) {
      ::close(s.fd);
      s.fd = -1;
      return false;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLET;
    event.data.u32 = static_cast<std::uint32_t>(s.id);
    epoll_ctl(epoll_, EPOLL_CTL_ADD, s.fd, &event);
    return true;
  }

  // Replaces the connection and rewinds the current request without changing the step. Nothing is
  // sent here; the new socket's writable event makes Flush send the request from its first byte.
  void Reconnect(Session& s) {
    if (s.fd >= 0) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
      ::close(s.fd);
      s.fd = -1;
    }
    ++stats_.reconnects;
    // The limit keeps a session from retrying forever: twenty reconnects are allowed, the
    // twenty-first ends it as failed.
    if (++s.retries > 20) {
      Fail(s, "too many reconnects");
      return;
    }
    // Part of a response from the old connection must not be joined to the one that the new
    // connection brings.
    s.in.clear();
    s.written = 0;
    if (!Connect(s)) Fail(s, "cannot connect");
  }

  void Fail(Session& s, const char* why) {
    // Ending a session twice would lower the remaining count twice and let Run stop while others
    // are still under way.
    if (s.done) return;
    // Prints only the first five failures of each group, so that a dead server does not flood the
    // terminal; all of them are still counted.
    if (stats_.failures < 5) std::fprintf(stderr, "session %d: %s\n", s.id, why);
    ++stats_.failures;
    s.done = true;
    --remaining_;
    if (s.fd >= 0) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
      ::close(s.fd);
      s.fd = -1;
    }
  }

  std::string Cookie(const Session& s) const {
    // Empty until Begin has been answered, so the first two requests carry no cookie.
    return s.token.empty() ? std::string() : "Cookie: qxsurvey=" + s.token + "\r\n";
  }

  // Builds the request of the session's step and starts sending it.
  void Next(Session& s) {
    // Step 22 is the thank-you page, so a session reaches 23 only after that page has been
    // checked. A full session therefore has 23 steps, 0 to 22.
    if (s.step > 2 * (kQuestions + 1)) {
      s.done = true;
      --remaining_;
      epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
      ::close(s.fd);
      s.fd = -1;
      return;
    }
    std::string path;
    std::string body;
    bool post = false;
    if (s.step == 0) {
      path = "/";
    } else if (s.step == 1) {
      path = "/start";
      post = true;
    } else if (s.step == 2 * (kQuestions + 1)) {
      path = "/done";
    } else {
      // Two steps share a question: 4 and 5 both give q = 2, the even one fetching the page and
      // the odd one posting its answer.
      const int q = s.step / 2;
      path = "/q/" + std::to_string(q);
      if (s.step % 2 == 1) {
        post = true;
        body = "form=" + s.form + "&answer=" + UrlEncode(Sent(s.id, q));
      }
    }
    s.out = (post ? "POST " : "GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Cookie(s);
    if (post) {
      // The length counts encoded bytes. Begin posts an empty body and so announces a length of 0.
      s.out += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n";
    }
    s.out += "\r\n" + body;
    s.written = 0;
    s.in.clear();
    s.sent_at = Clock::now();
    // An open keep-alive connection is reused; a new one is made only for the first request or
    // after the last socket was closed.
    if (s.fd < 0 && !Connect(s)) {
      Fail(s, "cannot connect");
      return;
    }
    // On a connection still being made, send reports EAGAIN and the writable event finishes the
    // job.
    Flush(s);
  }

  void Flush(Session& s) {
    while (s.written < s.out.size()) {
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
      // and end the whole benchmark.
      const ssize_t sent = ::send(s.fd, s.out.data() + s.written, s.out.size() - s.written, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        Reconnect(s);
        return;
      }
      s.written += static_cast<std::size_t>(sent);
    }
  }

  // Reads all there is before judging the response, as edge triggering demands. A close by the
  // server counts as a normal end when the response is already whole.
  void Receive(Session& s) {
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::recv(s.fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        s.in.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // Closed by the server (an idle keep-alive, or Connection: close):
      // send the same request again on a new connection.
      if (!Complete(s)) {
        Reconnect(s);
        return;
      }
      break;
    }
    if (Complete(s)) Answered(s);
  }

  // Whether s.in holds a whole response.
  static bool Complete(const Session& s) {
    const std::size_t end = s.in.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    // The body starts four bytes after the header's end, past the blank line. With the header
    // ending at 100 and a length of 250, the response is whole at 354 bytes.
    return s.in.size() >= end + 4 + Length(s.in.substr(0, end));
  }

  // Reads the body length whatever the case of the header's name. A response that states none is
  // taken to have no body, so it counts as complete as soon as its header has arrived.
  static std::size_t Length(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("\r\ncontent-length: ");
    // 18 is the length of the searched text, line break included. Lowercasing keeps every offset,
    // so the position found in the copy is valid in the original.
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 18));
  }

  // Unlike Length, this matches the name's case exactly. The 4 covers the line break before the
  // name and the colon and blank after it. For the last header no line break follows, and substr
  // then simply runs to the end.
  static std::string Header(const std::string& head, std::string_view name) {
    const std::size_t at = head.find(std::string("\r\n") + std::string(name) + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }

  // Checks the response against what the session's step expects. A step advances only after its
  // check has passed; a mismatch ends the session as failed.
  void Answered(Session& s) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - s.sent_at).count();
    ++stats_.requests;
    stats_.all_ms.push_back(ms);
    // True for the odd steps 3 to 21. Begin is step 1, also a POST, but it answers no question and
    // stays out of the answer latencies.
    const bool answer = s.step >= 2 && s.step % 2 == 1 && s.step < 2 * (kQuestions + 1);
    if (answer) stats_.answer_ms.push_back(ms);
    // The status code follows "HTTP/1.1 ", which is nine characters long.
    const int status = std::atoi(s.in.c_str() + 9);
    ++stats_.statuses[status];
    const std::size_t end = s.in.find("\r\n\r\n");
    const std::string head = s.in.substr(0, end);
    const std::string body = s.in.substr(end + 4);
    const bool closing = Header(head, "Connection") == "close";

    if (s.step == 1) {
      const std::string cookie = Header(head, "Set-Cookie");
      // Takes what lies between the first equals sign and the first semicolon. A missing header
      // yields an empty token, which the length check on the next line turns into a failure.
      s.token = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
      if (status != 303 || s.token.size() != 32) return Fail(s, "no cookie from Begin");
    } else if (s.step >= 2 && s.step % 2 == 0 && s.step < 2 * (kQuestions + 1)) {
      const std::string marker = "name=\"form\" value=\"";
      const std::size_t at = body.find(marker);
      if (status != 200 || at == std::string::npos) return Fail(s, "no form on a question page");
      // The form value is taken as the 64 characters after the marker and sent back unchanged with
      // the answer.
      s.form = body.substr(at + marker.size(), 64);
    } else if (answer) {
      const int q = s.step / 2;
      // The redirect is compared, not parsed for the next path: after question 3 it must be /q/4,
      // after question 10 /done, which is also what Next builds for the following step.
      const std::string want = q == kQuestions ? "/done" : "/q/" + std::to_string(q + 1);
      // The refused attempt has already been counted among the requests, latencies and statuses,
      // and resending it uses up one of the session's reconnects.
      if (status == 503) {
        // Busy: the answer was not taken; send it again.
        s.written = 0;
        s.in.clear();
        Reconnect(s);
        return;
      }
      if (status != 303 || Header(head, "Location") != want) return Fail(s, "an answer was not taken");
    } else if (s.step == 2 * (kQuestions + 1)) {
      if (status != 200 || body.find("Thank you") == std::string::npos) return Fail(s, "no thank-you page");
    } else if (status != 200) {
      return Fail(s, "the first page failed");
    }
    s.in.clear();
    ++s.step;
    // The socket is given up before the next request, and the -1 makes Next open a new one.
    if (closing) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
      ::close(s.fd);
      s.fd = -1;
    }
    // A respondent reads each question page before answering it.
    if (think_.count() > 0 && s.step >= 3 && s.step % 2 == 1 && s.step < 2 * (kQuestions + 1)) {
      // The step already points at the answer, so when Run wakes the session, Next posts it. The
      // form value was saved above and is still at hand.
      sleeping_.emplace(Clock::now() + think_, &s);
      return;
    }
    Next(s);
  }

  std::vector<std::uint16_t> ports_;
  int first_;
  std::chrono::milliseconds think_;
  // Ordered by wake time, so Run needs to look only at the front. A multimap, because several
  // sessions may be due at the same instant.
  std::multimap<Clock::time_point, Session*> sleeping_;
  int epoll_;
  std::vector<Session> sessions_;
  int remaining_ = 0;
  Stats stats_;

 public:
  // Sets how many sessions Run has to wait for. Without this call the count is 0 and Run returns
  // true at once, having sent nothing.
  void Arm() { remaining_ = static_cast<int>(sessions_.size()); }
};

// The server's CPU time so far (user + system), in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program's name is in parentheses and may itself hold blanks or parentheses, so counting
  // starts after the last closing one. The first word read there is field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    // Fields 14 and 15 are user and system time in clock ticks: 250 and 50 ticks at 100 per second
    // make 3 seconds.
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The kernel's high-water mark of resident memory, in KiB, or -1 if the line is not there. Like
// CpuSeconds, it needs the process to exist still.
long PeakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_serve_load QXSURVEY [--sessions N] [--seconds S] [--think MS] [--db DB] [--db-connections N] [--servers N] [--keep FOLDER]\n");
    return 2;
  }
  const std::string program = argv[1];
  int sessions = 1000;
  int seconds = 60;
  std::string db;
  std::string readers;
  std::string keep;
  int think = 0;
  int servers = 1;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--sessions") sessions = std::atoi(argv[i + 1]);
    else if (option == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (option == "--db") db = argv[i + 1];
    else if (option == "--db-connections") readers = argv[i + 1];
    else if (option == "--keep") keep = argv[i + 1];
    else if (option == "--think") think = std::atoi(argv[i + 1]);
    else if (option == "--servers") servers = std::atoi(argv[i + 1]);
  }
  servers = std::clamp(servers, 1, 16);
  sessions = std::clamp(sessions, 1, 20000);
  think = std::clamp(think, 0, 10000);
  seconds = std::clamp(seconds, 1, 600);

  std::string folder = keep;
  if (folder.empty()) {
    std::string pattern = "/tmp/qx-serve-load-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    folder = pattern;
  } else {
    std::filesystem::create_directories(folder);
  }
  const std::string que = folder + "/LOAD.QUE";
  std::ofstream(que, std::ios::binary) << kQuestionnaire;
  if (db.empty()) db = folder + "/LOAD.db";
  std::filesystem::remove(db);
  std::filesystem::remove(db + "-wal");
  std::filesystem::remove(db + "-shm");

  // The servers, each on a free port; the first line each prints on
  // standard output is its link. The first makes the questionnaire's
  // version before the others start.
  std::vector<pid_t> pids;
  std::vector<std::uint16_t> ports;
  std::vector<int> outputs;
  auto stop_all = [&] {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  };
  for (int n = 0; n < servers; ++n) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string log = folder + "/serve" + (n == 0 ? std::string() : std::to_string(n + 1)) + ".log";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = {program, "serve", que, "--db", db, "--listen", "127.0.0.1:0",
                                      "--max-connections", std::to_string(sessions + 64),
                                      "--max-per-ip", "0", "--max-new-per-ip", "0"};
    if (!readers.empty()) {
      words.push_back("--db-connections");
      words.push_back(readers);
    }
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    pid_t server = 0;
    const int spawned = posix_spawn(&server, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      std::fprintf(stderr, "cannot start %s\n", program.c_str());
      stop_all();
      return 1;
    }
    pids.push_back(server);
    outputs.push_back(out[0]);
    std::string first;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first += c;
    const std::size_t colon = first.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(first.c_str() + colon + 1);
    if (port <= 0) {
      std::fprintf(stderr, "the server printed no link: %s (see %s)\n", first.c_str(), log.c_str());
      stop_all();
      return 1;
    }
    ports.push_back(static_cast<std::uint16_t>(port));
  }

  // The respondents in four groups, each on a thread of its own, so that
  // the generator is not what the latencies measure.
  constexpr int kGenerators = 4;
  std::vector<std::unique_ptr<Load>> loads;
  for (int g = 0; g < kGenerators; ++g) {
    const int from = sessions * g / kGenerators;
    const int to = sessions * (g + 1) / kGenerators;
    loads.push_back(std::make_unique<Load>(ports, from, to - from, std::chrono::milliseconds(think)));
    loads.back()->Arm();
  }
  const auto start = Clock::now();
  std::vector<std::thread> generators;
  std::vector<char> finished_each(kGenerators, 0);
  for (int g = 0; g < kGenerators; ++g) {
    generators.emplace_back([&, g] {
      finished_each[static_cast<std::size_t>(g)] = loads[static_cast<std::size_t>(g)]->Run(start + std::chrono::seconds(seconds));
    });
  }
  for (std::thread& generator : generators) generator.join();
  const bool finished = std::all_of(finished_each.begin(), finished_each.end(), [](char f) { return f != 0; });
  Stats stats;
  int unfinished = 0;
  for (auto& load : loads) {
    Stats& part = load->stats();
    stats.answer_ms.insert(stats.answer_ms.end(), part.answer_ms.begin(), part.answer_ms.end());
    stats.all_ms.insert(stats.all_ms.end(), part.all_ms.begin(), part.all_ms.end());
    stats.requests += part.requests;
    stats.failures += part.failures;
    stats.reconnects += part.reconnects;
    for (const auto& [code, count] : part.statuses) stats.statuses[code] += count;
    unfinished += load->remaining();
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  long peak = 0;
  double cpu = 0;
  for (pid_t pid : pids) {
    peak = std::max(peak, PeakKiB(pid));
    cpu += CpuSeconds(pid);
  }
  bool stopped_well = true;
  for (pid_t pid : pids) kill(pid, SIGTERM);
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    stopped_well = stopped_well && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  for (int fd : outputs) ::close(fd);

  // Nothing lost, nothing mixed: every respondent's answers, as sent.
  long complete = 0;
  long wrong = 0;
  long answers = 0;
  {
    auto database = qx::answers::OpenDatabase(db);
    qx::answers::AnswerStore store(*database);
    std::vector<bool> seen(static_cast<std::size_t>(sessions), false);
    store.ForEachResponse("LOAD.QUE", std::nullopt, [&](const qx::ResponseRecord& r) {
      if (r.complete) ++complete;
      const auto& name = r.answers.size() > 2 ? r.answers[2] : std::nullopt;
      if (!name || !name->starts_with("respondent ")) {
        ++wrong;
        return;
      }
      const int i = std::atoi(name->c_str() + 11);
      if (i < 0 || i >= sessions || seen[static_cast<std::size_t>(i)]) {
        ++wrong;
        return;
      }
      seen[static_cast<std::size_t>(i)] = true;
      for (int q = 1; q <= kQuestions; ++q) {
        const auto& value = r.answers[static_cast<std::size_t>(q - 1)];
        if (value) ++answers;
        if (!value || *value != Kept(i, q)) {
          ++wrong;
          break;
        }
      }
    });
  }

  std::printf("sessions            %d (%d unfinished, %ld failed, %ld reconnects)\n", sessions,
              unfinished, stats.failures, stats.reconnects);
  std::printf("requests            %ld in %.2f s (%.0f/s)\n", stats.requests, elapsed,
              static_cast<double>(stats.requests) / elapsed);
  std::printf("answers committed   %ld (%.0f/s)\n", answers, static_cast<double>(answers) / elapsed);
  std::printf("answer requests     p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              Percentile(stats.answer_ms, 0.50), Percentile(stats.answer_ms, 0.99),
              Percentile(stats.answer_ms, 1.0));
  std::printf("all requests        p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              Percentile(stats.all_ms, 0.50), Percentile(stats.all_ms, 0.99),
              Percentile(stats.all_ms, 1.0));
  std::printf("statuses           ");
  for (const auto& [code, count] : stats.statuses) std::printf(" %d:%ld", code, count);
  std::printf("\n");
  std::printf("servers             %d\n", servers);
  std::printf("server peak memory  %.1f MB (VmHWM, the largest)\n", static_cast<double>(peak) / 1024.0);
  std::printf("server CPU          %.2f s (%.0f %% of one core, all servers)\n", cpu, 100 * cpu / elapsed);
  std::printf("responses complete  %ld of %d; wrong or mixed %ld\n", complete, sessions, wrong);
  std::printf("server exit         %s\n", stopped_well ? "0 after SIGTERM" : "NOT 0");
  if (keep.empty()) std::filesystem::remove_all(folder);
  const bool ok = finished && stats.failures == 0 && wrong == 0 && complete == sessions && stopped_well;
  std::printf("%s\n", ok ? "nothing lost, nothing mixed" : "FAILED");
  return ok ? 0 : 1;
}
