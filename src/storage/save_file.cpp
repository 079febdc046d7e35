#include "storage/save_file.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/number_format.h"
#include "storage/field_reader.h"

namespace qx {

namespace {

// Whether a text, written without quotes after its marker's comma, is read
// back unchanged as an unquoted field: nothing that ends the field (comma,
// CR, the end of the data), nothing the reader drops (LF, NUL, the blanks
// and tabs it trims), and no quote in front that would make it a quoted field.
bool ReadsBackUnquoted(std::string_view text) {
  if (text.empty()) return false;
  const char first = text.front();
  if (first == ' ' || first == '\t' || first == '"') return false;
  if (text.back() == ' ') return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    return c == ',' || c == '\r' || c == '\n' || c == '\0' || c == '\x1A';
  });
}

void AppendQuestionLine(std::string_view marker, std::string_view text, std::string& out) {
  out += '"';
  out += marker;
  out += "\",";
  // A quote inside a quoted text would end it early; such a text goes out
  // bare when that form survives the reader, and quoted (and lost) otherwise.
  const bool bare = text.find('"') != std::string_view::npos && ReadsBackUnquoted(text);
  if (!bare) out += '"';
  out += text;
  if (!bare) out += '"';
  out += "\r\n";
}

// A branch block: "+", the entry count, one line per entry in the form of a
// question line, "+".
void AppendBranchBlock(const std::vector<BranchEntry>& entries, std::string& out) {
  const std::string mark_line = "\"" + std::string(kBranchMark) + "\"\r\n";
  out += mark_line;
  out += FileNumberForm(static_cast<float>(entries.size()));
  out += "\r\n";
  for (const BranchEntry& entry : entries) AppendQuestionLine(WrittenMarker(entry.kind), entry.text, out);
  out += mark_line;
}

bool HasBranchEntries(const Questionnaire& q) {
  for (int n = 1; n <= kMaxQuestions && static_cast<float>(n) <= q.QSTN; ++n) {
    if (!q.slots[static_cast<std::size_t>(n)].entries.empty()) return true;
  }
  return false;
}

void SetBranchFlag(std::string_view marker, BranchFlags& branch) {
  if (marker == "?") branch.yes_no = 1;
  if (marker == "#") branch.phone_number = 1;
  if (marker == ":") branch.input = 1;
  if (marker == ";") branch.optional = 1;
  if (marker == "@") branch.date = 1;
}

// The "+" opening the block has been read. Each entry is shown with the
// branch flags and a pause, WW counting the entries from 1; or, given kept,
// added to it as far as there is room, counted apart.
void ReadBranchBlock(FieldReader& reader, Questionnaire& q, BranchFlags& branch, Console& console,
                     std::vector<BranchEntry>* kept) {
  float kept_counter = 0;
  float& counter = kept != nullptr ? kept_counter : q.WW;
  counter = 1;
  reader.ReadNumberField();  // the entry count, not used
  for (;;) {
    if (q.WX == counter) return;
    const std::string marker = reader.ReadTextField();
    if (marker == kBranchMark) return;
    std::string text = reader.ReadTextField();
    if (kept != nullptr) {
      if (kept->size() < static_cast<std::size_t>(kMaxBranchEntries)) {
        const QuestionType kind = TypeOfMarker(marker).value_or(QuestionType::kNone);
        kept->push_back(BranchEntry{.text = std::move(text), .kind = kind});
      }
      counter = counter + 1;
      continue;
    }
    console.PrintText(text, true);
    SetBranchFlag(marker, branch);
    console.PrintText(marker, false);
    console.PrintNumber(branch.yes_no, false);
    console.PrintNumber(branch.phone_number, false);
    console.PrintNumber(branch.input, false);
    console.PrintNumber(branch.optional, false);
    console.PrintNumber(branch.date, true);
    console.PauseForKey();
    counter = counter + 1;
  }
}

}  // namespace

WrittenFile WriteSaveFile(const Questionnaire& q, std::string_view marker) {
  WrittenFile file{{}, std::string(marker)};
  std::string& out = file.bytes;
  out += FileNumberForm(q.QSTN);
  out += ',';
  // A block counts on its closing "+" alone.
  out += FileNumberForm(HasBranchEntries(q) ? 0.0f : q.WX);
  out += ',';
  out += FileNumberForm(q.WW);
  out += ',';
  out += FileNumberForm(q.QTN);
  out += "\r\n";
  for (int n = 1; n <= kMaxQuestions && static_cast<float>(n) <= q.QSTN; ++n) {
    const Question& question = q.slots[static_cast<std::size_t>(n)];
    ChooseMarker(file.marker, question);
    AppendQuestionLine(file.marker, question.text, out);
    if (!question.entries.empty()) AppendBranchBlock(question.entries, out);
  }
  return file;
}

void ReadSaveFile(ByteSource& source, Questionnaire& q, BranchFlags& branch, Console& console,
                  BranchBlocks blocks) {
  const bool keep = blocks == BranchBlocks::kKept;
  FieldReader reader(source);
  q.QSTN = reader.ReadNumberField();
  // There are ten slots; a header announcing more is held at ten and the
  // lines past the tenth question are left unread.
  if (q.QSTN > static_cast<float>(kMaxQuestions)) q.QSTN = static_cast<float>(kMaxQuestions);
  q.WX = reader.ReadNumberField();
  q.WW = reader.ReadNumberField();
  q.QTN = reader.ReadNumberField();

  const float limit = q.QSTN;
  int n = 1;
  while (static_cast<float>(n) <= limit) {
    if (reader.AtEndOfData()) return;
    const std::string marker = reader.ReadTextField();
    if (marker == kBranchMark) {
      // Kept, a block belongs to the question line before it.
      std::vector<BranchEntry>* kept = keep && n > 1 ? &q.slots[static_cast<std::size_t>(n - 1)].entries : nullptr;
      ReadBranchBlock(reader, q, branch, console, kept);
      continue;
    }
    Question& question = q.slots[static_cast<std::size_t>(n)];
    question.text = reader.ReadTextField();
    // A loaded question has the branch questions that follow it in the file.
    question.entries.clear();
    if (const std::optional<QuestionType> type = TypeOfMarker(marker)) question.Flag(*type) = true;
    ++n;
  }
  // The last question's block stands after the last line the count takes.
  if (keep && n > 1 && !reader.AtEndOfFields() && reader.ReadTextField() == kBranchMark) {
    ReadBranchBlock(reader, q, branch, console, &q.slots[static_cast<std::size_t>(n - 1)].entries);
  }
}

}  // namespace qx
