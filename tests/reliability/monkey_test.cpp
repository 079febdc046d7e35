// The monkey: seeded random key streams through the whole program, in a
// scratch folder, checked after every key.
//
// Keys are drawn in small groups so that commands and dialogs are really
// reached: menu digits, base names from a small set followed by a
// confirmation, lines of text, Y and N, question numbers, keys without a
// character, Escape, Backspace, Tab and Ctrl keys. A run of the program ends
// by Quit, by Ctrl+C in a line, by one of the fatal errors random keys may
// rightly cause (a bad typed name or folder, a file not saved yet, a typed
// number out of range) or by the terminal hanging up when the run's keys are
// used up; then a fresh run starts in the same folder, until the seed's keys
// are done.
//
// After every key: QSTN lies within 0..10, the cursor on the screen, and the
// key cost a bounded number of terminal calls. Every completed save file is
// read back and compared with the questionnaire saved; every other one is
// also loaded back at once through the program (the monkey types the Load
// dialog for the name just saved), and every load of a file is compared with
// what the monkey knows that file to hold. A hang-up writes a rescue file
// exactly when the work differs from what was last saved or loaded, and the
// rescue file reads back whole.
//
// QX_MONKEY_KEYS sets the keys per seed (for longer soaks); a failure names
// its seed, run and key, and the last keys typed.

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/forwarding_file_system.h"
#include "support/program.h"
#include "storage/rescue.h"
#include "storage/safe_file.h"
#include "storage/save_file.h"
#include "storage/storage_test_support.h"

namespace qx {
namespace {


using test::SavedView;
using test::ScratchFolder;

constexpr std::size_t kDefaultKeysPerSeed = 26000;
// Terminal calls (updates, empty polls, pauses, discards) one key may cost.
constexpr int kMaxCallsPerKey = 32;
// Rescue files kept in the folder at most (there are 100 rescue names).
constexpr std::size_t kKeptRescueFiles = 40;

bool EndsWithSaveExtension(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return tail == ".QE1";
}

// What a save file holds, as a load into a fresh program reads it: the
// counters, and per question line its text and the kind its marker names.
struct Record {
  Questionnaire counters;  // only QSTN, WX, WW and QTN are used
  std::vector<std::pair<std::string, std::optional<QuestionType>>> questions;
};

// The record a save of q writes. A question without a flag takes the marker
// the question before it left in the writer's register.
Record RecordOf(const Questionnaire& q, const std::string& start_marker) {
  Record record;
  record.counters.QSTN = q.QSTN;
  record.counters.WX = q.WX;
  record.counters.WW = q.WW;
  record.counters.QTN = q.QTN;
  std::string marker = start_marker;
  for (int n = 1; n <= kMaxQuestions && static_cast<float>(n) <= q.QSTN; ++n) {
    const Question& question = q.slots[static_cast<std::size_t>(n)];
    ChooseMarker(marker, question);
    record.questions.emplace_back(question.text, TypeOfMarker(marker));
  }
  return record;
}

// q once a file holding record has been loaded over it: the counters are
// the file's, each question line's slot takes its text and gains its flag,
// every other slot stays as it was.
Questionnaire LoadedOver(Questionnaire q, const Record& record) {
  q.QSTN = record.counters.QSTN;
  q.WX = record.counters.WX;
  q.WW = record.counters.WW;
  q.QTN = record.counters.QTN;
  for (std::size_t i = 0; i < record.questions.size(); ++i) {
    Question& question = q.slots[i + 1];
    question.text = record.questions[i].first;
    if (record.questions[i].second) question.Flag(*record.questions[i].second) = true;
  }
  return q;
}

// Passes every call to the real file system, except that nothing is flushed
// to the disk and the hide step's child is not started (neither is what the
// monkey checks, and both are slow); tells when a save file has taken its
// place and when a save file that was read is closed.
class MonkeyFileSystem final : public test::ForwardingFileSystem, public ChildProcesses {
 public:
  std::function<void(const std::string&)> on_save_written;
  std::function<void(const std::string&)> on_save_read;

  std::size_t open_count() const { return open_; }

