// Grouped writes: many requests' writes in one transaction, each kept or
// refused on its own.

#include "answers/databases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <stdexcept>
#include <thread>

#include "answers/open_store.h"
#include "answers/web_queries.h"
#include "support/temp_folder.h"

namespace qx::answers {
namespace {

using namespace std::chrono_literals;

// A SQLite file opened as a server opens it.
class DatabasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = OpenStore(folder_ / "EVERY.db", StoreUse::kServe);
    version_ = store_->answers().EnsureVersion(Survey{"EVERY.QUE", {{1, QuestionType::kYesNo, "Ready ?"}}});
    databases_ = &store_->connections();
  }

  // Every response as export reads it, through a connection of its own.
  std::vector<ResponseRecord> Responses() {
    auto db = OpenDatabase(folder_ / "EVERY.db");
    std::vector<ResponseRecord> records;
    AnswerStore(*db).ForEachResponse("EVERY.QUE", std::nullopt,
                                     [&](const ResponseRecord& r) { records.push_back(r); });
    return records;
  }

  test::TempFolder folder_;
  std::unique_ptr<Store> store_;
  SurveyVersion version_;
  Databases* databases_ = nullptr;
};

TEST_F(DatabasesTest, WritesWaitingTogetherShareOneTransactionAndFailAlone) {
  constexpr int kWriters = 12;
  std::vector<std::int64_t> responses;
  for (int i = 0; i < kWriters; ++i) {
    responses.push_back(databases_->Write([&](SqlDatabase& db) {
      return BeginWebResponse(db, version_, "hash" + std::to_string(i), std::nullopt);
    }));
  }
  const long before = databases_->write_transactions();

  // The first write holds its transaction open until the others wait.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first_running{false};
  std::thread first([&] {
    databases_->Write([&](SqlDatabase& db) {
      KeepWebAnswer(db, responses[0], 1, "Y");
      first_running = true;
      released.wait();
    });
  });
  while (!first_running) std::this_thread::sleep_for(1ms);

  std::vector<std::thread> others;
  std::atomic<int> refused{0};
  for (int i = 1; i < kWriters; ++i) {
    others.emplace_back([&, i] {
      try {
        databases_->Write([&](SqlDatabase& db) {
          KeepWebAnswer(db, responses[static_cast<std::size_t>(i)], 1, i % 3 == 0 ? "N" : "Y");
          // Every third one fails after its row went in: that row must go.
          if (i % 3 == 0) throw std::runtime_error("refused");
        });
      } catch (const std::runtime_error&) {
        ++refused;
      }
    });
  }
  std::this_thread::sleep_for(200ms);  // the others are queued behind the first
  release.set_value();
  first.join();
  for (std::thread& other : others) other.join();

  EXPECT_EQ(refused, 3);
  EXPECT_EQ(databases_->write_transactions() - before, 2) << "the waiting writes were not grouped";
  // The refused ones left no answer, and so no response to show.
  const auto records = Responses();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kWriters - 3));
  for (const ResponseRecord& record : records) {
    const auto i = std::find(responses.begin(), responses.end(), record.id) - responses.begin();
    EXPECT_TRUE(i % 3 != 0 || i == 0) << i;
    EXPECT_EQ(record.answers[0], "Y") << i;
  }
}

