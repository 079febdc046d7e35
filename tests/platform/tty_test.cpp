// The real terminal on a pseudo-terminal: the test holds the master side and
// plays the user and the display; the Tty opens the slave side.

#include "platform/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/key.h"
#include "console/screen.h"
#include "console/stop.h"
#include "platform/presenter.h"
#include "system/unique_fd.h"
#include "system/write_all.h"

namespace qx::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Uses the steady clock, so a change of the system time cannot disturb the limits. The result is
// cut to whole milliseconds: a wait of 80.9 ms counts as 80.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Writes the text into row 1 from column 1 and leaves the other cells and the cursor as a new
// Screen has them. The text has to fit in one row.
Screen ScreenWith(std::string_view text) {
  Screen screen;
  for (std::size_t i = 0; i < text.size(); ++i) {
    screen.at(1, static_cast<int>(i) + 1).ch = static_cast<std::uint8_t>(text[i]);
  }
  return screen;
}

// Compares the mode flags and the control characters, which is how the tests show that the
// terminal was given back as it was found.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// Gives each test its own pseudo-terminal. The master side types and reads what is drawn, while
// the probe looks at the slave side without going through the Tty. The probe also keeps the slave
// side open when no Tty exists, so the master sees no hang-up between a Close and the next read.
class TtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test program.
    master_ = sys::UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(master_.get(), 0);
    ASSERT_EQ(grantpt(master_.get()), 0);
    // The slave side cannot be opened before this call, so the order of these steps matters.
    ASSERT_EQ(unlockpt(master_.get()), 0);
    slave_path_ = ptsname(master_.get());
    // A new pseudo-terminal has no useful size. This sets the smallest one that shows the grid, so
    // a test sees the notice only if it shrinks the terminal.
    Resize(80, 25);
    // A second view of the slave side: its modes and its input queue.
    probe_ = sys::UniqueFd(::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(probe_.get(), 0);
    // Taken before a Tty has touched the modes; later comparisons rely on that.
    ASSERT_EQ(tcgetattr(probe_.get(), &original_), 0);
  }

  std::unique_ptr<Tty> Open(bool utf8 = true) {
    return std::make_unique<Tty>(slave_path_.c_str(), utf8);
  }

  // Sets the size from the master side. The tests raise SIGWINCH themselves afterwards instead of
  // counting on the kernel to send it.
  void Resize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ASSERT_EQ(ioctl(master_.get(), TIOCSWINSZ, &ws), 0);
  }

  // Bytes written to the master arrive on the slave side as typed input.
  void Type(std::string_view bytes) {
    ASSERT_EQ(sys::WriteAll(master_.get(), bytes).error, 0);
  }

  // Types bytes and waits until the slave side has them queued.
  void TypeQueued(std::string_view bytes) {
    Type(bytes);
    // Needs an open Tty: in the line mode of a new terminal, input counts as readable only once a
    // line is complete. The wait matters before ReadKey(0), which would otherwise race with the
    // arriving bytes.
    pollfd p{probe_.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
  }

  // Reads what the Tty sent until it holds needle (or timeout_ms passed);
  // returns everything read since the last call.
  std::string Output(std::string_view needle = {}, int timeout_ms = 2000) {
    auto deadline = Clock::now() + milliseconds(timeout_ms);
    // An empty needle switches to draining: the loop goes on until nothing has come for 50 ms.
    // With a needle it waits out the time that is left. Bytes behind the needle that came in the
    // same read are returned too.
    while (needle.empty() || seen_.find(needle) == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) break;
      pollfd p{master_.get(), POLLIN, 0};
      if (::poll(&p, 1, needle.empty() ? std::min(left, 50) : left) <= 0) {
        if (needle.empty()) break;
        continue;
      }
      char buffer[4096];
      ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    std::string out = std::move(seen_);
    // A moved-from string has no promised content, so it is emptied before the next call adds to
    // it.
    seen_.clear();
    return out;
  }

  // Asks through the probe, so it also works after the Tty has closed.
  termios SlaveModes() {
    termios t{};
    EXPECT_EQ(tcgetattr(probe_.get(), &t), 0);
    return t;
  }

  sys::UniqueFd master_;
  sys::UniqueFd probe_;
  std::string slave_path_;
  termios original_{};
  std::string seen_;
};

