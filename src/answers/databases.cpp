#include "answers/databases.h"

#include <future>
#include <stdexcept>

namespace qx::answers {

namespace {

// The most writes one transaction takes: enough for the answers of a
// thousand respondents that arrive during one commit to go in a few.
constexpr std::size_t kMostInGroup = 256;

// Waits on changed until ready() holds, or until passes: false then.
template <typename Ready>
bool WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, const sys::Deadline& until,
               Ready ready) {
  while (!ready()) {
    const int left = until.MsLeft();
    if (left == 0) return false;
    if (left < 0) {
      changed.wait(lock);
    } else {
      changed.wait_for(lock, std::chrono::milliseconds(left));
    }
  }
  return true;
}

// The waits of a connection bounded by a deadline while it works for one.
class LimitedWaits {
 public:
  LimitedWaits(SqlDatabase& db, const sys::Deadline& until) : db_(db) { db_.LimitWaits(until); }
  ~LimitedWaits() { db_.LimitWaits(sys::Deadline::Never()); }
  LimitedWaits(const LimitedWaits&) = delete;
  LimitedWaits& operator=(const LimitedWaits&) = delete;

 private:
  SqlDatabase& db_;
};

}  // namespace

Databases::Databases(std::vector<std::unique_ptr<SqlDatabase>> connections, unsigned writers,
                     std::chrono::milliseconds wait_bound)
    : connections_(std::move(connections)), wait_bound_(wait_bound) {
  if (connections_.empty()) throw std::invalid_argument("Databases: no connection");
  if (writers == 0) throw std::invalid_argument("Databases: no writer");
  // One connection does both, taking turns, when that is all there is.
  const bool shared = connections_.size() == 1;
  if (!shared && writers >= connections_.size()) {
    throw std::invalid_argument("Databases: no connection left for reading");
  }
  const std::size_t first_reader = shared ? 0 : writers;
  for (std::size_t i = first_reader; i < connections_.size(); ++i) {
    free_.push_back(connections_[i].get());
  }
  for (unsigned i = 0; i < (shared ? 1 : writers); ++i) {
    SqlDatabase* own = shared ? nullptr : connections_[i].get();
    committers_.emplace_back([this, own] { Commit(own); });
  }
  expirer_ = std::thread([this] { Expire(); });
}

Databases::~Databases() {
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    stopping_ = true;
  }
  arrived_.notify_all();
  expiring_.notify_all();
  for (std::thread& committer : committers_) committer.join();
  expirer_.join();
}

Databases::Lease::Lease(Databases& owner_in, const sys::Deadline& until) : owner(owner_in), db(nullptr) {
  const sys::Deadline limit = sys::Deadline::Earlier(sys::Deadline::After(owner.wait_bound_), until);
  std::unique_lock<std::mutex> lock(owner.mutex_);
  if (!WaitUntil(owner.returned_, lock, limit, [&] { return !owner.free_.empty(); })) {
    throw SqlError(SqlErrorKind::kBusy, owner.connections_.front()->Describe() +
                                            ": no connection came free within the bound");
  }
  db = owner.free_.back();
  owner.free_.pop_back();
  lock.unlock();
  db->LimitWaits(until);
}

Databases::Lease::~Lease() {
  db->LimitWaits(sys::Deadline::Never());
  {
    std::lock_guard<std::mutex> lock(owner.mutex_);
    owner.free_.push_back(db);
  }
  owner.returned_.notify_one();
}

long Databases::write_transactions() const {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  return transactions_;
}

void Databases::WriteLater(std::function<void(SqlDatabase&)> work, Done done, const sys::Deadline& until) {
  const sys::Deadline deadline = sys::Deadline::Earlier(sys::Deadline::After(wait_bound_), until);
  bool sooner = false;
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    waiting_.push_back(Job{std::move(work), std::move(done), deadline, nullptr});
    sooner = deadline.Before(next_expiry_);
    if (sooner) next_expiry_ = deadline;
  }
  arrived_.notify_one();
  if (sooner) expiring_.notify_one();
}