  int Open(const std::string& path, int flags, unsigned mode) override {
    const int fd = real_.Open(path, flags, mode);
    if (fd >= 0) {
      ++open_;
      if ((flags & O_ACCMODE) == O_RDONLY && (flags & (O_DIRECTORY | O_NOFOLLOW)) == 0 && EndsWithSaveExtension(path)) {
        reading_[fd] = path;
      }
    }
    return fd;
  }
  int Fsync(int) override { return 0; }
  int Close(int fd) override {
    --open_;
    const int got = real_.Close(fd);
    if (const auto it = reading_.find(fd); it != reading_.end()) {
      const std::string path = it->second;
      reading_.erase(it);
      if (on_save_read) on_save_read(path);
    }
    return got;
  }
  int Rename(const std::string& from, const std::string& to) override {
    const int got = real_.Rename(from, to);
    if (got == 0 && EndsWithSaveExtension(to) && on_save_written) on_save_written(to);
    return got;
  }
  int SpawnAndWait(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&,
                   const StopWatch&) override {
    return 0;
  }

 private:
  std::size_t open_ = 0;
  std::map<int, std::string> reading_;
};

// Draws the keys: a group at a time, weighted towards what opens commands
// and answers dialogs.
class KeyGenerator {
 public:
  explicit KeyGenerator(std::uint32_t seed) : random_(seed) {}

  // What the program is waiting for, as far as the keys care.
  enum class Prompt { kAny, kMainMenu, kName };

  std::vector<Key> NextGroup(Prompt prompt) {
    std::vector<Key> keys;
    // At a name prompt mostly a name, at the main menu mostly a command:
    // random text there ends the run (a bad name, a Q) far too often to get
    // anywhere.
    std::uint32_t pick = Below(1000);
    if (prompt == Prompt::kName && Below(100) < 95) pick = 350;
    if (prompt == Prompt::kMainMenu && Below(100) < 80) pick = 0;
    if (pick < 300) {
      // A main-menu or Begin/Modify key.
      static constexpr std::string_view kMenuKeys = "11122223333333344455561212";
      keys.push_back(Key::Char(static_cast<std::uint8_t>(kMenuKeys[Below(kMenuKeys.size())])));
    } else if (pick < 420) {
      // A base name and the key that answers its confirmation.
      static const std::vector<std::string> kNames = {"survey", "SURVEY", "Survey", "a", "B", "b",
                                                      "rescue", "RESCUE1", "x1", ""};
      static const std::vector<std::string> kBadNames = {"abcdefghi", "a.b", "x;y"};
      const std::string& name = Below(100) < 2 ? kBadNames[Below(kBadNames.size())] : kNames[Below(kNames.size())];
      Append(keys, name);
      keys.push_back(Key::Char('\r'));
      static constexpr std::string_view kAnswers = "yyyyyyYY\nnNx\r";
      keys.push_back(Key::Char(static_cast<std::uint8_t>(kAnswers[Below(kAnswers.size())])));
    } else if (pick < 600) {
      // A line of text, mostly ended.
      const std::uint32_t length = Below(100) < 3 ? 200 + Below(120) : Below(50);
      for (std::uint32_t i = 0; i < length; ++i) keys.push_back(TextKey());
      if (Below(10) != 0) keys.push_back(Key::Char('\r'));
    } else if (pick < 680) {
      keys.push_back(Key::Char('\r'));
    } else if (pick < 760) {
      static constexpr std::string_view kYesNo = "YNyn";
      keys.push_back(Key::Char(static_cast<std::uint8_t>(kYesNo[Below(kYesNo.size())])));
    } else if (pick < 850) {
      // An answer kind, or a key the answer-kind menu does not know.
      keys.push_back(Key::Char(static_cast<std::uint8_t>('0' + Below(7))));
    } else if (pick < 900) {
      // A question number for the modification.
      static const std::vector<std::string> kNumbers = {"1", "2", "3", "0", "10", "11", " 2", "-1",
                                                        "2.5", "1.5", "&H3", "x", "1E39", "40000%"};
      const std::uint32_t n = Below(1000);
      // Out-of-range numbers end the run: rare.
      const std::size_t index = n < 990 ? Below(kNumbers.size() - 2) : kNumbers.size() - 1 - (n % 2);
      Append(keys, kNumbers[index]);
      keys.push_back(Key::Char('\r'));
    } else if (pick < 950) {
      static constexpr std::uint8_t kSpecial[] = {keynum::kUp,     keynum::kDown,   keynum::kLeft,
                                                  keynum::kRight,  keynum::kHome,   keynum::kEnd,
                                                  keynum::kInsert, keynum::kDelete, keynum::kF1,
                                                  keynum::kPageUp, keynum::kF12,    keynum::kShiftTab};
      keys.push_back(Key::Special(kSpecial[Below(std::size(kSpecial))]));
    } else if (pick < 985) {
      static constexpr std::uint8_t kEditing[] = {keychar::kEscape, keychar::kBackspace, keychar::kTab,
                                                  keychar::kLineFeed};
      keys.push_back(Key::Char(kEditing[Below(std::size(kEditing))]));
    } else if (pick < 997) {
      // A Ctrl key other than Ctrl+C.
      std::uint32_t code = 1 + Below(26);
      if (code == keychar::kCtrlC) code = keychar::kCtrlZ;
      keys.push_back(Key::Char(static_cast<std::uint8_t>(code)));
    } else {
      keys.push_back(Key::Char(Below(3) == 0 ? keychar::kCtrlC : static_cast<std::uint8_t>('q')));
    }
    return keys;
  }

