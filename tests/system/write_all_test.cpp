// Writing every byte: short writes and full pipes, a broken pipe, and the
// two ways a wait for a descriptor that takes nothing ends early.

#include "system/write_all.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "support/pipe.h"

namespace qx::sys {
namespace {

using std::chrono::milliseconds;

using test::Pipe;

TEST(WriteAll, DeliversEveryByteThroughShortWritesAndFullPipes) {
  Pipe pipe;
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);

  std::string received;
  std::thread reader([&] {
    char buffer[1000];  // small reads keep the pipe full
    while (received.size() < data.size()) {
      pollfd p{pipe.read_end.get(), POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      ssize_t n = ::read(pipe.read_end.get(), buffer, sizeof buffer);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const Written written = WriteAll(pipe.write_end.get(), data);
  reader.join();
  EXPECT_EQ(written.error, 0);
  EXPECT_EQ(written.count, data.size());
  EXPECT_TRUE(received == data);

  pipe.read_end.reset();
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(WriteAll(pipe.write_end.get(), "x").error, -EPIPE) << "a broken pipe is reported";
  signal(SIGPIPE, SIG_DFL);
}

int g_stop = 0;
int Stopped() { return g_stop; }

// A pipe that nobody reads: the write takes what fits and then waits, until
// the deadline or until a stop is asked for; either way it says how far it
// got.
TEST(WriteAll, AWaitForADescriptorThatTakesNothingEndsAtTheDeadlineOrAStop) {
  const std::string data(1 << 20, 'd');
  {
    Pipe pipe;
    const auto start = Clock::now();
    const Written written = WriteAll(pipe.write_end.get(), data, {.until = Deadline::After(milliseconds(50))});
    EXPECT_EQ(written.error, -ETIMEDOUT);
    EXPECT_GT(written.count, 0u);
    EXPECT_LT(written.count, data.size());
    EXPECT_GE(Clock::now() - start, milliseconds(50));
  }
  {
    Pipe pipe;
    g_stop = SIGTERM;
    const Written written = WriteAll(pipe.write_end.get(), data, {.until = Deadline::Never(), .stopped = Stopped});
    g_stop = 0;
    EXPECT_EQ(written.error, -ECANCELED);
    EXPECT_GT(written.count, 0u);
  }
}

}  // namespace
}  // namespace qx::sys
