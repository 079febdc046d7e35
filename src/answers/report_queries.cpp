#include "answers/report_queries.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace qx::answers {

namespace {

// The answers of one question of one version. When the version is the only
// one in the database every answer belongs to it, and the count needs no
// look-up of the response: the index on (question_number, value) alone
// answers it.
std::string AnswersOf(bool only_version) {
  return only_version
             ? "FROM answers a WHERE a.question_number = ?"
             : "FROM answers a JOIN responses r ON r.id = a.response_id "
               "WHERE a.question_number = ? AND r.version_id = ?";
}

std::vector<SqlValue> AnswerParams(bool only_version, int question, std::int64_t version_id) {
  std::vector<SqlValue> values{SqlValue(std::int64_t{question})};
  if (!only_version) values.emplace_back(version_id);
  return values;
}

// The folding of FoldAnswer in SQL over the expression inner, for the
// letters [begin, end) of FoldedLetters(): one replace() per letter, each
// letter bound (appended to values).
std::string FoldSql(const std::string& inner, std::size_t begin, std::size_t end,
                    std::vector<SqlValue>& values) {
  std::string sql;
  for (std::size_t i = begin; i < end; ++i) sql += "replace(";
  sql += inner;
  for (std::size_t i = begin; i < end; ++i) {
    sql += ", ?, ?)";
    values.emplace_back(std::string(FoldedLetters()[i].capital));
    values.emplace_back(std::string(FoldedLetters()[i].small));
  }
  return sql;
}

// SQLite's parser takes only so many calls inside each other: the letters
// are folded a few at a time, one subquery each.
constexpr std::size_t kLettersPerStep = 12;

std::string TextOr(const SqlRow& row, std::size_t column) {
  return row.IsNull(column) ? std::string() : row.Text(column);
}

void SummariseYesNo(SqlDatabase& db, bool only_version, std::int64_t version_id,
                    QuestionSummary& q) {
  const std::string sql = "SELECT a.value, COUNT(*) " + AnswersOf(only_version) + " GROUP BY a.value";
  const auto values = AnswerParams(only_version, q.number, version_id);
  db.Run(sql, values, [&](const SqlRow& row) {
    const std::int64_t n = row.Int(1);
    const std::string value = row.Text(0);
    q.answered += n;
    if (value == "Y") q.yes += n;
    if (value == "N") q.no += n;
  });
}

void SummariseDate(SqlDatabase& db, bool only_version, std::int64_t version_id,
                   QuestionSummary& q) {
  const std::string sql = "SELECT substr(a.value, 1, 2), COUNT(*), MIN(a.value), MAX(a.value) " +
                          AnswersOf(only_version) + " GROUP BY substr(a.value, 1, 2)";
  const auto values = AnswerParams(only_version, q.number, version_id);
  db.Run(sql, values, [&](const SqlRow& row) {
    AnswerCount bucket{TextOr(row, 0), row.Int(1)};
    q.answered += bucket.count;
    const std::string low = TextOr(row, 2);
    const std::string high = TextOr(row, 3);
    if (q.lowest.empty() || low < q.lowest) q.lowest = low;
    if (q.highest.empty() || high > q.highest) q.highest = high;
    q.buckets.push_back(std::move(bucket));
  });
  // The engines order text by their own collations: put the buckets in
  // byte order here.
  std::sort(q.buckets.begin(), q.buckets.end(),
            [](const AnswerCount& a, const AnswerCount& b) { return a.text < b.text; });
}

// The most frequent answers, kept while the groups stream past.
class TopAnswers {
 public:
  struct Entry {
    std::string key;
    std::string spelling;
    std::int64_t count = 0;
  };

  void Offer(Entry entry) {
    const auto better = [](const Entry& a, const Entry& b) {
      return a.count != b.count ? a.count > b.count : a.key < b.key;
    };
    if (entries_.size() == kTopAnswers && !better(entry, entries_.back())) return;
    entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), entry, better),
                    std::move(entry));
    if (entries_.size() > kTopAnswers) entries_.pop_back();
  }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;  // best first, at most kTopAnswers
};

