#include "platform/signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "system/wait.h"

namespace qx::platform::signals {
namespace {

// Signals that the loop acts on: the handler records them and wakes the wait
// through the wake pipe.
constexpr std::array kRecordedSignals = {SIGWINCH, SIGCONT, SIGTSTP, SIGHUP, SIGTERM, SIGINT};
// Signals that end the program at once: the handler gives the terminal back
// and lets the signal take its earlier course.
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE,  SIGILL, SIGABRT,
                                      SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU};
constexpr std::size_t kHandledCount = kRecordedSignals.size() + kCrashSignals.size();
constexpr std::size_t kStopKinds = 3;  // SIGHUP, SIGTERM, SIGINT

volatile std::sig_atomic_t g_resize = 0;
volatile std::sig_atomic_t g_continue = 0;
volatile std::sig_atomic_t g_job_stop = 0;
// The stop signals in the order they came, each once.
volatile std::sig_atomic_t g_stops[kStopKinds] = {};
volatile std::sig_atomic_t g_stop_count = 0;

// The crash give-back: the terminal, its modes, and two byte buffers of
// which one is complete at any moment (the other is being written).
volatile std::sig_atomic_t g_crash_fd = -1;
termios g_crash_modes{};
constexpr std::size_t kCrashBytesMax = 256;
std::array<std::array<char, kCrashBytesMax>, 2> g_crash_bytes{};
std::array<std::size_t, 2> g_crash_length{};
volatile std::sig_atomic_t g_crash_slot = 0;

struct SavedAction {
  int signo = 0;
  struct sigaction action {};
  bool installed = false;
};
std::array<SavedAction, kHandledCount> g_saved{};

bool g_altstack_ours = false;
alignas(16) std::array<char, 64 * 1024> g_altstack{};

bool IsStop(int signo) { return signo == SIGHUP || signo == SIGTERM || signo == SIGINT; }

// A signal the parent had ignored stays ignored (as under nohup).
bool KeepsIgnore(int signo) {
  return signo != SIGWINCH && signo != SIGCONT && signo != SIGSEGV && signo != SIGBUS &&
         signo != SIGFPE && signo != SIGILL && signo != SIGABRT;
}

bool IsIgnored(const struct sigaction& action) {
  return action.sa_handler == SIG_IGN && (action.sa_flags & SA_SIGINFO) == 0;
}

void AddStop(int signo) {
  const int count = g_stop_count;
  for (int i = 0; i < count; ++i) {
    if (g_stops[i] == signo) return;
  }
  if (count >= static_cast<int>(kStopKinds)) return;
  g_stops[count] = signo;
  g_stop_count = count + 1;
}

extern "C" void RecordSignal(int signo) {
  const int saved_errno = errno;
  switch (signo) {
    case SIGWINCH: g_resize = 1; break;
    case SIGCONT: g_continue = 1; break;
    case SIGTSTP: g_job_stop = 1; break;
    default:
      if (IsStop(signo)) AddStop(signo);
      break;
  }
  sys::Wake();
  errno = saved_errno;
}

extern "C" void OnCrash(int signo) {
  EmergencyRestore();
  for (const SavedAction& saved : g_saved) {
    if (saved.installed && saved.signo == signo) sigaction(signo, &saved.action, nullptr);
  }
  // Delivered again once this handler returns (it is blocked meanwhile); a
  // fault re-executes and faults again under the earlier disposition.
  raise(signo);
}

extern "C" void IgnoreSignal(int /*signo*/) {}

sigset_t RecordedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : kRecordedSignals) sigaddset(&set, signo);
  return set;
}

void WriteBounded(int fd, const char* data, std::size_t size) {
  // The descriptor does not block: a terminal that takes nothing for a
  // moment gets what it took.
  int waits = 0;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < 2) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

}  // namespace