TEST_F(DatabasesTest, WritesHandedOverNeedNoWaitingThreadAndHearOnceCommitted) {
  // Many more writes than any pool of threads, handed over from one thread
  // that never waits: each hears of its end once, after its commit, and
  // they go in far fewer transactions than writes.
  constexpr int kWrites = 600;
  const long before = databases_->write_transactions();
  std::mutex mutex;
  std::condition_variable all_done;
  int done = 0;
  int failed = 0;
  int committed_when_told = 0;
  for (int i = 0; i < kWrites; ++i) {
    databases_->WriteLater(
        [this, i](SqlDatabase& db) {
          const std::int64_t id = BeginWebResponse(db, version_, "later" + std::to_string(i), std::nullopt);
          KeepWebAnswer(db, id, 1, i % 2 == 0 ? "Y" : "N");
          if (i % 100 == 7) throw std::runtime_error("refused");
        },
        [&, i](std::exception_ptr error) {
          // Told only once the commit is done: another connection sees it
          // (looked at for some, a connection being slow to open).
          std::int64_t count = -1;
          if (i % 50 == 0 || i % 100 == 7) {
            auto db = OpenDatabase(folder_ / "EVERY.db");
            db->Run("SELECT count(*) FROM responses WHERE token_hash = ?", {"later" + std::to_string(i)},
                    [&](const SqlRow& row) { count = row.Int(0); });
          }
          std::lock_guard<std::mutex> lock(mutex);
          if (error) ++failed;
          if (count == (error ? 0 : 1)) ++committed_when_told;
          if (++done == kWrites) all_done.notify_one();
        });
  }
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(all_done.wait_for(lock, 30s, [&] { return done == kWrites; }));
  EXPECT_EQ(failed, 6);
  EXPECT_EQ(committed_when_told, kWrites / 50 + 6);
  EXPECT_LT(databases_->write_transactions() - before, kWrites / 4) << "the writes were not grouped";
  EXPECT_EQ(Responses().size(), static_cast<std::size_t>(kWrites - 6));
}

// A request's deadline ends each wait on a write's way: for the committer,
// which another write holds up (refused then, while it still does), and
// the committer's own wait for the file, which another program holds (far
// short of the store's bound of 10 s); and a read's wait for a connection.
TEST_F(DatabasesTest, EveryWaitOfARequestEndsByItsDeadline) {
  using Clock = std::chrono::steady_clock;
  struct Told {
    std::promise<std::exception_ptr> end;
    Clock::duration after{};
  };
  auto hand_over = [&](std::function<void(SqlDatabase&)> work, std::chrono::milliseconds within, Told& told) {
    const auto sent = Clock::now();
    databases_->WriteLater(std::move(work),
                           [&told, sent](std::exception_ptr error) {
                             told.after = Clock::now() - sent;
                             told.end.set_value(error);
                           },
                           sys::Deadline::After(within));
  };
  auto busy_text = [](std::exception_ptr error) -> std::string {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const SqlError& failure) {
      if (failure.kind() == SqlErrorKind::kBusy) return failure.what();
    } catch (...) {
    }
    return "";
  };

  // The committer held up by a write that does not end (until the end of
  // this part, however it ends).
  std::promise<void> running;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Told stuck;
  Told queued;
  {
    struct Release {
      std::promise<void>& release;
      ~Release() { release.set_value(); }
    } release_at_end{release};
    hand_over(
        [&](SqlDatabase&) {
          running.set_value();
          released.wait();
        },
        60s, stuck);
    running.get_future().wait();
    hand_over([](SqlDatabase&) {}, 200ms, queued);
    std::future<std::exception_ptr> refused = queued.end.get_future();
    ASSERT_EQ(refused.wait_for(5s), std::future_status::ready) << "refused only once the committer came free";
    EXPECT_NE(busy_text(refused.get()), "");
    EXPECT_GE(queued.after, 190ms);
    EXPECT_LT(queued.after, 2s);
  }
  EXPECT_EQ(stuck.end.get_future().get(), nullptr);

  // The file's write lock held by another program.
  auto other = OpenDatabase(folder_ / "EVERY.db");
  other->BeginWrite();
  Told locked_out;
  hand_over([](SqlDatabase&) {}, 300ms, locked_out);
  const std::string why = busy_text(locked_out.end.get_future().get());
  EXPECT_NE(why.find("all the time the request had"), std::string::npos) << why;
  EXPECT_GE(locked_out.after, 290ms);
  EXPECT_LT(locked_out.after, 3s);
  other->Rollback();

  // Every connection for reading taken.
  std::promise<void> give_back;
  std::promise<void> taken;
  std::thread reader([&] {
    databases_->Read([&](SqlDatabase&) {
      taken.set_value();
      give_back.get_future().wait();
    });
  });
  taken.get_future().wait();
  const auto asked = Clock::now();
  try {
    databases_->Read(sys::Deadline::After(200ms), [](SqlDatabase&) {});
    ADD_FAILURE() << "read without a free connection";
  } catch (const SqlError& error) {
    EXPECT_EQ(error.kind(), SqlErrorKind::kBusy);
  }
  EXPECT_LT(Clock::now() - asked, 2s);
  give_back.set_value();
  reader.join();
}

}  // namespace
}  // namespace qx::answers
