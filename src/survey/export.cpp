#include "survey/export.h"

#include <algorithm>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

namespace qx::survey {

namespace {

// The JSON written keeps each object's members in the order given here,
// which is the order the manual page shows.
using Json = nlohmann::ordered_json;

constexpr std::size_t kFlushAt = 64 * 1024;

bool SameQuestions(const std::vector<SurveyQuestion>& a, const std::vector<SurveyQuestion>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const SurveyQuestion& x, const SurveyQuestion& y) {
                      return x.number == y.number && x.kind == y.kind && x.text == y.text;
                    });
}

// Collects the text and hands it to the sink in large pieces.
class Output {
 public:
  explicit Output(const ExportSink& sink) : sink_(sink) { buffer_.reserve(kFlushAt + 4096); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  void Put(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    if (!buffer_.empty()) sink_(buffer_);
    buffer_.clear();
  }

 private:
  const ExportSink& sink_;
  std::string buffer_;
};

// What an export covers: the versions and the kinds of their questions.
struct Scope {
  std::optional<int> current;                   // the file's version, if stored
  std::vector<SurveyVersion> versions;          // the versions exported
  std::map<int, const SurveyVersion*> by_number;
  std::size_t columns = 0;                      // question columns
};

Scope ScopeOf(answers::AnswerStore& store, const Survey& survey, bool all_versions) {
  Scope scope;
  std::vector<SurveyVersion> stored = store.Versions(survey.name);
  for (const SurveyVersion& version : stored) {
    if (SameQuestions(version.questions, survey.questions)) scope.current = version.number;
  }
  for (SurveyVersion& version : stored) {
    if (all_versions || version.number == scope.current) scope.versions.push_back(std::move(version));
  }
  scope.columns = survey.questions.size();
  for (const SurveyVersion& version : scope.versions) {
    scope.by_number[version.number] = &version;
    scope.columns = std::max(scope.columns, version.questions.size());
  }
  return scope;
}

// The kind of question column index in a version (Input where the version
// has no such question).
const AnswerKind& KindIn(const Scope& scope, int version, std::size_t index) {
  auto found = scope.by_number.find(version);
  if (found == scope.by_number.end() || index >= found->second->questions.size()) {
    return KindOf(QuestionType::kInput);
  }
  return KindOf(found->second->questions[index].kind);
}

// The heading of question column index: its text where every exported
// version (and the file) asks the same there, else "Question n".
std::string ColumnHeading(const Scope& scope, const Survey& survey, std::size_t index) {
  std::optional<std::string> text;
  bool same = true;
  auto consider = [&](const std::vector<SurveyQuestion>& questions) {
    if (index >= questions.size()) return;
    if (!text) text = questions[index].text;
    else if (*text != questions[index].text) same = false;
  };
  consider(survey.questions);
  for (const SurveyVersion& version : scope.versions) consider(version.questions);
  if (text && same) return *text;
  return "Question " + std::to_string(index + 1);
}

long WriteCsv(answers::AnswerStore& store, const Survey& survey, const Scope& scope,
              bool all_versions, Output& out) {
  std::string line = all_versions ? "response,version,started,finished,complete"
                                  : "response,started,finished,complete";
  for (std::size_t i = 0; i < scope.columns; ++i) {
    line += ',';
    line += CsvCell(ColumnHeading(scope, survey, i));
  }
  line += "\r\n";
  out.Put(line);

  long count = 0;
  if (!all_versions && !scope.current) return count;
  store.ForEachResponse(survey.name, all_versions ? std::nullopt : scope.current,
                        [&](const ResponseRecord& record) {
                          line = std::to_string(record.id);
                          if (all_versions) line += ',' + std::to_string(record.version);
                          line += ',' + CsvCell(record.started);
                          line += ',' + CsvCell(record.finished);
                          line += record.complete ? ",1" : ",0";
                          for (std::size_t i = 0; i < scope.columns; ++i) {
                            line += ',';
                            if (i < record.answers.size() && record.answers[i]) {
                              const AnswerKind& kind = KindIn(scope, record.version, i);
                              line += CsvCell(kind.show(*record.answers[i]));
                            }
                          }
                          line += "\r\n";
                          out.Put(line);
                          ++count;
                        });
  return count;
}

Json QuestionsJson(const std::vector<SurveyQuestion>& questions) {
  Json list = Json::array();
  for (const SurveyQuestion& question : questions) {
    list.push_back({{"number", question.number},
                    {"kind", KindOf(question.kind).name},
                    {"text", question.text}});
  }
  return list;
}

std::string Dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

long WriteJson(answers::AnswerStore& store, const Survey& survey, const Scope& scope,
               bool all_versions, Output& out) {
  Json questionnaire = {
      {"file", survey.name},
      {"version", scope.current ? Json(*scope.current) : Json(nullptr)},
      {"questions", QuestionsJson(survey.questions)},
  };
  if (all_versions) {
    Json versions = Json::array();
    for (const SurveyVersion& version : scope.versions) {
      versions.push_back({{"version", version.number}, {"questions", QuestionsJson(version.questions)}});
    }
    questionnaire["versions"] = std::move(versions);
  }
  out.Put("{\"questionnaire\":");
  out.Put(Dump(questionnaire));
  out.Put(",\"responses\":[");

  long count = 0;
  if (all_versions || scope.current) {
    store.ForEachResponse(
        survey.name, all_versions ? std::nullopt : scope.current, [&](const ResponseRecord& record) {
          Json answers = Json::array();
          for (std::size_t i = 0; i < record.answers.size(); ++i) {
            if (!record.answers[i]) continue;
            answers.push_back({{"number", i + 1},
                               {"value",
                                KindIn(scope, record.version, i).show(*record.answers[i])}});
          }
          Json response = {
              {"response", record.id},
              {"version", record.version},
              {"started", record.started},
              {"finished", record.finished.empty() ? Json(nullptr) : Json(record.finished)},
              {"complete", record.complete},
              {"respondent", record.respondent.empty() ? Json(nullptr) : Json(record.respondent)},
          };
          if (record.invitation) response["invitation"] = *record.invitation;
          response["answers"] = std::move(answers);
          out.Put(count == 0 ? "\n" : ",\n");
          out.Put(Dump(response));
          ++count;
        });
  }
  out.Put(count == 0 ? "]}\n" : "\n]}\n");
  return count;
}

}  // namespace

std::string CsvCell(std::string_view text) {
  std::string cell;
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) {
    cell += '\'';
  }
  cell += text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

long ExportAnswers(answers::AnswerStore& store, const Survey& survey,
                   const ExportOptions& options, const ExportSink& sink) {
  Output out(sink);
  Scope scope = ScopeOf(store, survey, options.all_versions);
  long count = options.format == ExportFormat::kCsv
                   ? WriteCsv(store, survey, scope, options.all_versions, out)
                   : WriteJson(store, survey, scope, options.all_versions, out);
  out.Flush();
  return count;
}

}  // namespace qx::survey