void SummariseText(SqlDatabase& db, bool only_version, std::int64_t version_id,
                   QuestionSummary& q) {
  // Grouped three times: by the exact value (over the index), by the value
  // without its blanks (the spelling), by the folded spelling (the key).
  // The rows come ordered by key, so each key's spellings arrive together
  // and only the current key is held here. Values are bound in the order
  // their "?" stand in the text, outermost first.
  std::vector<SqlValue> values = AnswerParams(only_version, q.number, version_id);
  std::string sql = "SELECT a.value AS value, COUNT(*) AS n " + AnswersOf(only_version) +
                    " GROUP BY a.value";
  const std::size_t letters = FoldedLetters().size();
  for (std::size_t begin = 0, level = 0; begin < letters; begin += kLettersPerStep, ++level) {
    const std::size_t end = std::min(letters, begin + kLettersPerStep);
    std::vector<SqlValue> step;
    const std::string spelling = level == 0 ? "trim(value)" : "s";
    const std::string key = level == 0 ? "trim(value)" : "k";
    sql = "SELECT " + spelling + " AS s, " + FoldSql(key, begin, end, step) + " AS k, n FROM (" +
          sql + ") t" + std::to_string(level);
    step.insert(step.end(), std::make_move_iterator(values.begin()),
                std::make_move_iterator(values.end()));
    values = std::move(step);
  }
  sql = "SELECT k, s, CAST(SUM(n) AS BIGINT) FROM (" + sql + ") t GROUP BY k, s ORDER BY k";

  TopAnswers top;
  std::optional<TopAnswers::Entry> group;  // the key being read
  std::int64_t spelling_count = 0;         // its most frequent spelling's count
  std::int64_t non_empty = 0;
  std::int64_t different = 0;
  const auto close_group = [&] {
    if (!group) return;
    q.answered += group->count;
    if (group->key.empty()) {
      q.empty += group->count;
    } else {
      non_empty += group->count;
      ++different;
      top.Offer(std::move(*group));
    }
    group.reset();
  };
  db.Run(sql, values, [&](const SqlRow& row) {
    std::string key = TextOr(row, 0);
    std::string spelling = TextOr(row, 1);
    const std::int64_t n = row.Int(2);
    if (group && group->key != key) close_group();
    if (!group) {
      group = TopAnswers::Entry{std::move(key), std::move(spelling), n};
      spelling_count = n;
      return;
    }
    group->count += n;
    if (n > spelling_count || (n == spelling_count && spelling < group->spelling)) {
      group->spelling = std::move(spelling);
      spelling_count = n;
    }
  });
  close_group();

  std::int64_t shown = 0;
  for (const TopAnswers::Entry& entry : top.entries()) {
    q.top.push_back(AnswerCount{entry.spelling, entry.count});
    shown += entry.count;
  }
  q.rest_answers = non_empty - shown;
  q.rest_different = different - static_cast<std::int64_t>(q.top.size());
}

struct StoredVersion {
  std::int64_t id = 0;
  int number = 0;
  std::vector<SurveyQuestion> questions;
};

std::vector<StoredVersion> ReadVersions(SqlDatabase& db, const std::string& name) {
  std::vector<StoredVersion> versions;
  db.Run("SELECT v.id, v.number FROM versions v JOIN questionnaires q ON q.id = v.questionnaire_id "
         "WHERE q.name = ? ORDER BY v.number",
         {SqlValue(name)}, [&](const SqlRow& row) {
           versions.push_back(StoredVersion{row.Int(0), static_cast<int>(row.Int(1)), {}});
         });
  for (StoredVersion& version : versions) {
    db.Run("SELECT number, marker, text FROM questions WHERE version_id = ? ORDER BY number",
           {SqlValue(version.id)}, [&](const SqlRow& row) {
             SurveyQuestion question;
             question.number = static_cast<int>(row.Int(0));
             const std::string marker = row.Text(1);
             question.kind = marker.size() == 1 ? KindOfMarker(marker[0]).value_or(Kind::kNone)
                                                : Kind::kNone;
             question.text = row.Text(2);
             version.questions.push_back(std::move(question));
           });
  }
  return versions;
}

bool SameQuestions(const std::vector<SurveyQuestion>& a, const std::vector<SurveyQuestion>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const SurveyQuestion& x, const SurveyQuestion& y) {
                      return x.number == y.number && x.kind == y.kind && x.text == y.text;
                    });
}

}  // namespace

