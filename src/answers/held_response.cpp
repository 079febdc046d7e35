#include "answers/held_response.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace qx::answers {

std::string NewOrigin() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SqlError(SqlErrorKind::kOther, std::string("no random numbers: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0f];
  }
  return out;
}

std::int64_t KeepHeldResponse(SqlDatabase& db, std::int64_t version_id, const HeldResponse& response) {
  auto text_or_null = [](const std::string& text) -> SqlValue {
    if (text.empty()) return nullptr;
    return text;
  };
  Transaction transaction(db, Transaction::Mode::kWrite);
  std::int64_t id = 0;
  db.Run("INSERT INTO responses (version_id, started, finished, complete, respondent, origin) "
         "VALUES (?, ?, ?, ?, ?, ?) "
         "ON CONFLICT (origin) DO UPDATE SET "
         "finished = COALESCE(excluded.finished, responses.finished), "
         "complete = CASE WHEN excluded.complete = 1 THEN 1 ELSE responses.complete END "
         "RETURNING id",
         {version_id, response.started, text_or_null(response.finished),
          std::int64_t{response.complete ? 1 : 0}, text_or_null(response.respondent), response.origin},
         [&](const SqlRow& row) { id = row.Int(0); });
  for (const auto& [number, answer] : response.answers) {
    db.Run("INSERT INTO answers (response_id, question_number, value, answered) VALUES (?, ?, ?, ?) "
           "ON CONFLICT (response_id, question_number) DO UPDATE SET "
           "value = excluded.value, answered = excluded.answered "
           "WHERE excluded.answered >= answers.answered",
           {id, std::int64_t{number}, answer.value, answer.answered});
  }
  transaction.Commit();
  return id;
}

void ForgetResponse(SqlDatabase& db, std::int64_t response_id) {
  Transaction transaction(db, Transaction::Mode::kWrite);
  db.Run("DELETE FROM answers WHERE response_id = ?", {response_id});
  db.Run("DELETE FROM responses WHERE id = ?", {response_id});
  transaction.Commit();
}

}  // namespace qx::answers
