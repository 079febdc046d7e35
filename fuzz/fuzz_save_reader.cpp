// Fuzz target for the save file, in two modes chosen by bit 0 of the first
// byte.
//
// Reader mode (bit 0 clear): byte 1 and byte 2 place the cursor, the rest is
// a save file loaded into a questionnaire that already holds questions with
// branch questions; bit 1 of the first byte keeps branch blocks with their
// question instead of showing them. Checked: the load ends normally or
// through FatalErrorStop with one of the three errors a file can cause; QSTN
// stays within the ten slots; slot 0 and every slot past QSTN keep what they
// held, branch questions included; no flag is cleared; no text holds a NUL
// or a Ctrl+Z; a loaded question has at most ten branch questions, and none
// unless they are kept; the counters are finite; the cursor stays on the
// screen.
//
// Round-trip mode (bit 0 set): the bytes build a questionnaire (counters,
// marker register, flags and texts of any bytes, then branch questions of
// any kind with texts the format carries), which is written with
// WriteSaveFile and read back into an empty one, keeping the blocks. Every
// text that the writer can carry comes back byte for byte with the flag of
// the marker written for it, and its branch questions with it, without a
// pause; a text with a Ctrl+Z comes back cut at it and ends the data; when
// every text came through, writing the read-back questionnaire gives the same
// bytes.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/fatal.h"
#include "console/terminal.h"
#include "model/questionnaire.h"
#include "storage/byte_source.h"
#include "storage/save_file.h"

namespace {

using qx::Error;
using qx::Question;
using qx::QuestionType;
using qx::Questionnaire;

// A terminal on which a key is always about to be pressed: a wait for a key
// (the pause after a branch entry) ends at once, and nothing is typed ahead.
class InstantTerminal final : public qx::Terminal {
 public:
  void Present(const qx::Screen&) override {}
  std::optional<qx::Key> ReadKey(int timeout_ms) override {
    if (timeout_ms == 0) return std::nullopt;
    ++waits;
    return qx::Key::Char('x');
  }
  void DiscardInput() override {}
  void Pause(int) override {}
  void Suspend() override {}
  void Resume() override {}

