#pragma once
// A PostgreSQL server of a test's own (tests/support/pg_server.sh), for the
// tests that stop and start it, or freeze it. It is stopped and its folder removed when
// the object goes, and also when the test program dies any other way: a
// watcher process waits on a pipe the program holds open and stops the
// server once the pipe closes.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace qx::test {

class PrivateServer {
 public:
  PrivateServer() {
    const char* source = std::getenv("QX_SOURCE_DIR");
    script_ = std::string(source != nullptr ? source : ".") + "/tests/support/pg_server.sh";
    if (Shell("bash '" + script_ + "' bindir >/dev/null 2>&1") != 0) {
      why_not_ = "PostgreSQL is not installed (Debian: postgresql); the outage tests need a server of their own";
      return;
    }
    std::string pattern = "/tmp/qx-pg-outage.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      why_not_ = "no temporary folder";
      return;
    }
    dir_ = pattern;
    StartWatcher();
    std::string output;
    if (FILE* pipe = popen(("bash '" + script_ + "' start '" + dir_ + "' 2>&1").c_str(), "r")) {
      std::array<char, 512> buffer{};
      while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) output += buffer.data();
      if (pclose(pipe) != 0) {
        why_not_ = "the private server did not start: " + output;
        return;
      }
    }
    // "export QX_TEST_PG=host=/tmp/...\ port=5432\ ..." (quoted by printf %q)
    const std::string marker = "export QX_TEST_PG=";
    const std::size_t at = output.find(marker);
    if (at == std::string::npos) {
      why_not_ = "the private server said: " + output;
      return;
    }
    for (std::size_t i = at + marker.size(); i < output.size() && output[i] != '\n'; ++i) {
      if (output[i] == '\\' && i + 1 < output.size()) ++i;
      conninfo_ += output[i];
    }
  }

  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  ~PrivateServer() {
    Thaw();
    if (guard_ >= 0) ::close(guard_);  // the watcher stops the server and removes its folder
    if (watcher_ > 0) {
      int status = 0;
      while (::waitpid(watcher_, &status, 0) < 0 && errno == EINTR) {
      }
    } else if (!dir_.empty()) {
      Shell("bash '" + script_ + "' stop '" + dir_ + "' >/dev/null 2>&1");
    }
  }

  // Empty when the server runs; else why it does not.
  const std::string& why_not() const { return why_not_; }
  const std::string& conninfo() const { return conninfo_; }
  const std::string& folder() const { return dir_; }

  // The server goes away (a fast shutdown: sessions are ended) and comes back.
  bool Halt() { return Shell("bash '" + script_ + "' halt '" + dir_ + "'") == 0; }
  bool Resume() { return Shell("bash '" + script_ + "' resume '" + dir_ + "'") == 0; }

  // The server and every process it started stop where they are (SIGSTOP,
  // by the PIDs this server's folder names), as a server whose machine
  // hangs; Thaw lets them go on. False when there was nothing to stop.
  bool Freeze() {
    frozen_ = Processes();
    for (pid_t pid : frozen_) ::kill(pid, SIGSTOP);
    return !frozen_.empty();
  }
  void Thaw() {
    for (pid_t pid : frozen_) ::kill(pid, SIGCONT);
    frozen_.clear();
  }

 private:
  static int Shell(const std::string& command) { return std::system(command.c_str()); }

  void StartWatcher() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Its own session, so that a signal to the test's process group leaves
      // it running to clean up.
      ::setsid();
      ::dup2(fds[0], STDIN_FILENO);
      ::execl("/bin/bash", "bash", "-c", "cat >/dev/null; exec bash \"$0\" stop \"$1\" >/dev/null 2>&1",
              script_.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    if (pid < 0) {
      ::close(fds[1]);
      return;
    }
    watcher_ = pid;
    guard_ = fds[1];
  }

  // The postmaster (the first line of its PID file) and its children.
  std::vector<pid_t> Processes() const {
    std::vector<pid_t> pids;
    std::ifstream pid_file(dir_ + "/data/postmaster.pid");
    long postmaster = 0;
    if (!(pid_file >> postmaster) || postmaster <= 0) return pids;
    pids.push_back(static_cast<pid_t>(postmaster));
    std::ifstream children("/proc/" + std::to_string(postmaster) + "/task/" + std::to_string(postmaster) +
                           "/children");
    for (long child = 0; children >> child;) pids.push_back(static_cast<pid_t>(child));
    return pids;
  }

  std::string script_;
  std::string dir_;
  std::vector<pid_t> frozen_;
  std::string conninfo_;
  std::string why_not_;
  pid_t watcher_ = -1;
  int guard_ = -1;
};

}  // namespace qx::test