TEST_F(TtyTest, RawWhileOpenAndTheSavedModesAfterClose) {
  auto tty = Open();
  termios raw = SlaveModes();
  // Without ICANON bytes arrive before a line is complete, and without ISIG Ctrl+C is a byte and
  // no signal. Without ICRNL, tested below, Enter stays a carriage return and can be told from
  // Ctrl+J.
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // A read returns as soon as one byte is there and sets no timer of its own.
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  // Takes away anything sent so far, so that the next Output shows what Close sends.
  Output();

  tty->Close();
  EXPECT_TRUE(SameModes(SlaveModes(), original_));
  EXPECT_EQ(Output(), "") << "nothing was drawn, so nothing is given back";
  tty.reset();  // a second Close does nothing more
  EXPECT_EQ(Output(), "");
}

// On every way out the shell carries on on the row below the program's last
// text: at the console's cursor when it stands in column 1, else at the
// start of the next row (the scroll-region reset homes the cursor first).
TEST_F(TtyTest, TheGiveBackLeavesTheCursorWhereTheShellGoesOn) {
  const Presenter presenter(GlyphMode::kUtf8);
  struct Row {
    int cursor_row, cursor_col;
    int row, col;  // what the give-back places
  };
  // A cursor at row 11, column 10 stands behind text, so the shell starts at row 12. Column 81 is
  // the place after a full row 24 and leads to row 25. From the last row the give-back asks for
  // kRows + 1, one row below the grid.
  for (const Row& row : {Row{1, 1, 1, 1}, Row{12, 1, 12, 1}, Row{11, 10, 12, 1}, Row{24, 81, 25, 1},
                         Row{25, 5, kRows + 1, 1}}) {
    SCOPED_TRACE(std::to_string(row.cursor_row) + "," + std::to_string(row.cursor_col));
    auto tty = Open();
    Screen screen = ScreenWith("HELLO");
    screen.cursor_row = row.cursor_row;
    screen.cursor_col = row.cursor_col;
    tty->Present(screen);
    Output("HELLO");
    tty->Close();
    EXPECT_EQ(Output(), presenter.GiveBack(row.row, row.col));
  }
}

TEST_F(TtyTest, KeysArriveAsTypedWithoutTranslationOrSignals) {
  auto tty = Open();
  struct Row {
    std::string_view bytes;
    Key key;
  };
  const std::vector<Row> rows = {
      {"\r", Key::Char(keychar::kEnter)},       {"\n", Key::Char(keychar::kLineFeed)},
      {"\x03", Key::Char(keychar::kCtrlC)},     {"\x13", Key::Char(0x13)},  // Ctrl+S
      {"\x11", Key::Char(0x11)},                {"\x16", Key::Char(0x16)},  // Ctrl+Q, Ctrl+V
      {"\x1a", Key::Char(keychar::kCtrlZ)},     {"\x1b[A", Key::Special(keynum::kUp)},
      {"\x1bOP", Key::Special(keynum::kF1)},    {"\xc3\xa9", Key::Char(0x82)},  // é
      {"\x7f", Key::Char(keychar::kBackspace)},
  };
  // Everything is typed in one write, so the keys have to be cut from one run of bytes: one for a
  // control character, two for é, three for an arrow key.
  std::string all;
  for (const Row& row : rows) all += row.bytes;
  Type(all);
  for (const Row& row : rows) {
    std::optional<Key> key = tty->ReadKey(2000);
    ASSERT_TRUE(key.has_value()) << "no key for " << ::testing::PrintToString(row.bytes);
    EXPECT_EQ(*key, row.key) << ::testing::PrintToString(row.bytes);
  }
  EXPECT_EQ(tty->ReadKey(0), std::nullopt);
}

TEST_F(TtyTest, ReadKeyWaitsAsLongAsAsked) {
  auto tty = Open();
  auto start = Clock::now();
  EXPECT_EQ(tty->ReadKey(0), std::nullopt);
  EXPECT_LT(MsSince(start), 500);

  start = Clock::now();
  EXPECT_EQ(tty->ReadKey(80), std::nullopt);
  // The lower limit is exact, while the upper one leaves room for a busy machine.
  EXPECT_GE(MsSince(start), 80);
  EXPECT_LT(MsSince(start), 1000);

  // ReadKey(-1) has no time limit, so the key has to come from a second thread while the call is
  // waiting.
  std::thread typist([&] {
    std::this_thread::sleep_for(milliseconds(30));
    Type("z");
  });
  EXPECT_EQ(tty->ReadKey(-1), Key::Char('z'));
  typist.join();
}