  long waits = 0;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

void CheckCursor(const qx::Console& console) {
  const qx::Screen& s = console.screen();
  Check(s.cursor_row >= 1 && s.cursor_row <= qx::kRows, "cursor row within 1..25");
  Check(s.cursor_col >= 1 && s.cursor_col <= qx::kCols + 1, "cursor column within 1..81");
}

bool SameQuestion(const Question& a, const Question& b) {
  return a.text == b.text && a.yes_no == b.yes_no && a.phone_number == b.phone_number && a.input == b.input && a.optional == b.optional && a.date == b.date &&
         a.entries == b.entries;
}

std::size_t Index(int n) { return static_cast<std::size_t>(n); }

// Reads the fuzz bytes front to back; zeros once they run out.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string Take(std::size_t n) {
    n = std::min(n, size_ - pos_);
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  std::string Rest() { return Take(size_ - pos_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Reader mode

Questionnaire HeldQuestionnaire() {
  Questionnaire q;
  q.QSTN = 3;
  q.WX = 7;
  q.WW = 1;
  q.QTN = 2;
  for (int n = 0; n <= qx::kMaxQuestions; ++n) {
    Question& question = q.slots[Index(n)];
    question.text = "held " + std::to_string(n);
    // A mix of no flag, one flag and several.
    question.yes_no = n % 2 == 0;
    question.phone_number = n % 3 == 0;
    question.date = n % 5 == 4;
    if (n % 2 == 1) question.entries = {{.text = "held entry", .kind = QuestionType::kInput}};
  }
  return q;
}

void RunReader(Bytes& in, qx::BranchBlocks blocks) {
  const int row = in.Next() % qx::kRows + 1;
  const int col = in.Next() % (qx::kCols + 1) + 1;
  qx::StringSource source(in.Rest());

  const Questionnaire before = HeldQuestionnaire();
  Questionnaire q = before;
  qx::BranchFlags branch;
  InstantTerminal terminal;
  qx::Console console(terminal, row, col);

  try {
    qx::ReadSaveFile(source, q, branch, console, blocks);
  } catch (const qx::FatalErrorStop& stop) {
    Check(stop.error == Error::kInputPastEndOfFile || stop.error == Error::kOverflow ||
              stop.error == Error::kTypeMismatch,
          "a save file fails only with Input past end of file, Overflow or Type mismatch");
  }

  Check(q.QSTN <= static_cast<float>(qx::kMaxQuestions), "QSTN at most 10 after a load");
  for (int n = 1; n <= qx::kMaxQuestions; ++n) {
    const Question& now = q.slots[Index(n)];
    if (now.entries == before.slots[Index(n)].entries) continue;  // not reached, or not loaded
    Check(blocks == qx::BranchBlocks::kKept || now.entries.empty(), "branch questions are kept only when asked to");
    Check(now.entries.size() <= static_cast<std::size_t>(qx::kMaxBranchEntries), "at most ten branch questions");
    for (const qx::BranchEntry& entry : now.entries) {
      Check(entry.text.find('\0') == std::string::npos && entry.text.find('\x1A') == std::string::npos,
            "no NUL or Ctrl+Z in a branch question");
    }
  }
  Check(std::isfinite(q.QSTN) && std::isfinite(q.WX) && std::isfinite(q.WW) && std::isfinite(q.QTN),
        "counters finite");
  Check(SameQuestion(q.slots[0], before.slots[0]), "slot 0 untouched by a load");
  for (int n = 1; n <= qx::kMaxQuestions; ++n) {
    const Question& now = q.slots[Index(n)];
    const Question& was = before.slots[Index(n)];
    if (static_cast<float>(n) > q.QSTN) Check(SameQuestion(now, was), "slots past QSTN untouched");
    Check((!was.yes_no || now.yes_no) && (!was.phone_number || now.phone_number) && (!was.input || now.input) && (!was.optional || now.optional) &&
              (!was.date || now.date),
          "a load clears no flag");
    Check(now.text.find('\0') == std::string::npos, "no NUL in a loaded text");
    Check(now.text.find('\x1A') == std::string::npos, "no Ctrl+Z in a loaded text");
  }
  for (const float flag : {branch.yes_no, branch.phone_number, branch.input, branch.optional, branch.date}) {
    Check(flag == 0 || flag == 1, "branch flags 0 or 1");
  }
  CheckCursor(console);
}

// ---------------------------------------------------------------------------
// Round-trip mode

constexpr std::string_view kMarkers = "?#:;@";

// The marker register after a writer has looked at question: the last set
// flag in the order YN, PN, I, O, D wins; no flag leaves it as it was.
void ChooseMarkerModel(std::string& reg, const Question& question) {
  const bool flags[] = {question.yes_no, question.phone_number, question.input, question.optional, question.date};
  for (std::size_t i = 0; i < 5; ++i) {
    if (flags[i]) reg = std::string(1, kMarkers[i]);
  }
}

// A text with a quote that the reader must still get back unchanged: written
// without quotes it is one unquoted field that loses nothing to trimming.
bool MustSurviveBare(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.front() == '\t' || text.front() == '"' ||
      text.back() == ' ') {
    return false;
  }
  return text.find_first_of(std::string_view(",\r\n\0\x1A", 5)) == std::string_view::npos;
}

float Counter(Bytes& in) {
  const std::uint8_t kind = in.Next();
  if ((kind & 1) == 0) {
    // A whole number, as the program itself makes them.
    const auto hi = static_cast<unsigned>(in.Next());
    const auto lo = static_cast<unsigned>(in.Next());
    return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(hi << 8 | lo)));
  }
  // Any finite single-precision value, fractions and huge ones included.
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = bits << 8 | in.Next();
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return std::isfinite(value) ? value : 0.0f;
}

void RunRoundTrip(Bytes& in) {
  Questionnaire q;
  const std::uint8_t count = in.Next();
  q.QSTN = static_cast<float>(count & 0x0F);
  if ((count & 0x10) != 0) q.QSTN += 0.5f;
  if ((count & 0x20) != 0) q.QSTN = -q.QSTN;
  q.WX = Counter(in);
  q.WW = Counter(in);
  q.QTN = Counter(in);
  const std::uint8_t reg = in.Next() % 6;
  std::string start_register;  // what an earlier save left in the register
  if (reg < 5) start_register = std::string(1, kMarkers[reg]);
  for (int n = 1; n <= qx::kMaxQuestions; ++n) {
    Question& question = q.slots[Index(n)];
    const std::uint8_t flags = in.Next();
    question.yes_no = (flags & 1) != 0;
    question.phone_number = (flags & 2) != 0;
    question.input = (flags & 4) != 0;
    question.optional = (flags & 8) != 0;
    question.date = (flags & 16) != 0;
    question.text = in.Take(in.Next());
  }
  // Then the branch questions of each slot, from what is left: any kind or
  // none, texts without the bytes no field carries back.
  for (int n = 1; n <= qx::kMaxQuestions; ++n) {
    for (int k = in.Next() % (qx::kMaxBranchEntries + 1); k > 0; --k) {
      const std::uint8_t kind = in.Next() % 6;
      qx::BranchEntry entry{.text = in.Take(in.Next() % 64), .kind = QuestionType::kNone};
      if (kind < 5) entry.kind = qx::kAllQuestionTypes[kind];
      std::replace_if(entry.text.begin(), entry.text.end(), [](char c) { return c == '"' || c == '\x1A' || c == '\0'; }, 'x');
      q.slots[Index(n)].entries.push_back(std::move(entry));
    }
  }
  // Slot 0 is never written.
  q.slots[0].text = "slot zero";
  q.slots[0].optional = true;

  // The marker register after each question line, by the writer's rule.
  std::array<std::string, qx::kMaxQuestions + 1> markers{};
  std::string model_register = start_register;
  int lines = 0;  // question lines written
  for (int n = 1; n <= qx::kMaxQuestions && static_cast<float>(n) <= q.QSTN; ++n) {
    ChooseMarkerModel(model_register, q.slots[Index(n)]);
    markers[Index(n)] = model_register;
    lines = n;
  }

  // What the reader must give back, slot by slot, until the first text whose
  // outcome the format leaves open (a quote the writer cannot carry).
  Questionnaire expected;
  expected.QSTN = std::min(q.QSTN, static_cast<float>(qx::kMaxQuestions));
  bool fields_intact = true;  // every field is read where it was written
  bool cut_by_ctrl_z = false;
  bool nul_dropped = false;
  int known = 0;  // slots 1..known have a known outcome
  for (int n = 1; n <= lines; ++n) {
    const std::string& text = q.slots[Index(n)].text;
    const std::size_t quote = text.find('"');
    const std::size_t ctrl_z = text.find('\x1A');
    Question& want = expected.slots[Index(n)];
    if (quote != std::string::npos && !MustSurviveBare(text) &&
        (ctrl_z == std::string::npos || quote < ctrl_z)) {
      // The quote ends the quoted field early; what follows is unknown.
      fields_intact = false;
      break;
    }
    if (const std::optional<QuestionType> type = qx::TypeOfMarker(markers[Index(n)])) want.Flag(*type) = true;
    want.entries = q.slots[Index(n)].entries;  // unless its text ends the data (below)
    known = n;
    if (quote != std::string::npos && ctrl_z == std::string::npos) {
      want.text = text;  // written bare
      continue;
    }
    // Between quotes: NULs are dropped, a Ctrl+Z ends the data.
    for (std::size_t i = 0; i < std::min(ctrl_z, text.size()); ++i) {
      if (text[i] == '\0') {
        nul_dropped = true;
      } else {
        want.text.push_back(text[i]);
      }
    }
    if (ctrl_z != std::string::npos) {
      want.entries.clear();
      cut_by_ctrl_z = true;
      break;
    }
  }

  Questionnaire written = q;
  const qx::WrittenFile save = qx::WriteSaveFile(written, start_register);
  const std::string& file = save.bytes;
  Check(save.marker == model_register, "marker register after the writer");
  for (int n = 0; n <= qx::kMaxQuestions; ++n) {
    Check(SameQuestion(written.slots[Index(n)], q.slots[Index(n)]), "the writer changes no question");
  }

  Questionnaire back;
  qx::BranchFlags branch;
  InstantTerminal terminal;
  qx::Console console(terminal);
  qx::StringSource source(file);
  try {
    qx::ReadSaveFile(source, back, branch, console, qx::BranchBlocks::kKept);
  } catch (const qx::FatalErrorStop& stop) {
    if (fields_intact) Fail("a file written by WriteSaveFile loads without an error");
    Check(stop.error == Error::kInputPastEndOfFile || stop.error == Error::kOverflow ||
              stop.error == Error::kTypeMismatch,
          "a save file fails only with Input past end of file, Overflow or Type mismatch");
  }
  CheckCursor(console);
  Check(back.QSTN <= static_cast<float>(qx::kMaxQuestions), "QSTN at most 10 after a load");
  Check(back.slots[0].text.empty(), "slot 0 is not in the file");
  for (int n = 1; n <= known; ++n) {
    Check(SameQuestion(back.slots[Index(n)], expected.slots[Index(n)]), "a question comes back as written");
  }
  if (!fields_intact) return;

  Check(back.QSTN == expected.QSTN, "QSTN comes back (held at 10)");
  for (int n = known + 1; n <= qx::kMaxQuestions; ++n) {
    Check(SameQuestion(back.slots[Index(n)], Question{}), "nothing is read past the last question or a Ctrl+Z");
  }
  Check(terminal.waits == 0, "a written file's branch blocks are kept without a pause");
  if (!cut_by_ctrl_z && !nul_dropped && q.QSTN <= static_cast<float>(qx::kMaxQuestions)) {
    // Whole numbers come back exactly; any other value at least prints the
    // same, so the file is written again byte for byte.
    const std::string again = qx::WriteSaveFile(back, "").bytes;
    if (again != file) Fail("writing a loaded questionnaire again gives the same bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::uint8_t mode = in.Next();
  if ((mode & 1) == 0) {
    RunReader(in, (mode & 2) == 0 ? qx::BranchBlocks::kShown : qx::BranchBlocks::kKept);
  } else {
    RunRoundTrip(in);
  }
  return 0;
}
