#include "storage/child_processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "system/unique_fd.h"
#include "system/wait.h"

namespace qx {

namespace {

// posix_spawn's argument and environment arrays: pointers into copies that
// live as long as this record.
struct CStringArray {
  explicit CStringArray(const std::vector<std::string>& texts) : storage(texts) {
    for (std::string& text : storage) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// Owns the spawn attributes for one start.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // The child starts with every signal at its default and none blocked,
  // whatever this program has set up for its own terminal handling.
  int SetUpSignals() {
    if (!ok_) return ENOMEM;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (int err = posix_spawnattr_setsigdefault(&attr_, &all)) return err;
    if (int err = posix_spawnattr_setsigmask(&attr_, &none)) return err;
    // A group of its own, so that the child and whatever it starts can be
    // ended together.
    if (int err = posix_spawnattr_setpgroup(&attr_, 0)) return err;
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// A descriptor that becomes readable when the child ends (glibc's own
// declaration of the call is not usable from C++ here).
int OpenChildDescriptor(pid_t child) { return static_cast<int>(syscall(SYS_pidfd_open, child, 0)); }

// How long a child told to end by SIGTERM has before SIGKILL.
constexpr std::chrono::milliseconds kChildGrace{500};

// Waits until pidfd is readable (the child has ended) or stop reports a stop
// signal; returns that signal, or 0.
int WaitForChild(int pidfd, const StopWatch& stop) {
  for (;;) {
    if (const int signo = stop.Pending(); signo != 0) return signo;
    sys::Watch child{.fd = pidfd, .events = POLLIN, .ready = 0};
    const sys::Waited waited = sys::Wait(child, sys::Deadline::Never(), stop.wake_fd);
    if (waited.error != 0 || child.Readable() || child.Ended()) return 0;
  }
}

// Waits for the child to end and reaps it; however the wait ends (ECHILD
// when children are reaped elsewhere), it is over for this program.
void Reap(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Ends the child's group: SIGTERM, then SIGKILL for whatever is left of the
// group after the grace (at once when the child goes sooner).
void EndChildGroup(pid_t child, int pidfd) {
  kill(-child, SIGTERM);
  // A stopped child cannot act on SIGTERM until it runs again.
  kill(-child, SIGCONT);
  const sys::Deadline grace = sys::Deadline::After(kChildGrace);
  for (;;) {
    sys::Watch ended{.fd = pidfd, .events = POLLIN, .ready = 0};
    const sys::Waited waited = sys::Wait(ended, grace);
    if (waited.error != 0 || waited.timed_out || ended.ready != 0) break;
  }
  kill(-child, SIGKILL);
}

class SystemChildren final : public ChildProcesses {
 public:
  int SpawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env, const StopWatch& stop) override {
    CStringArray args(argv);
    CStringArray environment(env);
    SpawnAttributes attributes;
    if (int err = attributes.SetUpSignals()) return -err;
    pid_t child = 0;
    // glibc reports a failed exec in the child as posix_spawn's own result.
    if (int err = posix_spawn(&child, program.c_str(), nullptr, attributes.get(),
                              args.pointers.data(), environment.pointers.data())) {
      return -err;
    }
    // Without a descriptor for the child, the wait cannot heed a stop.
    int signo = 0;
    if (const sys::UniqueFd pidfd(OpenChildDescriptor(child)); pidfd.get() >= 0) {
      signo = WaitForChild(pidfd.get(), stop);
      if (signo != 0) EndChildGroup(child, pidfd.get());
    }
    Reap(child);
    return signo != 0 ? signo : stop.Pending();
  }
};

}  // namespace

ChildProcesses& SystemChildProcesses() {
  static SystemChildren children;
  return children;
}

}  // namespace qx
