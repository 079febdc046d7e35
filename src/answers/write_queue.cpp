#include "answers/write_queue.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>
#include <utility>

#include "system/file_rules.h"
#include "system/unique_fd.h"

namespace qx::answers {

namespace {

using Clock = std::chrono::steady_clock;

// The shared file: a ticket dispenser, then one "go" word per place. The
// writer with ticket t waits until go[t % kPlaces] holds t; the writer before
// it puts t there when it ends. Each writer also holds a lock on the byte
// kLockBase + t % kPlaces while it holds a ticket, so that one that died can
// be told from one that is slow.
constexpr std::uint32_t kPlaces = 1024;
constexpr off_t kGoBase = 64;
constexpr off_t kLockBase = 8192;
constexpr std::size_t kMapSize = 8192;
static_assert(kGoBase + 4 * kPlaces <= static_cast<off_t>(kMapSize));

// How long one wait lasts before the writer looks whether the one before it
// is still there.
constexpr auto kSlice = std::chrono::milliseconds(10);

int Futex(std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout) {
  return static_cast<int>(::syscall(SYS_futex, word, op, value, timeout, nullptr, 0));
}

class QueuedDatabase final : public SqlDatabase {
 public:
  QueuedDatabase(std::unique_ptr<SqlDatabase> db, const std::string& path,
                 std::chrono::milliseconds bound, OnQueued on_queued)
      : db_(std::move(db)), bound_(bound), on_queued_(std::move(on_queued)) {
    OpenQueue(path);
  }
  ~QueuedDatabase() override {
    if (map_ != nullptr) ::munmap(map_, kMapSize);
  }
  QueuedDatabase(const QueuedDatabase&) = delete;
  QueuedDatabase& operator=(const QueuedDatabase&) = delete;

  using SqlDatabase::Run;
  void Run(std::string_view sql, std::span<const SqlValue> values,
           const RowCallback& on_row) override {
    db_->Run(sql, values, on_row);
  }
  void BeginWrite() override {
    Enter();
    try {
      db_->BeginWrite();
    } catch (...) {
      Leave();
      throw;
    }
  }
  void BeginRead() override { db_->BeginRead(); }
  void Commit() override {
    db_->Commit();
    Leave();
  }
  void Rollback() override {
    // Leaves even when the rollback fails: the transaction is over either way.
    struct Leaving {
      QueuedDatabase& self;
      ~Leaving() { self.Leave(); }
    } leaving{*this};
    db_->Rollback();
  }
  std::string Describe() const override { return db_->Describe(); }
  void CheckStillNamed() override { db_->CheckStillNamed(); }
  void LimitWaits(const sys::Deadline& until) override { db_->LimitWaits(until); }

 private:
  void OpenQueue(const std::string& path) {
    // Private and this user's (or the folder's group's), like the database;
    // another user's file in a shared sticky folder is not used.
    sys::FileSystem& files = sys::SystemFileSystem();
    const sys::Readiness ready = sys::PrepareOwnFile(files, path, true);
    if (ready.refusal != sys::Refusal::kNone) {
      throw SqlError(SqlErrorKind::kCannotOpen, db_->Describe() + ": cannot open the database: " + path + ": " +
                                                    std::string(sys::ReasonFor(ready.refusal)));
    }
    sys::UniqueFd file(files.Open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0), files);
    const int fd = file.get();
    if (fd < 0) return;
    struct stat st {};
    // Made longer only, never shorter: another writer may be using it.
    if (::fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(kMapSize) &&
                                  ::ftruncate(fd, static_cast<off_t>(kMapSize)) != 0)) {
      return;
    }
    void* map = ::mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return;
    fd_ = std::move(file);
    map_ = map;
  }

  std::uint32_t* Word(off_t offset) const {
    return reinterpret_cast<std::uint32_t*>(static_cast<char*>(map_) + offset);
  }
  std::uint32_t* GoWord(std::uint32_t ticket) const {
    return Word(kGoBase + 4 * static_cast<off_t>(ticket % kPlaces));
  }
  static std::atomic_ref<std::uint32_t> Atomic(std::uint32_t* word) {
    return std::atomic_ref<std::uint32_t>(*word);
  }

  // Locks (F_WRLCK), unlocks (F_UNLCK) or looks at (F_GETLK) the byte of the
  // place of ticket; for F_GETLK, true when someone holds it.
  bool PlaceLock(std::uint32_t ticket, short type, int command) const {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockBase + static_cast<off_t>(ticket % kPlaces);
    lock.l_len = 1;
    if (::fcntl(fd_.get(), command, &lock) != 0) return false;
    return command != F_OFD_GETLK || lock.l_type != F_UNLCK;
  }

  void Enter() {
    if (map_ == nullptr) return;
    ticket_ = Atomic(Word(0)).fetch_add(1);
    PlaceLock(ticket_, F_WRLCK, F_OFD_SETLK);
    queued_ = true;
    if (on_queued_) on_queued_();
    const std::uint32_t before = ticket_ - 1;
    std::uint32_t* go = GoWord(ticket_);
    const Clock::time_point deadline = Clock::now() + bound_;
    bool before_seen_gone = false;
    for (;;) {
      const std::uint32_t value = Atomic(go).load();
      if (value == ticket_) return;
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return;  // waited long enough: SQLite decides
      const auto slice = std::min<Clock::duration>(kSlice, deadline - now);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
      const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      if (Futex(go, FUTEX_WAIT, value, &timeout) == 0 || errno != ETIMEDOUT) continue;
      // A whole slice without a turn: has the writer before gone away? Twice
      // in a row, so that one that has just taken its ticket and not yet
      // locked its place is not passed over.
      if (PlaceLock(before, F_WRLCK, F_OFD_GETLK)) {
        before_seen_gone = false;
      } else if (before_seen_gone) {
        return;
      } else {
        before_seen_gone = true;
      }
    }
  }

  // Hands the turn to the writer after this one.
  void Leave() {
    if (!queued_) return;
    queued_ = false;
    const std::uint32_t next = ticket_ + 1;
    std::uint32_t* go = GoWord(next);
    Atomic(go).store(next);
    Futex(go, FUTEX_WAKE, 1, nullptr);
    PlaceLock(ticket_, F_UNLCK, F_OFD_SETLK);
  }

  std::unique_ptr<SqlDatabase> db_;
  std::chrono::milliseconds bound_;
  OnQueued on_queued_;
  sys::UniqueFd fd_;
  void* map_ = nullptr;
  std::uint32_t ticket_ = 0;
  bool queued_ = false;
};

}  // namespace

std::unique_ptr<SqlDatabase> QueueWrites(std::unique_ptr<SqlDatabase> db,
                                         const std::string& queue_path,
                                         std::chrono::milliseconds bound, OnQueued on_queued) {
  return std::make_unique<QueuedDatabase>(std::move(db), queue_path, bound, std::move(on_queued));
}

}  // namespace qx::answers
