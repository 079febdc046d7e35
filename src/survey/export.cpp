/*
 * Writes the stored responses of one questionnaire to a sink, as CSV or as JSON. ScopeOf first
 * settles which versions count and which answer columns they need; a writer then goes through the
 * store's responses one at a time and puts each into Output, which batches the text for the sink.
 * Both writers turn a kept answer into its shown form by the kind its own version had at that
 * place. The scope must stay alive and unchanged while a writer runs, and the final Flush delivers
 * what is still buffered.
 */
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

// A threshold, not a limit: Put appends the whole text before it compares, so a piece can be
// longer than this but never ends inside one Put.
constexpr std::size_t kFlushAt = 64 * 1024;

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
  // Nothing flushes on destruction, so text below the threshold reaches the sink only if this is
  // called at the end. An empty buffer makes no call to the sink.
  void Flush() {
    if (!buffer_.empty()) sink_(buffer_);
    buffer_.clear();
  }

 private:
  // Held by reference: the sink has to outlive this object.
  const ExportSink& sink_;
  std::string buffer_;
};

// What an export covers: the versions and the kinds of their questions.
struct Scope {
  std::optional<int> current;                   // the file's version, if stored
  std::vector<SurveyVersion> versions;          // the versions exported
  // Points into the elements of versions, so that vector must not grow or be reordered once this
  // is filled. Moving the scope keeps the pointers good; a copy would still point into the
  // original.
  std::map<int, const SurveyVersion*> by_number;
  // The answer columns: each question, and after it each of its entries,
  // as many as the file or any version exported has there.
  std::vector<AnswerPlace> columns;
};

// Whether questions have the place.
bool Holds(const std::vector<SurveyQuestion>& questions, AnswerPlace place) {
  // Entry 0 is the question itself and passes for every question in range; entry 2 needs a
  // question with at least two entries.
  if (place.question < 1 || place.question > static_cast<int>(questions.size())) return false;
  return place.entry <= static_cast<int>(questions[static_cast<std::size_t>(place.question - 1)].entries.size());
}

Scope ScopeOf(answers::AnswerStore& store, const Survey& survey, bool all_versions) {
  Scope scope;
  std::vector<SurveyVersion> stored = store.Versions(survey.name);
  // The file's version is found by equal questions, and the last match wins. This has to finish
  // before the next loop, which moves versions out of stored.
  for (const SurveyVersion& version : stored) {
    if (version.questions == survey.questions) scope.current = version.number;
  }
  for (SurveyVersion& version : stored) {
    // With no current version the comparison is false for every number, so nothing is exported
    // unless all versions are asked for.
    if (all_versions || version.number == scope.current) scope.versions.push_back(std::move(version));
  }
  // The file's own questions come first, so the columns exist even when no version is stored.
  std::vector<const std::vector<SurveyQuestion>*> shapes = {&survey.questions};
  for (const SurveyVersion& version : scope.versions) {
    scope.by_number[version.number] = &version;
    shapes.push_back(&version.questions);
  }
  std::size_t questions = 0;
  for (const auto* shape : shapes) questions = std::max(questions, shape->size());
  // Each question gets as many entry columns as its longest shape has. A file with two plain
  // questions and a version with three, the second having two entries, give the places 1, 2, 2.1,
  // 2.2 and 3; k = 0 is the question's own column.
  for (std::size_t i = 0; i < questions; ++i) {
    std::size_t entries = 0;
    for (const auto* shape : shapes) {
      if (i < shape->size()) entries = std::max(entries, (*shape)[i].entries.size());
    }
    for (std::size_t k = 0; k <= entries; ++k) {
      scope.columns.push_back({static_cast<int>(i) + 1, static_cast<int>(k)});
    }
  }
  return scope;
}

// The kind at a column's place in a version (Input where the version has
// no such place).
const AnswerKind& KindIn(const Scope& scope, int version, AnswerPlace place) {
  // Looked up by the record's version, not the file's: if a question changed its kind between
  // versions, each answer is shown by the kind it was given under.
  auto found = scope.by_number.find(version);
  if (found == scope.by_number.end() || !Holds(found->second->questions, place)) {
    return KindOf(QuestionType::kInput);
  }
  return KindOf(KindAt(found->second->questions, place));
}

// The heading of the column at place: its text where every exported
// version (and the file) asks the same there, else "Question n" (or
// "Question n.k").
std::string ColumnHeading(const Scope& scope, const Survey& survey, AnswerPlace place) {
  std::optional<std::string> text;
  bool same = true;
  auto consider = [&](const std::vector<SurveyQuestion>& questions) {
    // A version without this place has no say, so a question added later can still be headed by
    // its text.
    if (!Holds(questions, place)) return;
    const std::string& here = TextAt(questions, place);
    if (!text) text = here;
    else if (*text != here) same = false;
  };
  consider(survey.questions);
  for (const SurveyVersion& version : scope.versions) consider(version.questions);
  if (text && same) return *text;
  return "Question " + PlaceLabel(place);
}

