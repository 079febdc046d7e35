/*
 * Lends connections from a free list guarded by a mutex: a lease holds one for its lifetime, then
 * puts it back and wakes one waiter.
 */
#include "web/databases.h"

namespace qx::web {

Databases::Databases(std::vector<std::unique_ptr<answers::SqlDatabase>> connections,
                     bool serialize_writes)
    : connections_(std::move(connections)), serialize_writes_(serialize_writes) {
  for (auto& connection : connections_) free_.push_back(connection.get());
}

Databases::Lease::Lease(Databases& owner_in) : owner(owner_in), db(nullptr) {
  std::unique_lock<std::mutex> lock(owner.mutex_);
  // The predicate is tested under the lock, so a wakeup that finds the list empty again goes on
  // waiting.
  owner.returned_.wait(lock, [&] { return !owner.free_.empty(); });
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

}  // namespace qx::web