TEST_F(TtyTest, EscapeAloneIsDecidedByTheTimerOnly) {
  auto tty = Open();
  TypeQueued("\x1b");
  EXPECT_EQ(tty->ReadKey(0), std::nullopt) << "the rest of a sequence may still come";
  auto start = Clock::now();
  // No more bytes come, so even a wait without a limit has to end when the time for the ESC is up.
  EXPECT_EQ(tty->ReadKey(-1), Key::Char(keychar::kEscape));
  EXPECT_LT(MsSince(start), 1000);

  // The rest of a sequence that came during a pause still belongs to it.
  TypeQueued("\x1b");
  EXPECT_EQ(tty->ReadKey(0), std::nullopt);
  Type("[B");
  // Three times the timeout, so the ESC is overdue when the pause ends. The bytes that came
  // meanwhile must be counted before the timer; otherwise Escape, "[" and "B" would come out as
  // three keys.
  tty->Pause(KeyDecoder::kEscapeTimeoutMs * 3);
  EXPECT_EQ(tty->ReadKey(0), Key::Special(keynum::kDown));
  EXPECT_EQ(tty->ReadKey(0), std::nullopt);
}

// The terminal's clock, set by the tests below.
Clock::time_point g_now = Clock::time_point{} + std::chrono::hours(1);

// The Escape timeout on the terminal layer's own clock: a lone ESC is no key
// at 49 ms and the Escape key at 50 ms, and the rest of a sequence that
// comes within the time still belongs to it.
TEST_F(TtyTest, TheEscapeTimeoutIsFiftyMilliseconds) {
  // Time stands still in this Tty unless the test moves g_now, so the limit can be checked to the
  // millisecond on a machine of any speed.
  auto tty = std::make_unique<Tty>(slave_path_.c_str(), true, TerminalCaps{}, NoticeWording{}, [] { return g_now; });
  TypeQueued("\x1b");
  EXPECT_EQ(tty->ReadKey(0), std::nullopt) << "read, half a sequence";
  // The time counts from the call above, which took in the ESC. 49 ms leave it undecided, and one
  // more reaches the limit of 50.
  g_now += milliseconds(49);
  EXPECT_EQ(tty->ReadKey(0), std::nullopt) << "49 ms";
  g_now += milliseconds(1);
  EXPECT_EQ(tty->ReadKey(0), Key::Char(keychar::kEscape)) << "50 ms";

  TypeQueued("\x1b");
  EXPECT_EQ(tty->ReadKey(0), std::nullopt);
  g_now += milliseconds(49);
  // The ESC was already taken from the queue, so this waits for the two new bytes and not for an
  // old one.
  TypeQueued("[A");
  EXPECT_EQ(tty->ReadKey(0), Key::Special(keynum::kUp)) << "the rest came at 49 ms";
  g_now += milliseconds(100);
  EXPECT_EQ(tty->ReadKey(0), std::nullopt) << "nothing left over";
}

TEST_F(TtyTest, PauseLeavesKeysQueuedAndDiscardDropsThem) {
  auto tty = Open();
  TypeQueued("k");
  auto start = Clock::now();
  tty->Pause(40);
  EXPECT_GE(MsSince(start), 40);
  EXPECT_EQ(tty->ReadKey(0), Key::Char('k'));

  // Three whole keys and the start of a sequence, so the discard has to clear more than complete
  // keys.
  TypeQueued("abc\x1b[");
  tty->DiscardInput();
  EXPECT_EQ(tty->ReadKey(0), std::nullopt);
  // If ESC and "[" had survived, this letter would end their sequence instead of arriving as a
  // key.
  Type("d");
  EXPECT_EQ(tty->ReadKey(2000), Key::Char('d')) << "nothing half read is left over";
}

TEST_F(TtyTest, TheTerminalGoingAwayStopsInsteadOfSpinning) {
  auto tty = Open();
  // Closing the master hangs up the slave side. From then on poll returns at once each time, so a
  // loop that merely tried again would never wait or end.
  master_.reset();
  try {
    tty->ReadKey(-1);
    FAIL() << "ReadKey returned";
  } catch (const SignalStop& stop) {
    EXPECT_EQ(stop.signo, SIGHUP);
  }
}

