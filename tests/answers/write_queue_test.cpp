// Writers queued on one SQLite file: they begin in the order they came, one
// that went away is passed over, and without a queue file nothing changes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "answers/open_store.h"
#include "answers/sql.h"
#include "answers/write_queue.h"
#include "support/temp_folder.h"

namespace qx::answers {
namespace {

using namespace std::chrono_literals;

class WriteQueueTest : public ::testing::Test {
 protected:
  std::unique_ptr<SqlDatabase> Open(std::chrono::milliseconds bound = 10s, OnQueued on_queued = {}) {
    return QueueWrites(OpenDatabase(folder / "Q.db"), folder / "Q.db-queue", bound, std::move(on_queued));
  }
  std::int64_t CountRows(SqlDatabase& db) {
    std::int64_t n = -1;
    db.Run("SELECT count(*) FROM questionnaires", {}, [&](const SqlRow& row) { n = row.Int(0); });
    return n;
  }

  test::TempFolder folder;
};

// Five writers arrive one after another while the first holds its turn; each
// begins only after the one before, never out of turn (SQLite alone would let
// whichever looks first after a commit go next).
TEST_F(WriteQueueTest, WritersBeginInTheOrderTheyCame) {
  // Each writer says when it has its place; the next comes only then.
  std::mutex mutex;
  std::condition_variable changed;
  int queued = 0;
  auto on_queued = [&] {
    std::lock_guard<std::mutex> hold(mutex);
    ++queued;
    changed.notify_all();
  };
  std::unique_ptr<SqlDatabase> first = Open();
  std::vector<std::unique_ptr<SqlDatabase>> later;
  for (int i = 0; i < 5; ++i) later.push_back(Open(10s, on_queued));

  std::vector<int> order;
  first->BeginWrite();
  std::vector<std::thread> writers;
  for (int i = 0; i < 5; ++i) {
    writers.emplace_back([&, i] {
      SqlDatabase& db = *later[static_cast<std::size_t>(i)];
      Transaction transaction(db, Transaction::Mode::kWrite);
      {
        std::lock_guard<std::mutex> hold(mutex);
        order.push_back(i);
      }
      db.Run("INSERT INTO questionnaires(name) VALUES(?)", {"writer " + std::to_string(i)});
      transaction.Commit();
    });
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return queued == i + 1; });
  }
  first->Commit();
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(CountRows(*first), 5);
}

// The writer whose turn it is dies (its connection and queue file close
// without handing the turn on): the next one goes ahead well before its
// bound, and so does every one after it.
TEST_F(WriteQueueTest, AWriterThatWentAwayIsPassedOver) {
  std::unique_ptr<SqlDatabase> dying = Open();
  std::unique_ptr<SqlDatabase> next = Open(10s);
  std::unique_ptr<SqlDatabase> after = Open(10s);
  dying->BeginWrite();
  std::chrono::steady_clock::duration waited{};
  std::thread writer([&] {
    const auto start = std::chrono::steady_clock::now();
    Transaction transaction(*next, Transaction::Mode::kWrite);
    waited = std::chrono::steady_clock::now() - start;
    next->Run("INSERT INTO questionnaires(name) VALUES(?)", {"next"});
    transaction.Commit();
  });
  std::this_thread::sleep_for(50ms);
  dying.reset();
  writer.join();
  EXPECT_LT(waited, 5s);
  {
    Transaction transaction(*after, Transaction::Mode::kWrite);
    after->Run("INSERT INTO questionnaires(name) VALUES(?)", {"after"});
    transaction.Commit();
  }
  EXPECT_EQ(CountRows(*after), 2);
}

// A rolled-back transaction hands the turn on as a committed one does.
TEST_F(WriteQueueTest, RollbackHandsTheTurnOn) {
  std::unique_ptr<SqlDatabase> a = Open(10s);
  std::unique_ptr<SqlDatabase> b = Open(10s);
  for (int round = 0; round < 3; ++round) {
    {
      Transaction transaction(*a, Transaction::Mode::kWrite);
      a->Run("INSERT INTO questionnaires(name) VALUES(?)", {"dropped"});
    }  // rolled back
    const auto start = std::chrono::steady_clock::now();
    Transaction transaction(*b, Transaction::Mode::kWrite);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    b->Run("INSERT INTO questionnaires(name) VALUES(?)", {"kept " + std::to_string(round)});
    transaction.Commit();
  }
  EXPECT_EQ(CountRows(*a), 3);
}

// Where the queue file cannot be made, writers write unqueued.
TEST_F(WriteQueueTest, WithoutAQueueFileWritesStillGoThrough) {
  std::unique_ptr<SqlDatabase> db =
      QueueWrites(OpenDatabase(folder / "Q.db"), folder / "missing/Q.db-queue");
  Transaction transaction(*db, Transaction::Mode::kWrite);
  db->Run("INSERT INTO questionnaires(name) VALUES(?)", {"one"});
  transaction.Commit();
  EXPECT_EQ(CountRows(*db), 1);
}

}  // namespace
}  // namespace qx::answers