void Install() {
  sys::OpenWakePipe();
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t ours{};
    ours.ss_sp = g_altstack.data();
    ours.ss_size = g_altstack.size();
    g_altstack_ours = sigaltstack(&ours, nullptr) == 0;
  }

  sigset_t unblock;
  sigemptyset(&unblock);
  std::size_t slot = 0;
  auto install = [&](int signo, struct sigaction action) {
    SavedAction& saved = g_saved[slot++];
    saved.signo = signo;
    saved.installed = false;
    if (sigaction(signo, nullptr, &saved.action) != 0) return;
    if (KeepsIgnore(signo) && IsIgnored(saved.action)) return;
    // Interrupted file reads and writes elsewhere carry on by themselves;
    // a wait is woken through the wake pipe.
    if (sigaction(signo, &action, nullptr) == 0) {
      saved.installed = true;
      sigaddset(&unblock, signo);
    }
  };
  struct sigaction record {};
  record.sa_handler = RecordSignal;
  record.sa_mask = RecordedSet();  // one handler at a time keeps the order
  record.sa_flags = SA_RESTART;
  for (int signo : kRecordedSignals) install(signo, record);
  struct sigaction crash {};
  crash.sa_handler = OnCrash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESTART | SA_ONSTACK;
  for (int signo : kCrashSignals) install(signo, crash);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

void Remove() noexcept {
  for (SavedAction& saved : g_saved) {
    if (saved.installed) sigaction(saved.signo, &saved.action, nullptr);
    saved.installed = false;
  }
  if (g_altstack_ours) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    g_altstack_ours = false;
  }
  sys::CloseWakePipe();
}

bool AnyRecorded() {
  return g_resize != 0 || g_continue != 0 || g_job_stop != 0 || g_stop_count != 0;
}

namespace {
bool Take(volatile std::sig_atomic_t& flag) {
  if (flag == 0) return false;
  flag = 0;
  return true;
}
}  // namespace

bool TakeResize() { return Take(g_resize); }
bool TakeContinue() { return Take(g_continue); }
bool TakeJobStop() { return Take(g_job_stop); }

int FirstStop() { return g_stop_count > 0 ? static_cast<int>(g_stops[0]) : 0; }

void RecordStop(int signo) {
  const sigset_t set = RecordedSet();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &set, &old);
  AddStop(signo);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void Clear() {
  g_resize = 0;
  g_continue = 0;
  g_job_stop = 0;
  g_stop_count = 0;
}

void SetJobStopDefault(bool to_default) {
  for (const SavedAction& saved : g_saved) {
    if (saved.signo != SIGTSTP || !saved.installed) continue;
    struct sigaction action {};
    action.sa_handler = to_default ? SIG_DFL : RecordSignal;
    action.sa_mask = RecordedSet();
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
  }
}

void SetCrashTerminal(int fd, const termios& modes) {
  g_crash_fd = -1;
  g_crash_modes = modes;
  g_crash_length = {};
  // The modes are in place before a handler can see the descriptor.
  std::atomic_signal_fence(std::memory_order_release);
  g_crash_fd = fd;
}

void SetCrashBytes(std::string_view bytes) {
  const int next = 1 - g_crash_slot;
  auto& buffer = g_crash_bytes[static_cast<std::size_t>(next)];
  const std::size_t length = std::min(bytes.size(), buffer.size());
  std::copy_n(bytes.data(), length, buffer.data());
  g_crash_length[static_cast<std::size_t>(next)] = length;
  // The bytes and their length are in place before a handler can see the
  // slot: the compiler may not move those stores past this one.
  std::atomic_signal_fence(std::memory_order_release);
  g_crash_slot = next;
}

void EmergencyRestore() noexcept {
  const int fd = g_crash_fd;
  if (fd < 0) return;
  g_crash_fd = -1;
  const auto slot = static_cast<std::size_t>(g_crash_slot);
  // Pairs with the fences in SetCrashTerminal and SetCrashBytes: what they
  // published is read only after the descriptor and the slot.
  std::atomic_signal_fence(std::memory_order_acquire);
  WriteBounded(fd, g_crash_bytes[slot].data(), g_crash_length[slot]);
  tcsetattr(fd, TCSANOW, &g_crash_modes);
}

void HoldStops() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&set, signo);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void EndBySignal(int signo) {
  std::signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signo);
}

sys::UniqueFd WatchStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&set, signo);
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "blocking the stop signals");
  }
  sys::UniqueFd fd(signalfd(-1, &set, SFD_CLOEXEC));
  if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  return fd;
}

int TakeWatchedSignal(int fd) {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t got = ::read(fd, &info, sizeof info);
    if (got < 0 && errno == EINTR) continue;
    return got == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
  }
}

void IgnoreWriteFailures() {
  for (int signo : {SIGPIPE, SIGXFSZ}) {
    struct sigaction current {};
    if (sigaction(signo, nullptr, &current) != 0 || IsIgnored(current)) continue;
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signo, &action, nullptr);
  }
}

}  // namespace qx::platform::signals