TEST_F(TtyTest, PauseStopsOnHangUp) {
  auto tty = Open();
  master_.reset();
  auto start = Clock::now();
  EXPECT_THROW(tty->Pause(5000), SignalStop);
  EXPECT_LT(MsSince(start), 1000);
}

TEST_F(TtyTest, StopSignalsEndTheWaitWithTheirNumber) {
  // Each pass opens a new Tty and expects its own signal, so a stop from the pass before must not
  // carry over.
  for (int signo : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    auto tty = Open();
    std::thread sender([signo] {
      std::this_thread::sleep_for(milliseconds(20));
      // Sent to the whole process, so it may be handled on either thread. It must not come before
      // the Tty is open, because the default action of these signals ends the program.
      kill(getpid(), signo);
    });
    auto start = Clock::now();
    try {
      tty->ReadKey(-1);
      ADD_FAILURE() << "ReadKey returned";
    } catch (const SignalStop& stop) {
      EXPECT_EQ(stop.signo, signo);
    }
    sender.join();
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_THROW(tty->Pause(5000), SignalStop) << "the stop holds for the pause too";
    // Closes this Tty before the next pass opens another, as only one may exist at a time.
    tty.reset();
    EXPECT_TRUE(SameModes(SlaveModes(), original_));
  }
}

// A terminal that stops reading (a frozen link): the write waits in poll(),
// a stop signal ends the wait, and the give-back waits only a short bound.
TEST_F(TtyTest, AStallingTerminalDoesNotHoldUpAStop) {
  auto tty = Open();
  // By this time the loop below should have filled the terminal's buffer, as nobody reads the
  // master.
  std::thread sender([] {
    std::this_thread::sleep_for(milliseconds(300));
    kill(getpid(), SIGTERM);
  });
  Clock::time_point stopped_at{};
  try {
    // Screens that differ in every cell, until the terminal takes no more.
    for (int i = 0;; ++i) {
      tty->Present(ScreenWith(std::string(kCols, i % 2 == 0 ? 'a' : 'b')));
      Screen full;
      // The letters run from c to v and change on each pass, so a full screen never repeats the a
      // or b of row 1 nor the full screen before it. Each cell has to be sent again, and the
      // output cannot shrink to nothing.
      for (Cell& cell : full.cells) cell.ch = static_cast<std::uint8_t>('c' + i % 20);
      tty->Present(full);
    }
  } catch (const SignalStop& stop) {
    stopped_at = Clock::now();
    EXPECT_EQ(stop.signo, SIGTERM);
  }
  sender.join();
  EXPECT_LT(MsSince(stopped_at - milliseconds(300)), 1300) << "the stop ended the write at once";
  const auto start = Clock::now();
  tty->Close();
  EXPECT_LT(MsSince(start), Tty::kGiveBackBoundMs + 500);
  // The modes come back even though the terminal took no more bytes. Waiting for the output to
  // drain would not end here.
  EXPECT_TRUE(SameModes(SlaveModes(), original_));
}

// While a child has the terminal, every stop signal that comes is kept, and
// the first one decides how the program ends.
TEST_F(TtyTest, EveryStopSignalDuringAChildIsKept) {
  struct Row {
    std::vector<int> signals;
    int stop;
  };
  for (const Row& row : {Row{{SIGINT, SIGTERM}, SIGINT}, Row{{SIGTERM, SIGINT}, SIGTERM},
                         Row{{SIGHUP, SIGTERM, SIGINT}, SIGHUP}}) {
    SCOPED_TRACE(row.stop);
    auto tty = Open();
    tty->Present(ScreenWith("HELLO"));
    tty->Suspend();
    // With a single thread, a signal sent to one's own process is handled before kill returns, so
    // the signals come in the order of the row.
    for (int signo : row.signals) kill(getpid(), signo);
    // Asked of the class and not of an object. In the first row SIGINT came first, and the later
    // SIGTERM does not replace it.
    EXPECT_EQ(Tty::PendingStop(), row.stop) << "seen by a wait for the child";
    // Stands outside the try block: Resume has to take the terminal back without throwing, and the
    // stop comes out of the next ReadKey.
    tty->Resume();
    try {
      tty->ReadKey(0);
      ADD_FAILURE() << "ReadKey returned";
    } catch (const SignalStop& stop) {
      EXPECT_EQ(stop.signo, row.stop);
    }
  }
}

