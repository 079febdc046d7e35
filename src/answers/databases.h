#pragma once
// The server's database connections. Readers borrow a connection each and
// run side by side. Writers take one of two ways:
//   kGrouped   (a SQLite file, which takes one writer at a time anyway):
//              every write goes through one connection; the writes that
//              arrive while a transaction is being committed wait and then
//              go together in the next one, each in a savepoint of its own,
//              so one commit (one sync to disk) keeps many respondents'
//              answers and one write's failure leaves the others whole.
//   kSeparate  (a database server): each write on a borrowed connection,
//              in a transaction of its own.
// Either way a write has been committed when Write returns.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "answers/sql.h"

namespace qx::answers {

class Databases {
 public:
  enum class Writes { kGrouped, kSeparate };

  // connections: at least one; with kGrouped the first is the writer's.
  // A read or write waits at most wait_bound for a free connection, then
  // throws SqlError (kBusy).
  Databases(std::vector<std::unique_ptr<SqlDatabase>> connections, Writes writes,
            std::chrono::milliseconds wait_bound = std::chrono::seconds(10));
  Databases(const Databases&) = delete;
  Databases& operator=(const Databases&) = delete;

  // Runs work on a connection of its own, in no transaction (work begins
  // its own read transaction where it needs one snapshot).
  template <typename Work>
  auto Read(Work&& work) {
    Lease lease(*this);
    return work(*lease.db);
  }

  // Runs work inside a write transaction, committed before this returns;
  // work must not begin or end a transaction itself. Throws what work
  // throws (nothing of it is kept then) or the commit's SqlError.
  template <typename Work>
  auto Write(Work&& work) {
    using Result = decltype(work(std::declval<SqlDatabase&>()));
    if constexpr (std::is_void_v<Result>) {
      RunWrite([&](SqlDatabase& db) { work(db); });
    } else {
      std::optional<Result> result;
      RunWrite([&](SqlDatabase& db) { result.emplace(work(db)); });
      return std::move(*result);
    }
  }

  // How many transactions the grouped writes took (for the benchmark).
  long write_transactions() const;

 private:
  struct Lease {
    explicit Lease(Databases& owner);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Databases& owner;
    SqlDatabase* db;
  };
  struct Job {
    const std::function<void(SqlDatabase&)>* work;
    std::exception_ptr error;
    bool done = false;
  };

  void RunWrite(const std::function<void(SqlDatabase&)>& work);
  void RunGroup(std::vector<Job*>& group);

  std::vector<std::unique_ptr<SqlDatabase>> connections_;
  Writes writes_;
  std::chrono::milliseconds wait_bound_;
  SqlDatabase* writer_ = nullptr;

  std::mutex mutex_;  // guards free_
  std::condition_variable returned_;
  std::vector<SqlDatabase*> free_;

  mutable std::mutex group_mutex_;  // guards waiting_, leading_, transactions_
  std::condition_variable group_done_;
  std::vector<Job*> waiting_;
  bool leading_ = false;
  long transactions_ = 0;
};

}  // namespace qx::answers
