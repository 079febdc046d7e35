#pragma once
// The server's database connections, lent to one request at a time. A
// SQLite file takes one writer at a time anyway: with serialize_writes the
// writers of this process queue here, in order, instead of in SQLite's
// busy handler (which sleeps and retries); readers never wait for them.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "answers/sql.h"

namespace qx::web {

class Databases {
 public:
  Databases(std::vector<std::unique_ptr<answers::SqlDatabase>> connections, bool serialize_writes);
  Databases(const Databases&) = delete;
  Databases& operator=(const Databases&) = delete;

  // Runs work with a connection of its own; a writer also holds the write
  // turn when writes are serialized.
  template <typename Work>
  auto Read(Work&& work) {
    Lease lease(*this);
    return work(*lease.db);
  }
  template <typename Work>
  auto Write(Work&& work) {
    Lease lease(*this);
    std::unique_lock<std::mutex> turn(write_turn_, std::defer_lock);
    if (serialize_writes_) turn.lock();
    return work(*lease.db);
  }

 private:
  struct Lease {
    explicit Lease(Databases& owner);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Databases& owner;
    answers::SqlDatabase* db;
  };

  std::vector<std::unique_ptr<answers::SqlDatabase>> connections_;
  std::vector<answers::SqlDatabase*> free_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::mutex write_turn_;
  bool serialize_writes_;
};

}  // namespace qx::web