const std::vector<FoldPair>& FoldedLetters() {
  static const std::vector<FoldPair> pairs = [] {
    static const char kCapitals[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char kSmalls[] = "abcdefghijklmnopqrstuvwxyz";
    std::vector<FoldPair> list;
    for (std::size_t i = 0; i < 26; ++i) {
      list.push_back(FoldPair{std::string_view(kCapitals + i, 1), std::string_view(kSmalls + i, 1)});
    }
    // The letters of code page 437 with both cases.
    list.push_back({"\u00C7", "\u00E7"});  // Ç ç
    list.push_back({"\u00DC", "\u00FC"});  // Ü ü
    list.push_back({"\u00C9", "\u00E9"});  // É é
    list.push_back({"\u00C4", "\u00E4"});  // Ä ä
    list.push_back({"\u00C5", "\u00E5"});  // Å å
    list.push_back({"\u00C6", "\u00E6"});  // Æ æ
    list.push_back({"\u00D6", "\u00F6"});  // Ö ö
    list.push_back({"\u00D1", "\u00F1"});  // Ñ ñ
    return list;
  }();
  return pairs;
}

std::string FoldAnswer(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    bool folded = false;
    for (const FoldPair& pair : FoldedLetters()) {
      if (s.starts_with(pair.capital)) {
        out += pair.small;
        s.remove_prefix(pair.capital.size());
        folded = true;
        break;
      }
    }
    if (!folded) {
      out += s.front();
      s.remove_prefix(1);
    }
  }
  return out;
}

ReportSummary SummariseAnswers(SqlDatabase& db, const Survey& survey, bool all_versions,
                               const ReportProgress& progress) {
  ReportSummary summary;
  summary.name = survey.name;
  summary.all_versions = all_versions;

  Transaction snapshot(db, Transaction::Mode::kRead);
  std::vector<StoredVersion> stored = ReadVersions(db, survey.name);
  std::int64_t versions_in_database = 0;
  db.Run("SELECT COUNT(*) FROM versions", std::initializer_list<SqlValue>{},
         [&](const SqlRow& row) { versions_in_database = row.Int(0); });
  const bool only_version = versions_in_database == 1;

  std::vector<const StoredVersion*> chosen;
  for (const StoredVersion& version : stored) {
    const bool current = SameQuestions(version.questions, survey.questions);
    if (all_versions || current) chosen.push_back(&version);
  }
  summary.versions_not_shown = static_cast<int>(stored.size() - chosen.size());

  int total = 0;
  for (const StoredVersion* version : chosen) total += 1 + static_cast<int>(version->questions.size());
  int done = 0;
  const auto step = [&] {
    ++done;
    if (progress) progress(done, total);
  };

  for (const StoredVersion* version : chosen) {
    VersionSummary vs;
    vs.version = version->number;
    vs.current = SameQuestions(version->questions, survey.questions);
    db.Run("SELECT COUNT(*), COUNT(CASE WHEN complete <> 0 THEN 1 END), MIN(started), "
           "MAX(COALESCE(finished, started)) FROM responses WHERE version_id = ?",
           {SqlValue(version->id)}, [&](const SqlRow& row) {
             const std::int64_t all = row.Int(0);
             vs.complete = row.Int(1);
             vs.incomplete = all - vs.complete;
             vs.first = TextOr(row, 2);
             vs.last = TextOr(row, 3);
           });
    step();
    for (const SurveyQuestion& question : version->questions) {
      QuestionSummary q;
      q.number = question.number;
      q.kind = question.kind;
      q.text = question.text;
      if (vs.responses() > 0) {
        switch (question.kind) {
          case Kind::kYesNo: SummariseYesNo(db, only_version, version->id, q); break;
          case Kind::kDate: SummariseDate(db, only_version, version->id, q); break;
          case Kind::kPhoneNumber:
          case Kind::kInput:
          case Kind::kOptional: SummariseText(db, only_version, version->id, q); break;
          case Kind::kNone: break;
        }
      }
      vs.questions.push_back(std::move(q));
      step();
    }
    summary.versions.push_back(std::move(vs));
  }
  snapshot.Commit();
  return summary;
}

}  // namespace qx::answers