void Databases::RunWrite(const std::function<void(SqlDatabase&)>& work) {
  std::promise<void> ended;
  std::future<void> end = ended.get_future();
  WriteLater([&work](SqlDatabase& db) { work(db); },
             [&ended](std::exception_ptr error) {
               if (error) {
                 ended.set_exception(error);
               } else {
                 ended.set_value();
               }
             });
  end.get();
}

void Databases::Refuse(std::vector<Job>& late) {
  for (Job& job : late) {
    job.done(std::make_exception_ptr(SqlError(
        SqlErrorKind::kBusy, connections_.front()->Describe() + ": the write waited past the bound")));
  }
}

// A committer: whatever waits when it comes free goes into its next
// transaction, whose waits end by the earliest deadline among them. Writes
// that waited past their deadline are refused unrun.
void Databases::Commit(SqlDatabase* own) {
  std::unique_lock<std::mutex> lock(jobs_mutex_);
  for (;;) {
    arrived_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    std::vector<Job> group;
    std::vector<Job> late;
    sys::Deadline until = sys::Deadline::Never();
    while (!waiting_.empty() && group.size() < kMostInGroup) {
      Job& job = waiting_.front();
      if (job.deadline.Passed()) {
        late.push_back(std::move(job));
      } else {
        until = sys::Deadline::Earlier(until, job.deadline);
        group.push_back(std::move(job));
      }
      waiting_.pop_front();
    }
    if (!group.empty()) ++transactions_;
    // Another committer may take what is left while this one works.
    if (!waiting_.empty()) arrived_.notify_one();
    lock.unlock();
    Refuse(late);
    if (!group.empty()) {
      if (own != nullptr) {
        const LimitedWaits limited(*own, until);
        RunGroup(*own, group);
      } else {
        try {
          Lease shared(*this, until);
          RunGroup(*shared.db, group);
        } catch (...) {
          for (Job& job : group) job.error = std::current_exception();
        }
      }
      for (Job& job : group) job.done(job.error);
    }
    lock.lock();
  }
}

// The committers may all be held up (by a database that does not answer):
// a write whose deadline passes meanwhile is refused then, not once one of
// them comes free. Looks again at the earliest deadline among the writes
// that wait, or when a write comes with an earlier one.
void Databases::Expire() {
  std::unique_lock<std::mutex> lock(jobs_mutex_);
  while (!stopping_) {
    std::vector<Job> late;
    sys::Deadline soonest = sys::Deadline::Never();
    for (auto job = waiting_.begin(); job != waiting_.end();) {
      if (job->deadline.Passed()) {
        late.push_back(std::move(*job));
        job = waiting_.erase(job);
      } else {
        soonest = sys::Deadline::Earlier(soonest, job->deadline);
        ++job;
      }
    }
    if (!late.empty()) {
      lock.unlock();
      Refuse(late);
      lock.lock();
      continue;
    }
    next_expiry_ = soonest;
    const int left = soonest.MsLeft();
    if (left < 0) {
      expiring_.wait(lock);
    } else {
      expiring_.wait_for(lock, std::chrono::milliseconds(left));
    }
  }
}

void Databases::RunGroup(SqlDatabase& db, std::vector<Job>& group) {
  try {
    Transaction transaction(db, Transaction::Mode::kWriteOwnRows);
    if (group.size() == 1) {
      // Alone: its own transaction is its savepoint.
      try {
        group.front().work(db);
      } catch (...) {
        group.front().error = std::current_exception();
        return;  // rolled back
      }
    } else {
      for (Job& member : group) {
        db.Run("SAVEPOINT web_write", {});
        try {
          member.work(db);
          db.Run("RELEASE SAVEPOINT web_write", {});
        } catch (...) {
          member.error = std::current_exception();
          db.Run("ROLLBACK TO SAVEPOINT web_write", {});
          db.Run("RELEASE SAVEPOINT web_write", {});
        }
      }
    }
    transaction.Commit();
  } catch (...) {
    // The transaction is gone (not begun, or its commit failed): nothing of
    // the group was kept, and every member hears why.
    const std::exception_ptr error = std::current_exception();
    for (Job& member : group) member.error = error;
  }
}

}  // namespace qx::answers
