// Choosing the engine and how the writers of one database share it.
//
// Writers of one SQLite file (the figures: bench/README.md, "Who writes how"):
//   - Every connection waits for a busy file itself, looking again every
//     0.5 to 1.5 ms for at most 10 s (sqlite_database.cpp): SQLite's own
//     handler sleeps up to 100 ms between looks, which made the slowest of
//     100 writers at once wait about twice as long. The base of every use,
//     and what orders writers of different kinds (a server beside ask, an
//     invite).
//   - kAsk also queues (write_queue.h): a ticket in NAME.db-queue gives the
//     turn in the order writers came. SQLite's lock goes to whichever waiter
//     looks first, so among many ask programs one could lose that race many
//     times; queued, the slowest answer of 100 respondents took a third as
//     long.
//   - kServe hands its writes to a committer with a connection of its own,
//     the writes that arrive during a commit going together into the next
//     transaction, each in a savepoint of its own (databases.h): one sync
//     to disk keeps many answers, about four times the answers per second
//     of a transaction each. Its writer has no other writer of its own to
//     queue behind.
//   - kRead and kWrite: the base alone.
// On a server the writes of a respondent take no lock beyond the rows of
// their own response (postgres_database.h), so several serve processes
// write side by side; each has a few committers (kServerWriters), whose
// transactions the server commits together, each taking the writes that
// arrived meanwhile. kAsk adds the store that holds answers while the
// server is away (resilient_store.h).

#include "answers/open_store.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "answers/postgres_database.h"
#include "answers/sqlite_database.h"
#include "answers/write_queue.h"

namespace qx::answers {

Engine EngineOf(std::string_view where) {
  return NamesPostgresServer(where) ? Engine::kPostgres : Engine::kSqlite;
}

std::string FileName(std::string path) {
  if (EngineOf(path) == Engine::kPostgres) path.insert(0, "./");
  return path;
}

std::unique_ptr<SqlDatabase> OpenDatabase(const std::string& where, OpenMode mode,
                                          std::optional<std::chrono::milliseconds> wait_bound) {
  if (EngineOf(where) == Engine::kPostgres) return OpenPostgres(where, mode, wait_bound);
  SqliteOptions options;
  options.mode = mode;
  if (wait_bound) options.busy_bound = *wait_bound;
  return OpenSqliteDatabase(where, options);
}

Store::~Store() = default;

Databases& Store::connections() {
  if (!pool_) throw std::logic_error("the store was not opened for a server's requests");
  return *pool_;
}

std::unique_ptr<Store> OpenStore(const std::string& where, StoreUse use, StoreOptions options) {
  const bool file = EngineOf(where) == Engine::kSqlite;
  const OpenMode mode = use == StoreUse::kRead ? OpenMode::kRead : OpenMode::kWrite;
  // A respondent waits for the database a bounded time at every step.
  const bool respondent = use == StoreUse::kAsk || use == StoreUse::kServe;
  const std::optional<std::chrono::milliseconds> wait =
      respondent ? std::optional(options.wait) : std::nullopt;
  std::unique_ptr<Store> store(new Store);
  if (use == StoreUse::kServe) {
    // The committers' connections first: one on a file, which takes one
    // writer at a time; several on a server.
    const unsigned writers = file ? 1 : (options.writers != 0 ? options.writers : kServerWriters);
    std::vector<std::unique_ptr<SqlDatabase>> connections;
    for (unsigned i = 0; i < writers + options.readers; ++i) {
      connections.push_back(OpenDatabase(where, mode, wait));
    }
    // All of them on the one file: one opened after a swap would not be.
    for (const std::unique_ptr<SqlDatabase>& connection : connections) connection->CheckStillNamed();
    store->database_ = connections.front().get();
    store->pool_ = std::make_unique<Databases>(std::move(connections), writers, options.wait);
  } else {
    store->connection_ = OpenDatabase(where, mode, wait);
    if (use == StoreUse::kAsk && file) {
      store->connection_ = QueueWrites(std::move(store->connection_), where + "-queue");
    }
    store->database_ = store->connection_.get();
  }
  if (use == StoreUse::kAsk && !file) {
    store->answers_ = std::make_unique<ResilientStore>(*store->database_, std::move(options.survey),
                                                       std::move(options.holding));
    store->holds_ = true;
  } else {
    store->answers_ = std::make_unique<AnswerStore>(*store->database_);
  }
  return store;
}

}  // namespace qx::answers
