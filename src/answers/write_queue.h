#pragma once
// Writers to one SQLite file in the order they came. SQLite's write lock is
// not a queue: when it is freed, whichever waiter looks first takes it, so
// among many writers at once one can lose the race many times over. Writers
// that go through a WriteQueue take a ticket in a small shared file beside
// the database and begin their write transaction only after the writer
// before them has ended its own; the lock itself is still SQLite's, so the
// queue decides only the order, never who may write.
//
// The queue never makes a writer wait for good: a writer before it that died
// (its lock on its place in the file is gone) is passed over, and after the
// bound a writer stops waiting for its turn and leaves the rest to SQLite.
// When the shared file cannot be made or mapped, writers simply do not queue;
// one that another user planted in a sticky folder everybody may write to
// is refused (system/file_rules.h).

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "answers/sql.h"

namespace qx::answers {

// Runs each time a writer has taken its place in the queue, before it waits
// for its turn (a test learns so when the next writer may come).
using OnQueued = std::function<void()>;

// The database with its write transactions queued through the file at
// queue_path (made private, like the database). Throws SqlError when the
// file there is refused.
std::unique_ptr<SqlDatabase> QueueWrites(std::unique_ptr<SqlDatabase> db,
                                         const std::string& queue_path,
                                         std::chrono::milliseconds bound = std::chrono::seconds(2),
                                         OnQueued on_queued = {});

}  // namespace qx::answers
