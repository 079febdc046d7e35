#include "answers/databases.h"

#include <stdexcept>

namespace qx::answers {

Databases::Databases(std::vector<std::unique_ptr<SqlDatabase>> connections, Writes writes,
                     std::chrono::milliseconds wait_bound)
    : connections_(std::move(connections)), writes_(writes), wait_bound_(wait_bound) {
  if (connections_.empty()) throw std::invalid_argument("Databases: no connection");
  std::size_t first_reader = 0;
  if (writes_ == Writes::kGrouped) {
    writer_ = connections_.front().get();
    // One connection does both, taking turns, when that is all there is.
    first_reader = connections_.size() > 1 ? 1 : 0;
  }
  for (std::size_t i = first_reader; i < connections_.size(); ++i) {
    free_.push_back(connections_[i].get());
  }
}

Databases::Lease::Lease(Databases& owner_in) : owner(owner_in), db(nullptr) {
  std::unique_lock<std::mutex> lock(owner.mutex_);
  if (!owner.returned_.wait_for(lock, owner.wait_bound_, [&] { return !owner.free_.empty(); })) {
    throw SqlError(SqlErrorKind::kBusy, owner.connections_.front()->Describe() +
                                            ": no connection came free within the bound");
  }
  db = owner.free_.back();
  owner.free_.pop_back();
}

Databases::Lease::~Lease() {
  {
    std::lock_guard<std::mutex> lock(owner.mutex_);
    owner.free_.push_back(db);
  }
  owner.returned_.notify_one();
}

long Databases::write_transactions() const {
  std::lock_guard<std::mutex> lock(group_mutex_);
  return transactions_;
}

void Databases::RunWrite(const std::function<void(SqlDatabase&)>& work) {
  if (writes_ == Writes::kSeparate) {
    Lease lease(*this);
    Transaction transaction(*lease.db, Transaction::Mode::kWrite);
    work(*lease.db);
    transaction.Commit();
    return;
  }
  // The first writer to find no group under way leads: it takes every write
  // waiting (its own among them) into one transaction; the others wait for
  // the group that holds theirs.
  Job job{&work, nullptr, false};
  std::unique_lock<std::mutex> lock(group_mutex_);
  waiting_.push_back(&job);
  while (!job.done) {
    if (leading_) {
      group_done_.wait(lock);
      continue;
    }
    leading_ = true;
    std::vector<Job*> group;
    group.swap(waiting_);
    ++transactions_;
    lock.unlock();
    RunGroup(group);
    lock.lock();
    for (Job* member : group) member->done = true;
    leading_ = false;
    group_done_.notify_all();
  }
  if (job.error) std::rethrow_exception(job.error);
}

void Databases::RunGroup(std::vector<Job*>& group) {
  // Readers and the writer may share the one connection there is.
  std::unique_ptr<Lease> shared;
  SqlDatabase* db = writer_;
  if (connections_.size() == 1) {
    shared = std::make_unique<Lease>(*this);
    db = shared->db;
  }
  try {
    Transaction transaction(*db, Transaction::Mode::kWrite);
    for (Job* member : group) {
      db->Run("SAVEPOINT web_write", {});
      try {
        (*member->work)(*db);
        db->Run("RELEASE SAVEPOINT web_write", {});
      } catch (...) {
        member->error = std::current_exception();
        db->Run("ROLLBACK TO SAVEPOINT web_write", {});
        db->Run("RELEASE SAVEPOINT web_write", {});
      }
    }
    transaction.Commit();
  } catch (...) {
    // The transaction is gone (not begun, or its commit failed): nothing of
    // the group was kept, and every member hears why.
    const std::exception_ptr error = std::current_exception();
    for (Job* member : group) member->error = error;
  }
}

}  // namespace qx::answers