TEST_F(TtyTest, SmallTerminalShowsANoticeAndKeysWaitUntilItGrows) {
  auto tty = Open();
  tty->Present(ScreenWith("HELLO"));
  EXPECT_NE(Output("HELLO").find("HELLO"), std::string::npos);

  Resize(70, 20);
  // The handler has run when raise returns, so ReadKey finds the new size to look at.
  raise(SIGWINCH);
  Type("qz");
  EXPECT_EQ(tty->ReadKey(200), std::nullopt) << "keys wait while the notice is shown";
  EXPECT_NE(Output("70x20.").find("70x20."), std::string::npos);

  // This screen is remembered but not drawn. It is the one that has to appear once the terminal
  // has grown, in place of HELLO.
  tty->Present(ScreenWith("WORLD"));
  EXPECT_EQ(Output().find("WORLD"), std::string::npos) << "the grid waits";

  Resize(80, 25);
  raise(SIGWINCH);
  EXPECT_EQ(tty->ReadKey(2000), Key::Char('q')) << "the waiting keys act, in order";
  EXPECT_EQ(tty->ReadKey(0), Key::Char('z'));
  EXPECT_NE(Output("WORLD").find("WORLD"), std::string::npos) << "the latest screen, whole";
}

TEST_F(TtyTest, CtrlCOnTheNoticeStopsAsSigintWould) {
  // Too small before the Tty opens, so the first Present already gives the notice instead of the
  // grid.
  Resize(80, 24);
  auto tty = Open();
  tty->Present(ScreenWith("HELLO"));
  EXPECT_NE(Output("Ctrl+C").find("this one is 80x24."), std::string::npos);
  // Ctrl+C has to act although an ordinary key is waiting before it. In raw mode it arrives as the
  // byte 3, so the stop comes from the Tty itself and not from a signal sent by the kernel.
  Type("q\x03q");
  try {
    tty->ReadKey(-1);
    FAIL() << "ReadKey returned";
  } catch (const SignalStop& stop) {
    EXPECT_EQ(stop.signo, SIGINT);
  }
  tty->Close();
  // The shell goes on below the notice.
  const auto lines = static_cast<int>(SizeNotice(80, 24).size());
  EXPECT_EQ(Output(), Presenter(GlyphMode::kUtf8).GiveBack(lines + 1, 1));
}

TEST_F(TtyTest, SigcontRetakesTheTerminalAndRepaints) {
  auto tty = Open();
  tty->Present(ScreenWith("HELLO"));
  // Removes the first painting, so the HELLO found below can only come from the second.
  Output("HELLO");
  // As a shell may leave it after a stop.
  ASSERT_EQ(tcsetattr(probe_.get(), TCSANOW, &original_), 0);
  raise(SIGCONT);
  // The terminal is taken back and repainted during this call; no key was typed, so it returns
  // nothing.
  EXPECT_EQ(tty->ReadKey(0), std::nullopt);
  EXPECT_NE(Output("HELLO").find("HELLO"), std::string::npos);
  EXPECT_EQ(SlaveModes().c_lflag & (ICANON | ECHO), 0u);
}

TEST_F(TtyTest, SuspendHandsOverTheNormalModesAndResumeRepaints) {
  auto tty = Open();
  tty->Present(ScreenWith("HELLO"));
  Output("HELLO");

  tty->Suspend();
  EXPECT_TRUE(SameModes(SlaveModes(), original_));
  // Where the console's cursor is, with an underline cursor.
  const Presenter presenter(GlyphMode::kUtf8);
  EXPECT_EQ(Output("\x1b[4 q"), presenter.HandOver(1, 1));

  tty->Resume();
  EXPECT_EQ(SlaveModes().c_lflag & (ICANON | ECHO), 0u);
  EXPECT_TRUE(Output().starts_with(Presenter::ChildModesReset()))
      << "the modes a child may have changed are put back first";
  // Nothing differs from the screen before the child ran. A presenter that sent only differences
  // would send nothing, so HELLO shows that Resume forgot what was on display.
  tty->Present(ScreenWith("HELLO"));
  EXPECT_NE(Output("HELLO").find("HELLO"), std::string::npos) << "the same screen, repainted";
}