  std::uint32_t Below(std::size_t n) { return static_cast<std::uint32_t>(random_() % n); }

 private:
  // A character for a line of text. No double quote: the save file has no
  // escape for it, so such a text need not come back (the format's own
  // limit, not the program's).
  Key TextKey() {
    const std::uint32_t r = Below(100);
    std::uint8_t code = 0;
    if (r < 85) {
      do {
        code = static_cast<std::uint8_t>(32 + Below(95));
      } while (code == '"');
    } else if (r < 97) {
      code = static_cast<std::uint8_t>(128 + Below(128));
    } else {
      code = kLineControlKeys[Below(kLineControlKeys.size())];
    }
    return Key::Char(code);
  }

  static void Append(std::vector<Key>& keys, std::string_view text) {
    for (char c : text) keys.push_back(Key::Char(static_cast<std::uint8_t>(c)));
  }

  std::mt19937 random_;
};

struct MonkeyFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Screens the streams are meant to reach, by a text they show near the
// cursor (or on the first row).
constexpr std::array<std::string_view, 12> kLandmarks = {
    "1   Begin New or Add to Existing Questionnaire",
    " (5) Date          (eg. When were you born ?)",
    "Have it branch off to other questions",
    "In this version NO Branching is allowed",
    "Which question # do you want to change:",
    "Enter the new question now",
    "The current questionnaire doesn't have a question #",
    "Q: ",
    "###-###-####",
    "##-##-##",
    "Main Programmer:",
    "is this correct [Y/n]:",
};

struct Stats {
  std::map<std::string_view, std::size_t> reached;
  std::size_t keys = 0;
  std::size_t runs = 0;
  std::map<std::string, std::size_t> endings;
  std::size_t saves = 0;
  std::size_t saves_loaded_back = 0;
  std::size_t loads_checked = 0;
  std::size_t rescues_written = 0;
  std::size_t rescues_none = 0;
  int most_calls_per_key = 0;
  float most_questions = 0;
};

// The terminal the monkey types on: draws keys when the script runs dry
// (until the run's keys are used up, then hangs up), puts the monkey's own
// Load dialog first when a save has just completed, and checks the program
// at every key.
class MonkeyTerminal : public test::ScriptedTerminal {
 public:
  void Start(App& app, KeyGenerator& keys, std::size_t budget, Stats& stats) {
    app_ = &app;
    keys_ = &keys;
    budget_ = budget;
    stats_ = &stats;
    HangUpWhenExhausted(SIGHUP);
  }

  // Keys that go before everything else still to come.
  void TypeFirst(std::string_view text) {
    for (char c : text) first_.push_back(Key::Char(static_cast<std::uint8_t>(c)));
  }

  // The questionnaire as it was when the last key was handed out.
  const Work& before_last_key() const { return before_key_; }

  // The last keys handed out, for a failure report.
  std::string RecentKeys() const {
    std::ostringstream out;
    for (const Key& key : recent_) {
      if (key.extended) {
        out << "<" << int{key.code} << ">";
      } else if (key.code < 32 || key.code >= 127) {
        out << "\\x" << std::hex << int{key.code} << std::dec;
      } else {
        out << static_cast<char>(key.code);
      }
    }
    return out.str();
  }