// The answer a record holds at a place, if any.
const std::optional<std::string>* AnswerAt(const ResponseRecord& record, AnswerPlace place) {
  // A null result means the record has no such place, while a pointer to an empty optional means
  // the place was not answered; callers test for both. entry_answers must have a row for every
  // index of answers.
  const auto index = static_cast<std::size_t>(place.question - 1);
  if (index >= record.answers.size()) return nullptr;
  if (place.entry == 0) return &record.answers[index];
  const auto& entries = record.entry_answers[index];
  const auto entry = static_cast<std::size_t>(place.entry - 1);
  return entry < entries.size() ? &entries[entry] : nullptr;
}

long WriteCsv(answers::AnswerStore& store, const Survey& survey, const Scope& scope,
              bool all_versions, Output& out) {
  std::string line = all_versions ? "response,version,started,finished,complete"
                                  : "response,started,finished,complete";
  for (const AnswerPlace place : scope.columns) {
    line += ',';
    line += CsvCell(ColumnHeading(scope, survey, place));
  }
  line += "\r\n";
  out.Put(line);

  long count = 0;
  // Without a stored version that matches the file, only the heading row is written. Going on
  // would pass an empty version to the store, the same value that asks for all versions.
  if (!all_versions && !scope.current) return count;
  store.ForEachResponse(survey.name, all_versions ? std::nullopt : scope.current,
                        [&](const ResponseRecord& record) {
                          line = std::to_string(record.id);
                          if (all_versions) line += ',' + std::to_string(record.version);
                          line += ',' + CsvCell(record.started);
                          line += ',' + CsvCell(record.finished);
                          line += record.complete ? ",1" : ",0";
                          for (const AnswerPlace place : scope.columns) {
                            // The comma goes out before the answer is looked for, so an unanswered
                            // place leaves an empty cell and later answers stay under their
                            // headings.
                            line += ',';
                            const std::optional<std::string>* answer = AnswerAt(record, place);
                            if (answer && *answer) {
                              line += CsvCell(KindIn(scope, record.version, place).show(**answer));
                            }
                          }
                          line += "\r\n";
                          out.Put(line);
                          ++count;
                        });
  return count;
}

// Each question's number, kind and text, and its entries' when it has
// some.
Json QuestionsJson(const std::vector<SurveyQuestion>& questions) {
  Json list = Json::array();
  for (const SurveyQuestion& question : questions) {
    Json item = {{"number", question.number}, {"kind", KindOf(question.kind).name}, {"text", question.text}};
    if (!question.entries.empty()) {
      Json entries = Json::array();
      for (const SurveyEntry& entry : question.entries) {
        entries.push_back({{"number", entry.number}, {"kind", KindOf(entry.kind).name}, {"text", entry.text}});
      }
      item["entries"] = std::move(entries);
    }
    list.push_back(std::move(item));
  }
  return list;
}

std::string Dump(const Json& value) {
  // Compact, on one line, with UTF-8 left unescaped. Invalid UTF-8 in a text is replaced by
  // U+FFFD; the library's default would throw and break off the export.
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
  // The outer object is written by hand, so that each response can go out as it is read instead of
  // all being held in one Json value.
  out.Put("{\"questionnaire\":");
  out.Put(Dump(questionnaire));
  out.Put(",\"responses\":[");

  long count = 0;
  if (all_versions || scope.current) {
    store.ForEachResponse(
        survey.name, all_versions ? std::nullopt : scope.current, [&](const ResponseRecord& record) {
          // The places answered: each question, then its entries.
          Json answers = Json::array();
          for (std::size_t i = 0; i < record.answers.size(); ++i) {
            const int number = static_cast<int>(i) + 1;
            if (record.answers[i]) {
              answers.push_back(
                  {{"number", number},
                   {"value", KindIn(scope, record.version, {number, 0}).show(*record.answers[i])}});
            }
            const auto& entries = record.entry_answers[i];
            for (std::size_t k = 0; k < entries.size(); ++k) {
              // Unanswered places are left out here, where CSV keeps an empty cell.
              if (!entries[k]) continue;
              const AnswerPlace place{number, static_cast<int>(k) + 1};
              answers.push_back({{"number", number},
                                 {"entry", place.entry},
                                 {"value", KindIn(scope, record.version, place).show(*entries[k])}});
            }
          }
          Json response = {
              {"response", record.id},
              {"version", record.version},
              {"started", record.started},
              {"finished", record.finished.empty() ? Json(nullptr) : Json(record.finished)},
              {"complete", record.complete},
              {"respondent", record.respondent.empty() ? Json(nullptr) : Json(record.respondent)},
          };
          // This member is missing when there is no invitation, unlike finished and respondent,
          // which are then null.
          if (record.invitation) response["invitation"] = *record.invitation;
          response["answers"] = std::move(answers);
          // The separator goes before each response, so no comma follows the last; count must be
          // raised only afterwards.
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
  // A spreadsheet may take a cell that starts like this for a formula; the apostrophe makes it
  // text, so -5 goes out as '-5. It is added before the quoting below and so ends up inside the
  // quotes.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) {
    cell += '\'';
  }
  cell += text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    // Quotes are doubled inside a quoted cell: a "b", c becomes "a ""b"", c".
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
