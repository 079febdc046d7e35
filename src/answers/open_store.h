#pragma once
// Where the answers are kept and how a command reaches them. The one place
// that reads a database's name (--db, QXSURVEY_DB, the file beside the
// questionnaire) to choose the engine, and that chooses how the writers of
// one database share it (open_store.cpp says which scheme serves which use,
// and why). A command says what it opens the store for; it never looks at
// the name itself.
//
// The rule for a name: a "postgresql://" or "postgres://" URL, or libpq
// key=value settings beginning with a key libpq knows ("host=db
// dbname=answers", "service=survey"; NamesPostgresServer), names a
// PostgreSQL server; anything else is the path of a SQLite file. A file
// whose name would read as settings is written with its folder in front
// ("./host=x.db"; FileName does so).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "answers/databases.h"
#include "answers/resilient_store.h"
#include "answers/sql.h"
#include "answers/store.h"

namespace qx::answers {

enum class Engine { kSqlite, kPostgres };

// The engine a database's name means, by the rule above.
Engine EngineOf(std::string_view where);

// path as a name that the rule reads as that file: a relative path that
// would read as settings gets "./" in front; any other comes back as it is.
std::string FileName(std::string path);

// How long a respondent's request or answer waits for the database at each
// step (connecting, a statement, a lock, a free connection) before it is
// told to try again: ask and serve share it.
inline constexpr std::chrono::milliseconds kRespondentWait{10000};

// The committers of a server's writes on a database server (databases.h):
// enough transactions in flight at once for the server to share its disk
// flushes among them (bench/README.md, "Several serve processes").
inline constexpr unsigned kServerWriters = 4;

// One connection of the engine the name means, without any of the schemes
// below: for tools and tests. The commands open through OpenStore.
// wait_bound: every wait for the database bounded (kAsk, kServe); without
// it a file is waited for 10 s when busy, and a server's statements as long
// as they take.
std::unique_ptr<SqlDatabase> OpenDatabase(const std::string& where, OpenMode mode = OpenMode::kWrite,
                                          std::optional<std::chrono::milliseconds> wait_bound = {});

// What a command opens the store for.
enum class StoreUse {
  kRead,   // export, report, import's source: an existing database, only read
  kWrite,  // invite, import: a command's own few writes
  kAsk,    // a respondent on a terminal, an answer at a time; many such programs at once
  kServe,  // a server's requests, many at once from its threads
};

struct StoreOptions {
  // kAsk: the questionnaire asked, and how answers are held while a server
  // is away (resilient_store.h); unused for a file.
  Survey survey;
  ResilienceOptions holding;
  // kServe: connections that read at once, and on a server those that
  // commit the writes (0: kServerWriters; a file always has one).
  unsigned readers = 1;
  unsigned writers = 0;
  // kAsk, kServe: the bound on each wait for the database.
  std::chrono::milliseconds wait = kRespondentWait;
};

class Store {
 public:
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // The connection a command works through: the only one, or for kServe
  // the first (a committer's), to be used before the requests begin.
  SqlDatabase& database() { return *database_; }
  // The store's verbs on database(); for kAsk on a server, a store that
  // holds the answers while the server is away.
  AnswerStore& answers() { return *answers_; }
  // True when answers() may hold answers locally (the respondent is told).
  bool holds_answers_while_away() const { return holds_; }
  // kServe: the connections of the requests. Throws std::logic_error for
  // another use.
  Databases& connections();
  // Throws SqlError (kReplaced) once the database's name no longer leads to
  // the file in use (SqlDatabase::CheckStillNamed): for the look at least
  // once a second of a program that keeps the store open. Any thread.
  void CheckStillNamed() { database_->CheckStillNamed(); }

 private:
  friend std::unique_ptr<Store> OpenStore(const std::string& where, StoreUse use, StoreOptions options);
  Store() = default;

  // In this order, so that the verbs go before the connections they use.
  std::unique_ptr<SqlDatabase> connection_;  // all but kServe
  std::unique_ptr<Databases> pool_;          // kServe
  SqlDatabase* database_ = nullptr;
  std::unique_ptr<AnswerStore> answers_;
  bool holds_ = false;
};

// Opens the database named where for use, with its schema created (kRead:
// found) and brought up to date. Throws SqlError.
std::unique_ptr<Store> OpenStore(const std::string& where, StoreUse use, StoreOptions options = {});

}  // namespace qx::answers
