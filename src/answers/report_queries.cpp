#include "answers/report_queries.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace qx::answers {

namespace {

// How the answers of one version are reached. Each answer belongs to the
// version of its response, which only a look-up of the response tells; the
// index on (question_number, entry_number, value) alone counts every answer
// at a place. So:
enum class Reach {
  kAll,       // every response is one of this version's: the index alone
  kSubtract,  // most are: every answer, less those of the other versions
  kJoin,      // few are: from this version's responses to their answers
};

Reach ReachFor(std::int64_t version_responses, std::int64_t all_responses) {
  if (version_responses == all_responses) return Reach::kAll;
  return version_responses * 2 >= all_responses ? Reach::kSubtract : Reach::kJoin;
}

// A query of the answers of one version to one question, grouped by value:
// columns value and n. Where the version's responses are looked up, CROSS
// JOIN has SQLite start from them (and not walk the whole question's index,
// looking up the response of each answer); PostgreSQL plans it as any join.
struct GroupedAnswers {
  std::string sql;
  std::vector<SqlValue> values;
};

GroupedAnswers GroupAnswers(Reach reach, AnswerPlace place, std::int64_t version_id) {
  static const std::string kEvery =
      "SELECT a.value AS value, COUNT(*) AS n FROM answers a WHERE a.question_number = ? "
      "AND a.entry_number = ? GROUP BY a.value";
  const std::int64_t question = place.question;
  const std::int64_t entry = place.entry;
  GroupedAnswers grouped;
  const auto bind = [&](std::initializer_list<std::int64_t> numbers) {
    for (std::int64_t n : numbers) grouped.values.emplace_back(n);
  };
  switch (reach) {
    case Reach::kAll:
      grouped.sql = kEvery;
      bind({question, entry});
      break;
    case Reach::kSubtract:
      grouped.sql = "SELECT u.value AS value, CAST(SUM(u.n) AS BIGINT) AS n FROM (" + kEvery +
                    " UNION ALL SELECT a.value AS value, -COUNT(*) AS n FROM responses r "
                    "CROSS JOIN answers a WHERE a.response_id = r.id "
                    "AND r.version_id IN (SELECT o.id FROM versions o WHERE o.id <> ?) "
                    "AND a.question_number = ? AND a.entry_number = ? GROUP BY a.value) u "
                    "GROUP BY u.value HAVING SUM(u.n) > 0";
      bind({question, entry, version_id, question, entry});
      break;
    case Reach::kJoin:
      grouped.sql = "SELECT a.value AS value, COUNT(*) AS n FROM responses r "
                    "CROSS JOIN answers a WHERE a.response_id = r.id "
                    "AND r.version_id = ? AND a.question_number = ? AND a.entry_number = ? "
                    "GROUP BY a.value";
      bind({version_id, question, entry});
      break;
  }
  return grouped;
}

// The order in which the text answers of a question are read: a key that
// is the same for answers FoldAnswer makes the same, so that those come
// together, on either engine. lower() folds A to Z on both (and on
// PostgreSQL more letters, by its locale: that only brings more answers
// together, never parts two that fold alike); the letters of code page 437
// are folded first, and "I" too, which a Turkish locale would lower to a
// dotless i. Which answers are one is then decided here, by FoldAnswer.
std::string OrderKeySql(const std::string& inner, std::vector<SqlValue>& values) {
  std::vector<FoldPair> pairs;
  for (const FoldPair& pair : FoldedLetters()) {
    if (pair.capital.size() > 1 || pair.capital == "I") pairs.push_back(pair);
  }
  std::string sql = "lower(";
  for (std::size_t i = 0; i < pairs.size(); ++i) sql += "replace(";
  sql += inner;
  for (const FoldPair& pair : pairs) {
    sql += ", ?, ?)";
    values.emplace_back(std::string(pair.capital));
    values.emplace_back(std::string(pair.small));
  }
  return sql + ")";
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string TextOr(const SqlRow& row, std::size_t column) {
  return row.IsNull(column) ? std::string() : row.Text(column);
}

void SummariseYesNo(SqlDatabase& db, const GroupedAnswers& grouped, QuestionSummary& q) {
  db.Run(grouped.sql, grouped.values, [&](const SqlRow& row) {
    const std::int64_t n = row.Int(1);
    const std::string value = row.Text(0);
    q.answered += n;
    if (value == "Y") q.yes += n;
    if (value == "N") q.no += n;
  });
}

void SummariseDate(SqlDatabase& db, const GroupedAnswers& grouped, QuestionSummary& q) {
  const std::string sql =
      "SELECT substr(g.value, 1, 2), CAST(SUM(g.n) AS BIGINT), MIN(g.value), MAX(g.value) FROM (" +
      grouped.sql + ") g GROUP BY substr(g.value, 1, 2)";
  db.Run(sql, grouped.values, [&](const SqlRow& row) {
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

void SummariseText(SqlDatabase& db, const GroupedAnswers& grouped, QuestionSummary& q) {
  // Grouped by the exact value over the index, then read in the order of
  // OrderKeySql: each run of equal order keys holds every spelling of the
  // answers in it, and only the current run is held here. Values are bound
  // in the order their "?" stand in the text.
  std::vector<SqlValue> values;
  const std::string sql = "SELECT " + OrderKeySql("trim(g.value)", values) +
                          " AS k, g.value, g.n FROM (" + grouped.sql + ") g ORDER BY k";
  values.insert(values.end(), grouped.values.begin(), grouped.values.end());

  TopAnswers top;
  std::int64_t non_empty = 0;
  std::int64_t different = 0;
  // The current run: for each folded answer, the count of each spelling
  // (the value without its blanks).
  std::optional<std::string> run_key;
  std::map<std::string, std::map<std::string, std::int64_t>> run;
  const auto close_run = [&] {
    for (auto& [key, spellings] : run) {
      TopAnswers::Entry entry{key, {}, 0};
      std::int64_t best = 0;
      for (const auto& [spelling, n] : spellings) {
        entry.count += n;
        // In byte order: the first of the most frequent spellings is kept.
        if (n > best) {
          best = n;
          entry.spelling = spelling;
        }
      }
      q.answered += entry.count;
      if (key.empty()) {
        q.empty += entry.count;
      } else {
        non_empty += entry.count;
        ++different;
        top.Offer(std::move(entry));
      }
    }
    run.clear();
  };
  db.Run(sql, values, [&](const SqlRow& row) {
    std::string key = TextOr(row, 0);
    if (run_key != key) {
      close_run();
      run_key = std::move(key);
    }
    const std::string value = row.Text(1);
    run[FoldAnswer(value)][std::string(TrimBlanks(value))] += row.Int(2);
  });
  close_run();

  std::int64_t shown = 0;
  for (const TopAnswers::Entry& entry : top.entries()) {
    q.top.push_back(AnswerCount{entry.spelling, entry.count});
    shown += entry.count;
  }
  q.rest_answers = non_empty - shown;
  q.rest_different = different - static_cast<std::int64_t>(q.top.size());
}

// The answers at one place of a version, summed up by the kind asked there.
void Summarise(SqlDatabase& db, Reach reach, AnswerPlace place, std::int64_t version_id, QuestionSummary& q) {
  const GroupedAnswers grouped = GroupAnswers(reach, place, version_id);
  switch (q.kind) {
    case QuestionType::kYesNo: SummariseYesNo(db, grouped, q); break;
    case QuestionType::kDate: SummariseDate(db, grouped, q); break;
    case QuestionType::kPhoneNumber:
    case QuestionType::kInput:
    case QuestionType::kOptional: SummariseText(db, grouped, q); break;
    case QuestionType::kNone: break;
  }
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
  s = TrimBlanks(s);
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const char c = s.front();
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
      s.remove_prefix(1);
      continue;
    }
    bool folded = false;
    if ((static_cast<unsigned char>(c) & 0x80u) != 0) {
      for (const FoldPair& pair : FoldedLetters()) {
        if (pair.capital.size() > 1 && s.starts_with(pair.capital)) {
          out += pair.small;
          s.remove_prefix(pair.capital.size());
          folded = true;
          break;
        }
      }
    }
    if (!folded) {
      out += c;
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
  const std::vector<SurveyVersion> stored = AnswerStore(db).Versions(survey.name);
  std::int64_t all_responses = 0;
  db.Run("SELECT COUNT(*) FROM responses WHERE " + CountedResponse("responses"),
         std::initializer_list<SqlValue>{}, [&](const SqlRow& row) { all_responses = row.Int(0); });

  std::vector<const SurveyVersion*> chosen;
  for (const SurveyVersion& version : stored) {
    if (all_versions || version.questions == survey.questions) chosen.push_back(&version);
  }
  summary.versions_not_shown = static_cast<int>(stored.size() - chosen.size());

  int total = 0;
  for (const SurveyVersion* version : chosen) {
    ++total;
    for (const SurveyQuestion& question : version->questions) total += 1 + static_cast<int>(question.entries.size());
  }
  int done = 0;
  const auto step = [&] {
    ++done;
    if (progress) progress(done, total);
  };

  for (const SurveyVersion* version : chosen) {
    VersionSummary vs;
    vs.version = version->number;
    vs.current = version->questions == survey.questions;
    db.Run("SELECT COUNT(*), COUNT(CASE WHEN complete <> 0 THEN 1 END), MIN(started), "
           "MAX(COALESCE(finished, started)), COUNT(invitation_id), "
           "COUNT(CASE WHEN invitation_id IS NOT NULL AND complete <> 0 THEN 1 END) "
           "FROM responses WHERE version_id = ? AND " + CountedResponse("responses"),
           {SqlValue(version->id)}, [&](const SqlRow& row) {
             const std::int64_t all = row.Int(0);
             vs.complete = row.Int(1);
             vs.incomplete = all - vs.complete;
             vs.first = TextOr(row, 2);
             vs.last = TextOr(row, 3);
             vs.invited_complete = row.Int(5);
             vs.invited_incomplete = row.Int(4) - vs.invited_complete;
           });
    step();
    const Reach reach = ReachFor(vs.responses(), all_responses);
    // The summary of what is asked at a place: a question, or an entry.
    const auto summed = [&](AnswerPlace place, QuestionType kind, const std::string& text) {
      QuestionSummary q;
      q.number = place.question;
      q.entry = place.entry;
      q.kind = kind;
      q.text = text;
      if (vs.responses() > 0) Summarise(db, reach, place, version->id, q);
      step();
      return q;
    };
    for (const SurveyQuestion& question : version->questions) {
      QuestionSummary q = summed({question.number, 0}, question.kind, question.text);
      for (const SurveyEntry& entry : question.entries) {
        QuestionSummary e = summed({question.number, entry.number}, entry.kind, entry.text);
        e.asked = q.yes;
        q.entries.push_back(std::move(e));
      }
      vs.questions.push_back(std::move(q));
    }
    summary.versions.push_back(std::move(vs));
  }
  snapshot.Commit();
  return summary;
}

}  // namespace qx::answers
