/*
 * Keeps each response in held_ under the id the caller got, and passes it through Send to the
 * server or through KeepLocally to the local file. Losing the connection sets away_ through
 * GoAway; from then on the three verbs write locally and call TryServer, which sends all of held_
 * and clears away_. FinishResponse alone blocks, in WaitForServer. Errors other than a lost
 * connection leave the verbs as exceptions and do not start the holding.
 */
#include "answers/resilient_store.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "answers/sqlite_database.h"

namespace qx::answers {
namespace {

bool IsLost(const SqlError& error) { return error.kind() == SqlErrorKind::kConnectionLost; }

// The longest single pause of a wait.
constexpr std::chrono::milliseconds kWaitSlice{200};

}  // namespace

std::string LocalFileFor(const std::string& questionnaire_path) {
  // The dot counts only inside the file name and not as its first character: "q.d/SURVEY" gives
  // "q.d/SURVEY.unsent.db", and ".QUE" gives ".QUE.unsent.db".
  const std::size_t slash = questionnaire_path.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = questionnaire_path.rfind('.');
  std::string stem = dot != std::string::npos && dot > name ? questionnaire_path.substr(0, dot)
                                                            : questionnaire_path;
  return stem + ".unsent.db";
}

ResilientStore::ResilientStore(SqlDatabase& server, Survey survey, ResilienceOptions options)
    : AnswerStore(server), server_(server), survey_(std::move(survey)), options_(std::move(options)) {}

ResilientStore::~ResilientStore() = default;

void ResilientStore::Notify(StoreNotice notice, const std::string& text) {
  if (options_.on_notice) options_.on_notice(notice, text);
}

void ResilientStore::Send(Held& held) {
  held.server_id = KeepHeldResponse(server_, held.version_id, held.response, held.server_id).id;
  // Reached only when the write succeeded; if it throws, the answers stay held for the next try.
  held.response.answers.clear();
}

// Does not throw SqlError, so a failing local file never stops the respondent. The notice comes
// once per run of failures, as a success resets local_failed_. The answers stay in held, since the
// server still needs them.
void ResilientStore::KeepLocally(Held& held) {
  try {
    if (!local_) local_ = OpenSqliteDatabase(options_.local_path);
    if (!local_version_) {
      AnswerStore local_store(*local_);
      local_version_ = local_store.EnsureVersion(survey_).id;
    }
    held.local_id = KeepHeldResponse(*local_, *local_version_, held.response).id;
    local_failed_ = false;
  } catch (const SqlError& error) {
    if (!local_failed_) {
      Notify(StoreNotice::kNotKept, std::string("Your answers cannot be kept on this computer either (") +
                                        error.what() + ").");
    }
    local_failed_ = true;
  }
}

void ResilientStore::GoAway() {
  away_ = true;
  away_since_ = Clock::now();
  pause_ = options_.first_pause;
  next_try_ = away_since_ + pause_;
  Notify(StoreNotice::kAway, "The answer server is away: your answers are kept here until it is back.");
}

bool ResilientStore::TryServer(bool force) {
  if (!away_) return true;
  if (!force && Clock::now() < next_try_) return false;
  try {
    for (auto it = held_.begin(); it != held_.end();) {
      Held& held = it->second;
      Send(held);
      if (held.local_id && local_) {
        // Once the server has it, the local copy goes; should that fail, an
        // import later finds the response on the server and adds nothing.
        try {
          ForgetResponse(*local_, *held.local_id);
        } catch (const SqlError&) {  // NOLINT(bugprone-empty-catch)
        }
        held.local_id.reset();
      }
      if (held.response.complete) {
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
  } catch (const SqlError& error) {
    if (!IsLost(error)) throw;
    // With the default options the pauses run 250, 500, 1000, 2000 and then 4000 ms.
    pause_ = std::min(pause_ * 2, options_.longest_pause);
    next_try_ = Clock::now() + pause_;
    return false;
  }
  away_ = false;
  Notify(StoreNotice::kBack, "The answer server is back and has your answers.");
  return true;
}

void ResilientStore::WaitForServer() {
  // If the patience has already run out, the wait still lasts first_pause from now.
  const Clock::time_point deadline =
      std::max(away_since_ + options_.patience, Clock::now() + options_.first_pause);
  Notify(StoreNotice::kWaiting, "Sending your answers to the answer server...");
  while (away_) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    if (now < next_try_) {
      // Rounded up, since a remainder below one millisecond would otherwise become a pause of zero
      // and the loop would spin.
      const auto pause = std::chrono::ceil<std::chrono::milliseconds>(
          std::min<Clock::duration>({next_try_ - now, deadline - now, kWaitSlice}));
      if (options_.pause) {
        options_.pause(pause);
      } else {
        std::this_thread::sleep_for(pause);
      }
      continue;
    }
    TryServer(true);
  }
}

std::int64_t ResilientStore::BeginResponse(const SurveyVersion& version, std::string_view respondent) {
  Held held;
  held.version_id = version.id;
  // Origin and start time are set once, before any sending, so a response delivered late keeps its
  // real start and every retry carries the same key.
  held.response.origin = NewOrigin();
  held.response.started = NowUtc();
  held.response.respondent = std::string(respondent);
  TryServer(false);
  if (!away_) {
    try {
      Send(held);
      const std::int64_t id = *held.server_id;
      held_[id] = std::move(held);
      return id;
    } catch (const SqlError& error) {
      if (!IsLost(error)) throw;
      GoAway();
    }
  }
  const std::int64_t id = next_stand_in_--;
  // The reference is to the entry in the map, so that the local_id set by KeepLocally is kept with
  // it.
  Held& kept = held_[id] = std::move(held);
  KeepLocally(kept);
  return id;
}

void ResilientStore::KeepAnswer(std::int64_t response, AnswerPlace place, std::string_view value) {
  const auto it = held_.find(response);
  if (it == held_.end()) {
    AnswerStore::KeepAnswer(response, place, value);
    return;
  }
  Held& held = it->second;
  // A second answer to the same place replaces the first while it is held.
  held.response.answers[place] = HeldAnswer{std::string(value), NowUtc()};
  if (!away_) {
    try {
      Send(held);
      return;
    } catch (const SqlError& error) {
      if (!IsLost(error)) throw;
      GoAway();
    }
  }
  // Local file first: TryServer removes the local copy once the server has the response, so the
  // reverse order would leave a copy behind.
  KeepLocally(held);
  TryServer(false);
}

void ResilientStore::FinishResponse(std::int64_t response) {
  const auto it = held_.find(response);
  if (it == held_.end()) {
    AnswerStore::FinishResponse(response);
    return;
  }
  Held& held = it->second;
  held.response.finished = NowUtc();
  held.response.complete = true;
  if (!away_) {
    try {
      Send(held);
      held_.erase(it);
      return;
    } catch (const SqlError& error) {
      if (!IsLost(error)) throw;
      GoAway();
    }
  }
  KeepLocally(held);
  // On success TryServer erases this finished entry, so neither held nor it may be used from here
  // on. Without success the entry stays in held_, and a later verb on this store can still send
  // it.
  if (!TryServer(false)) WaitForServer();
  if (!away_) return;  // sent, and taken out of held_ with the rest
  if (local_failed_) {
    Notify(StoreNotice::kNotKept,
           "The answer server did not come back, and " + options_.local_path + " could not be written.");
  } else {
    Notify(StoreNotice::kKeptLocally,
           "The answer server did not come back: your answers are kept in " + options_.local_path + ".");
  }
}

}  // namespace qx::answers