TEST_F(TtyTest, TheFirstScreenGoesOutWithTheStartSequence) {
  auto tty = Open();
  // Waiting for a key must not send anything either, so the start sequence is still due when the
  // first screen comes.
  EXPECT_EQ(tty->ReadKey(0), std::nullopt);
  EXPECT_EQ(Output(), "") << "nothing goes out before there is a screen";
  tty->Present(ScreenWith("HELLO"));
  const std::string out = Output("HELLO");
  EXPECT_TRUE(out.starts_with(Presenter(GlyphMode::kUtf8).Start())) << ::testing::PrintToString(out);
}

// What typing costs on a slow link: through the line editor, the presenter
// and the real terminal, each typed key comes back as exactly its character.
TEST_F(TtyTest, EachTypedKeyEchoesAsOneByte) {
  auto tty = Open();
  Console console(*tty);
  const std::string_view typed = "Do you operate a BBS";
  std::string line;
  // ReadLine blocks until Enter, so the editor runs on its own thread while this one plays the
  // user.
  std::thread editor([&] {
    console.PrintText(" 1 ", false);
    line = console.ReadLine(") ");
  });
  Output(") ");
  // Takes in whatever follows the prompt, so that the first echo is compared on its own.
  Output();
  for (char c : typed) {
    const std::string key(1, c);
    Type(key);
    // Output gives back all it has read, so a cursor move or colour change beside the character
    // would fail here, or in the next pass if it came late. Waiting for each echo also keeps the
    // keys from being drawn together.
    EXPECT_EQ(Output(key), key);
  }
  Type("\r");
  // The editor's thread writes line, so it may be read only after the join.
  editor.join();
  EXPECT_EQ(line, typed);
}

TEST_F(TtyTest, ACharacterWithoutAGlyphBeepsOnce) {
  auto tty = Open();
  tty->Present(Screen{});
  Output();
  // Each character is three bytes and neither becomes a key. The two together give one beep, sent
  // while ReadKey goes on to the x.
  Type("\xe4\xb8\xad\xe4\xb8\xad");  // two CJK characters
  Type("x");
  EXPECT_EQ(tty->ReadKey(2000), Key::Char('x'));
  EXPECT_EQ(tty->ReadKey(0), std::nullopt);
  EXPECT_EQ(Output(), "\a");
}

TEST_F(TtyTest, GlyphsFollowTheMode) {
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8);
    auto tty = Open(utf8);
    Screen screen;
    screen.at(1, 1).ch = 0xDB;  // full block
    tty->Present(screen);
    std::string out = Output();
    // The UTF-8 form of the full block must be there in one mode and missing in the other, so one
    // comparison covers both.
    EXPECT_EQ(out.find("\xe2\x96\x88") != std::string::npos, utf8);
  }
}

TEST(TtyOpen, FailsWithTheReason) {
  try {
    Tty tty("/nonexistent/tty", true);
    FAIL() << "opened";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  try {
    // This path can be opened but is no terminal, so the failure comes from a later step than the
    // one above and carries another error number.
    Tty tty("/dev/null", true);
    FAIL() << "opened";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOTTY);
  }
}

TEST_F(TtyTest, OnlyOneAtATime) {
  auto tty = Open();
  // Signal handling and PendingStop belong to the process and not to one object. The refused Tty
  // leaves the first one in place, and once that is gone a new one can open.
  EXPECT_THROW(Open(), std::logic_error);
  tty.reset();
  EXPECT_NO_THROW(Open());
}

TEST(SizeNotice, SaysWhatToDoAndHowToLeaveInTheColumnsThereAre) {
  EXPECT_EQ(SizeNotice(80, 24),
            (std::vector<std::string>{
                "qxgen needs a terminal of at least 80 columns and 25 rows; this one is 80x24.",
                "Enlarge the window to go on, or press Ctrl+C to leave."}));
  for (int cols : {79, 40, 12, 5}) {
    SCOPED_TRACE(cols);
    std::string joined;
    for (const std::string& line : SizeNotice(cols, 25)) {
      EXPECT_LE(line.size(), static_cast<std::size_t>(cols));
      // Puts the wrapped lines together again with blanks, so a phrase is found even when it was
      // broken between two words.
      joined += line + " ";
    }
    // At 5 columns words such as "terminal" cannot fit in a line, so there only the line length is
    // checked.
    if (cols >= 12) {
      EXPECT_NE(joined.find("press Ctrl+C to leave."), std::string::npos) << joined;
    }
  }
  EXPECT_EQ(SizeNotice(40, 2).size(), 2u) << "no more lines than rows";
}

}  // namespace
}  // namespace qx::platform
