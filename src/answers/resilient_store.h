#pragma once
// The answer store for a database server that may go away while someone
// answers. Each verb goes to the server as usual; when the server is lost,
// the store says so once (a notice for the respondent), keeps every answer
// from then on in a local SQLite file beside the questionnaire file, and
// tries the server again with growing pauses. Once the server is back, what
// was held goes there and leaves the local file. At the end of a response
// it waits for the server for a bounded time; if the server is still away,
// the answers stay in the local file, named in the last notice, for
// `qxsurvey import` to move later. Nothing is kept twice: every response
// carries an origin key (held_response.h), so a retry, a second flush or an
// import of the same response finds it again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "answers/held_response.h"
#include "answers/store.h"

namespace qx::answers {

enum class StoreNotice {
  kAway,         // the server went away; answers are held here
  kWaiting,      // the end of a response waits for the server (blocking)
  kBack,         // the server is back and has everything
  kKeptLocally,  // the server did not come back: the answers are in the local file
  kNotKept,      // the local file could not be written either
};

struct ResilienceOptions {
  // The local file, e.g. "SURVEY.unsent.db" beside "SURVEY.QUE" (LocalFileFor).
  std::string local_path;
  // How long after the server went away the end of a response still waits
  // for it.
  std::chrono::milliseconds patience{30000};
  // The first pause between tries; each failed try doubles it, up to the cap.
  std::chrono::milliseconds first_pause{250};
  std::chrono::milliseconds longest_pause{4000};
  // Shown to the respondent: a short line for the screen. Called from
  // within the verbs, also while a verb waits.
  std::function<void(StoreNotice, const std::string& text)> on_notice;
  // Lets the time between two tries pass while the end of a response waits
  // (default: sleeps). A terminal's own pause belongs here, so that a
  // resize is redrawn and a hang-up ends the wait: whatever it throws goes
  // out of the verb, with the answers already in the local file.
  std::function<void(std::chrono::milliseconds)> pause;
};

// "SURVEY.QUE" -> "SURVEY.unsent.db", in the same folder.
std::string LocalFileFor(const std::string& questionnaire_path);

class ResilientStore : public AnswerStore {
 public:
  // server: the database the answers belong in; survey: the questionnaire
  // being asked (for the local file's copy of its version).
  ResilientStore(SqlDatabase& server, Survey survey, ResilienceOptions options);
  ~ResilientStore() override;
  ResilientStore(const ResilientStore&) = delete;
  ResilientStore& operator=(const ResilientStore&) = delete;

  // The id is the server's; while the server is away, a stand-in (below
  // zero) that stays valid for the other verbs.
  std::int64_t BeginResponse(const SurveyVersion& version, std::string_view respondent) override;
  using AnswerStore::KeepAnswer;
  void KeepAnswer(std::int64_t response, AnswerPlace place, std::string_view value) override;
  void FinishResponse(std::int64_t response) override;

  // True while the server is away and answers are held.
  bool away() const { return away_; }
  // Responses not yet on the server (kept in the local file if it could be
  // written).
  std::size_t held() const { return held_.size(); }

 private:
  struct Held {
    std::int64_t version_id = 0;
    HeldResponse response;                 // answers not yet on the server
    std::optional<std::int64_t> server_id;
    std::optional<std::int64_t> local_id;  // in the local file
  };
  using Clock = std::chrono::steady_clock;

  // The response to the server; the answers held go with it.
  void Send(Held& held);
  // The response to the local file.
  void KeepLocally(Held& held);
  void GoAway();
  // One try at sending everything held, if the pause since the last has
  // passed (or now, with force). True when nothing is held any more.
  bool TryServer(bool force);
  // Waits for the server until the patience runs out.
  void WaitForServer();
  void Notify(StoreNotice notice, const std::string& text);

  SqlDatabase& server_;
  Survey survey_;
  ResilienceOptions options_;
  std::map<std::int64_t, Held> held_;  // by the id handed out
  std::int64_t next_stand_in_ = -1;
  bool away_ = false;
  Clock::time_point away_since_{};
  Clock::time_point next_try_{};
  std::chrono::milliseconds pause_{};
  std::unique_ptr<SqlDatabase> local_;
  std::optional<std::int64_t> local_version_;
  bool local_failed_ = false;
};

}  // namespace qx::answers