  void Present(const Screen& screen) override {
    ScriptedTerminal::Present(screen);
    CountCall();
    CheckProgram();
    NoteLandmarks(screen);
    if (screen.cursor_row < 1 || screen.cursor_row > kRows || screen.cursor_col < 1 ||
        screen.cursor_col > kCols + 1) {
      throw MonkeyFailure("cursor off the screen at row " + std::to_string(screen.cursor_row) + ", column " +
                          std::to_string(screen.cursor_col));
    }
  }

  std::optional<Key> ReadKey(int timeout_ms) override {
    std::optional<Key> key;
    if (!first_.empty()) {
      key = first_.front();
      first_.pop_front();
    } else {
      if (keys_left() == 0 && timeout_ms != 0 && drawn_ < budget_) {
        const std::vector<Key> group = keys_->NextGroup(PromptShown());
        drawn_ += group.size();
        Type(group);
      }
      key = ScriptedTerminal::ReadKey(timeout_ms);
    }
    if (!key) {
      CountCall();
      return key;
    }
    CheckProgram();
    stats_->most_calls_per_key = std::max(stats_->most_calls_per_key, calls_);
    calls_ = 0;
    ++stats_->keys;
    stats_->most_questions = std::max(stats_->most_questions, app_->work.questionnaire.QSTN);
    before_key_ = app_->work;
    recent_.push_back(*key);
    if (recent_.size() > 60) recent_.pop_front();
    return key;
  }

  void Pause(int ms) override {
    ScriptedTerminal::Pause(ms);
    CountCall();
  }
  void DiscardInput() override {
    ScriptedTerminal::DiscardInput();
    CountCall();
  }

 private:
  // The screen was brought up to date before the program waits: the row
  // of the cursor tells a base-name prompt.
  KeyGenerator::Prompt PromptShown() const {
    const Screen& screen = shown();
    const std::string row = test::RowText(screen, std::min(screen.cursor_row, kRows));
    if (row.starts_with("Save as: ") || row.starts_with("Which Questionnaire Do You Wish To Load? ")) {
      return KeyGenerator::Prompt::kName;
    }
    if (screen.cursor_row == 12 && test::RowTrimmed(screen, 11) == "Command:" && test::RowTrimmed(screen, 12).empty()) {
      return KeyGenerator::Prompt::kMainMenu;
    }
    return KeyGenerator::Prompt::kAny;
  }

  void NoteLandmarks(const Screen& screen) const {
    const int last = std::min(screen.cursor_row, kRows);
    std::string near = test::RowText(screen, 1);
    for (int row = std::max(2, last - 4); row <= last; ++row) near += "\n" + test::RowText(screen, row);
    for (std::string_view landmark : kLandmarks) {
      if (near.find(landmark) != std::string::npos) ++stats_->reached[landmark];
    }
  }

  void CountCall() {
    if (++calls_ > kMaxCallsPerKey) {
      throw MonkeyFailure("more than " + std::to_string(kMaxCallsPerKey) + " terminal calls without a key");
    }
  }

  void CheckProgram() const {
    const float count = app_->work.questionnaire.QSTN;
    if (!(count >= 0.0f && count <= static_cast<float>(kMaxQuestions))) {
      throw MonkeyFailure("QSTN is " + std::to_string(count));
    }
    const Screen& screen = app_->console.screen();
    if (screen.cursor_row < 1 || screen.cursor_row > kRows || screen.cursor_col < 1 ||
        screen.cursor_col > kCols + 1) {
      throw MonkeyFailure("console cursor off the screen");
    }
  }

  App* app_ = nullptr;
  KeyGenerator* keys_ = nullptr;
  Stats* stats_ = nullptr;
  std::size_t budget_ = 0;
  std::size_t drawn_ = 0;
  int calls_ = 0;
  std::deque<Key> first_;
  std::deque<Key> recent_;
  Work before_key_;
};

class MonkeyTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  using Program = test::Program<MonkeyTerminal>;

  MonkeyTest() {
    files_.on_save_written = [this](const std::string& path) {
      if (!rescuing_) SaveWritten(path);
    };
    files_.on_save_read = [this](const std::string& path) {
      if (!rescuing_) SaveRead(path);
    };
  }

  static std::size_t KeysPerSeed() {
    const char* text = std::getenv("QX_MONKEY_KEYS");
    return text != nullptr ? std::strtoul(text, nullptr, 10) : kDefaultKeysPerSeed;
  }

