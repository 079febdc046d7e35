#pragma once
// The server's database connections. Readers borrow a connection each and
// run side by side. Writes are handed to committers, each a thread with a
// connection of its own: a committer takes every write that waits (up to a
// bound) into one transaction, each in a savepoint of its own, so one
// commit (one sync to disk) keeps many respondents' answers and one
// write's failure leaves the others whole. A SQLite file, which takes one
// writer at a time anyway, gets one committer; a server several, whose
// transactions run side by side.
//
// A write is handed over without a thread waiting for it (WriteLater): the
// caller hears of its end through a callback, so the writes in flight are
// bounded by the requests, not by any pool of threads. Write waits for
// its own.
//
// A request may bring its deadline: every wait on its way (for a free
// connection, for a committer, for each statement's result, connecting
// again) ends by then, so that a database that stops answering costs it
// no more. The writes one transaction takes share its waits, which end by
// the earliest of their deadlines; a write whose deadline passes while it
// waits for a committer (all of them held up, say) is refused then.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "answers/sql.h"
#include "system/wait.h"

namespace qx::answers {

class Databases {
 public:
  // connections: at least one; the first `writers` (at least one) are the
  // committers'. With a single connection the one committer and the
  // readers share it. A read waits at most wait_bound for a free
  // connection, and a write, from when it is handed over, as long for its
  // committer and its transaction's waits (either no longer than its
  // deadline); then it fails with SqlError (kBusy, or kConnectionLost for
  // a server that stopped answering).
  Databases(std::vector<std::unique_ptr<SqlDatabase>> connections, unsigned writers = 1,
            std::chrono::milliseconds wait_bound = std::chrono::seconds(10));
  // Commits what was handed over, then ends the committers.
  ~Databases();
  Databases(const Databases&) = delete;
  Databases& operator=(const Databases&) = delete;

  // Runs work on a connection of its own, in no transaction (work begins
  // its own read transaction where it needs one snapshot), every wait
  // ending by until.
  template <typename Work>
  auto Read(const sys::Deadline& until, Work&& work) {
    Lease lease(*this, until);
    return work(*lease.db);
  }
  template <typename Work>
  auto Read(Work&& work) {
    return Read(sys::Deadline::Never(), std::forward<Work>(work));
  }

  // Called once a write handed over has ended: with nothing when it was
  // committed, else with what made it fail (what work threw, or the
  // transaction's SqlError; nothing of the write is kept then). Called on
  // a committer's thread, which it should not hold up for long.
  using Done = std::function<void(std::exception_ptr)>;

  // Hands work over to be run inside a write transaction (which work must
  // not begin or end itself) and returns at once. work writes only its own
  // respondent's rows (SqlDatabase::BeginOwnRowsWrite). Every wait for it
  // ends by until.
  void WriteLater(std::function<void(SqlDatabase&)> work, Done done,
                  const sys::Deadline& until = sys::Deadline::Never());

  // The same, waiting for the commit. Throws what work throws or the
  // commit's SqlError.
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

  // How many transactions the writes took (for the tests and the benchmark).
  long write_transactions() const;

 private:
  struct Lease {
    Lease(Databases& owner, const sys::Deadline& until);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Databases& owner;
    SqlDatabase* db;
  };
  struct Job {
    std::function<void(SqlDatabase&)> work;
    Done done;
    sys::Deadline deadline;
    std::exception_ptr error;
  };

  void RunWrite(const std::function<void(SqlDatabase&)>& work);
  void Commit(SqlDatabase* own);
  void RunGroup(SqlDatabase& db, std::vector<Job>& group);
  void Expire();
  void Refuse(std::vector<Job>& late);

  std::vector<std::unique_ptr<SqlDatabase>> connections_;
  std::chrono::milliseconds wait_bound_;

  std::mutex mutex_;  // guards free_
  std::condition_variable returned_;
  std::vector<SqlDatabase*> free_;

  mutable std::mutex jobs_mutex_;  // guards waiting_, next_expiry_, stopping_, transactions_
  std::condition_variable arrived_;
  std::deque<Job> waiting_;
  bool stopping_ = false;
  long transactions_ = 0;
  std::vector<std::thread> committers_;
  // The thread that refuses the writes whose deadline passes while they
  // wait, and when it looks next.
  std::condition_variable expiring_;
  sys::Deadline next_expiry_ = sys::Deadline::Never();
  std::thread expirer_;
};

}  // namespace qx::answers