  // A save file has just taken its place: it must read back as the record
  // of the questionnaire saved, the work counts as saved, and every other
  // time the monkey loads it back through the program next.
  void SaveWritten(const std::string& path) {
    const Questionnaire& saved = program_->term.before_last_key().questionnaire;
    records_[path] = RecordOf(saved, program_->term.before_last_key().marker);
    last_saved_or_loaded_ = saved;
    ++stats_.saves;
    Questionnaire read_back = saved;
    ReadBack(path, read_back);
    if (SavedView(read_back) != SavedView(LoadedOver(saved, records_[path]))) {
      Fail("the save file " + path + " reads back as\n" + SavedView(read_back) + "instead of\n" +
           SavedView(LoadedOver(saved, records_[path])));
    }
    if (keys_->Below(2) == 0) {
      pending_reload_ = path;
      program_->term.TypeFirst("1" + program_->work.base_name + "\ry");
    }
  }

  // Reads a save file into q with the reader alone, past the monkey's file
  // system.
  static void ReadBack(const std::string& path, Questionnaire& q) {
    BranchFlags branch;
    test::ScriptedTerminal quiet;
    Console console(quiet);
    FileReader reader(sys::SystemFileSystem(), path);
    ReadSaveFile(reader, q, branch, console);
  }

  // A save file that was read is closed again: the questionnaire must be
  // what it was before the load with the file's record loaded over it.
  void SaveRead(const std::string& path) {
    if (std::uncaught_exceptions() > 0) {
      Fail("the load of " + path + " failed");
      return;
    }
    const auto record = records_.find(path);
    if (record == records_.end()) {
      Fail("loaded " + path + ", which the monkey did not write");
      return;
    }
    const Questionnaire expected = LoadedOver(program_->term.before_last_key().questionnaire, record->second);
    if (SavedView(program_->q) != SavedView(expected)) {
      Fail("the load of " + path + " gave\n" + SavedView(program_->q) + "instead of\n" + SavedView(expected));
    }
    last_saved_or_loaded_ = program_->q;
    ++stats_.loads_checked;
    if (pending_reload_ == path) {
      ++stats_.saves_loaded_back;
      pending_reload_.reset();
    }
  }

  // Failures seen inside a file-system call are reported when the run ends,
  // so that nothing is thrown through the program's unwinding.
  void Fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
  }

  // The hang-up that ends a run whose keys are used up, or a fatal error
  // (whose rescue the run made already, given as done): a rescue file
  // exactly when the work is unsaved, and it reads back whole.
  void CheckRescue(App& app, std::optional<RescueOutcome> done = std::nullopt) {
    Questionnaire work = app.work.questionnaire;
    if (app.work.question_in_entry) work.QSTN -= 1.0f;
    const bool unsaved = SavedView(work) != SavedView(last_saved_or_loaded_);
    if (!done) {
      rescuing_ = true;
      done = RescueUnsavedWork(app.work, app.host);
      rescuing_ = false;
    }
    const RescueOutcome& outcome = *done;
    if (!unsaved) {
      ++stats_.rescues_none;
      if (outcome.kind != RescueOutcome::Kind::kNothingToRescue) Fail("a rescue file without unsaved work");
      return;
    }
    if (outcome.kind != RescueOutcome::Kind::kWritten) {
      Fail("no rescue file for unsaved work");
      return;
    }
    ++stats_.rescues_written;
    records_[outcome.path] = RecordOf(work, app.work.marker);
    Questionnaire fresh;
    ReadBack(outcome.path, fresh);
    if (SavedView(fresh) != SavedView(LoadedOver(Questionnaire{}, RecordOf(work, app.work.marker)))) {
      Fail("the rescue file " + outcome.path + " reads back as\n" + SavedView(fresh));
    }
    // The oldest rescue files go, so that a long soak never runs out of
    // rescue names; later loads of their names find nothing, as they should.
    rescue_files_.push_back(outcome.path);
    if (rescue_files_.size() > kKeptRescueFiles) {
      std::filesystem::remove(rescue_files_.front());
      records_.erase(rescue_files_.front());
      rescue_files_.pop_front();
    }
  }

  static std::string Describe(const Outcome& ended) {
    switch (ended.end) {
      case Outcome::End::kQuit: return "quit";
      case Outcome::End::kBreak: return "Ctrl+C";
      case Outcome::End::kSignal: return "hang-up";
      case Outcome::End::kFailure: return test::RanOutOfKeys(ended) ? "script ran out" : ended.error;
      case Outcome::End::kFatalError: return std::string(ErrorText(ended.fatal->error));
    }
    return "?";
  }

  static bool AllowedEnd(const Outcome& ended) {
    switch (ended.end) {
      case Outcome::End::kQuit: return ended.status == 0;
      case Outcome::End::kBreak:
      case Outcome::End::kSignal: return true;
      case Outcome::End::kFailure: return false;
      case Outcome::End::kFatalError: {
        const Error e = ended.fatal->error;
        // What a typed name or number can rightly cause; nothing the disk
        // or a file the monkey wrote may.
        return e == Error::kBadFileName || e == Error::kDeviceUnavailable || e == Error::kPathNotFound ||
               e == Error::kFileNotFound || e == Error::kOverflow || e == Error::kTypeMismatch;
      }
    }
    return false;
  }

  ScratchFolder folder_;
  MonkeyFileSystem files_;
  Program* program_ = nullptr;
  KeyGenerator* keys_ = nullptr;
  std::map<std::string, Record> records_;
  Questionnaire last_saved_or_loaded_;
  std::optional<std::string> pending_reload_;
  bool rescuing_ = false;  // the monkey's own file work, not the program's
  std::deque<std::string> rescue_files_;
  std::string failure_;
  Stats stats_;
};

TEST_P(MonkeyTest, SurvivesRandomKeysAndLosesNothing) {
  const std::uint32_t seed = GetParam();
  KeyGenerator keys(seed);
  keys_ = &keys;
  const std::size_t total = KeysPerSeed();
  while (stats_.keys < total) {
    ++stats_.runs;
    const std::string where = "seed " + std::to_string(seed) + ", run " + std::to_string(stats_.runs);
    Program p(files_, test::kQuietHideStep, files_);
    program_ = &p;
    last_saved_or_loaded_ = Questionnaire{};
    pending_reload_.reset();
    p.term.Start(p.app, keys, 100 + keys.Below(1900), stats_);
    Outcome ended{};
    try {
      ended = p.Run();
      if (ended.end == Outcome::End::kSignal) CheckRescue(p.app);
      if (ended.end == Outcome::End::kFatalError) CheckRescue(p.app, ended.rescued);
    } catch (const MonkeyFailure& failure) {
      Fail(failure.what());
    }
    program_ = nullptr;
    ++stats_.endings[Describe(ended)];
    if (!AllowedEnd(ended)) Fail("the run ended by " + Describe(ended));
    if (pending_reload_) Fail("the save of " + *pending_reload_ + " was not loaded back");
    if (files_.open_count() != 0) Fail(std::to_string(files_.open_count()) + " files left open");
    ASSERT_TRUE(failure_.empty()) << where << ", key " << stats_.keys << ": " << failure_
                                  << "\nlast keys: " << p.term.RecentKeys()
                                  << "\nscreen:\n" << test::ScreenText(p.console.screen());
  }

  std::ostringstream summary;
  summary << "seed " << seed << ": " << stats_.keys << " keys, " << stats_.runs << " runs, " << stats_.saves
          << " saves (" << stats_.saves_loaded_back << " loaded back), " << stats_.loads_checked
          << " loads checked, rescues " << stats_.rescues_written << " written / " << stats_.rescues_none
          << " not needed, up to " << stats_.most_questions << " questions, at most " << stats_.most_calls_per_key
          << " terminal calls per key; ends:";
  for (const auto& [how, count] : stats_.endings) summary << " " << how << " " << count << ";";
  std::cout << summary.str() << "\n";
  for (std::string_view landmark : kLandmarks) {
    EXPECT_GT(stats_.reached[landmark], 0u) << "never reached: " << landmark;
  }
  // The streams must really reach the commands they are meant to exercise.
  EXPECT_GE(stats_.keys, total);
  EXPECT_GT(stats_.saves, 0u);
  EXPECT_GT(stats_.saves_loaded_back, stats_.saves / 4);
  EXPECT_GT(stats_.loads_checked, stats_.saves);
  EXPECT_GT(stats_.rescues_written, 0u);
  EXPECT_EQ(stats_.most_questions, static_cast<float>(kMaxQuestions));
}

INSTANTIATE_TEST_SUITE_P(Seeds, MonkeyTest, ::testing::Values(11u, 22u, 33u, 44u),
                         [](const auto& p) { return "Seed" + std::to_string(p.param); });

}  // namespace
}  // namespace qx
