// The one wait: descriptors and a deadline in, what became ready out, the
// wake descriptor always among them.

#include "system/wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/pipe.h"

namespace qx::sys {
namespace {

using std::chrono::milliseconds;

Clock::time_point g_now = Clock::time_point{} + std::chrono::hours(1);
Clock::time_point FakeNow() { return g_now; }

using test::Pipe;

// Milliseconds left on a clock of the test's own: rounded up, never below 0,
// -1 for no limit; and the earlier of two deadlines.
TEST(Deadline, CountsTheMillisecondsLeftAndTakesTheEarlier) {
  const Deadline in_40 = Deadline::After(milliseconds(40), FakeNow);
  const Deadline at_once = Deadline::AfterMs(0, FakeNow);
  const Deadline never = Deadline::AfterMs(-1, FakeNow);
  struct Case {
    const char* label;
    Deadline deadline;
    int ms_left;
  };
  const Case cases[] = {
      {"never", never, -1},
      {"now", at_once, 0},
      {"in 40 ms", in_40, 40},
      {"earlier of 40 ms and never", Deadline::Earlier(never, in_40), 40},
      {"earlier of 40 ms and now", Deadline::Earlier(in_40, at_once), 0},
      {"earlier of 40 and 10 ms",
       Deadline::Earlier(in_40, Deadline::At(g_now + milliseconds(10), FakeNow)), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.deadline.MsLeft(), c.ms_left);
    EXPECT_EQ(c.deadline.Passed(), c.ms_left == 0);
  }
  // Now before any point, a point before never, nothing before itself.
  EXPECT_TRUE(at_once.Before(in_40));
  EXPECT_TRUE(in_40.Before(never));
  EXPECT_FALSE(never.Before(in_40));
  EXPECT_FALSE(in_40.Before(in_40));
  EXPECT_FALSE(never.Before(never));
  g_now += std::chrono::microseconds(39'001);
  EXPECT_EQ(in_40.MsLeft(), 1) << "a part of a millisecond counts whole";
  g_now += milliseconds(1);
  EXPECT_TRUE(in_40.Passed());
  g_now += milliseconds(100);
  EXPECT_EQ(in_40.MsLeft(), 0);
}

TEST(Wait, ReportsWhatBecameReadyOrThatTheTimeRanOut) {
  Pipe data;
  Watch watch{.fd = data.read_end.get(), .events = POLLIN, .ready = 0};
  const auto start = Clock::now();
  Waited waited = Wait(watch, Deadline::After(milliseconds(30)), -1);
  EXPECT_TRUE(waited.timed_out);
  EXPECT_FALSE(watch.Readable());
  EXPECT_GE(Clock::now() - start, milliseconds(30));

  data.Put();
  waited = Wait(watch, Deadline::Never(), -1);
  EXPECT_FALSE(waited.timed_out);
  EXPECT_FALSE(waited.woken);
  EXPECT_TRUE(watch.Readable());

  // A watch for nothing but the end sees the other end go, and not the
  // data that waits.
  Watch end{.fd = data.read_end.get(), .events = 0, .ready = 0};
  EXPECT_TRUE(Wait(end, Deadline::Now(), -1).timed_out);
  data.write_end.reset();
  EXPECT_FALSE(Wait(end, Deadline::Never(), -1).timed_out);
  EXPECT_TRUE(end.Ended());
  EXPECT_FALSE(end.Readable());
}

// A byte in the wake descriptor ends a wait without a limit, from another
// thread as from a signal handler, and is taken: the next wait is not woken.
TEST(Wait, TheWakeDescriptorEndsTheWaitAndIsEmptied) {
  Pipe data;
  Pipe wake;
  Watch watch{.fd = data.read_end.get(), .events = POLLIN, .ready = 0};
  std::thread waker([&] {
    std::this_thread::sleep_for(milliseconds(20));
    wake.Put();
  });
  const Waited waited = Wait(watch, Deadline::Never(), wake.read_end.get());
  waker.join();
  EXPECT_TRUE(waited.woken);
  EXPECT_FALSE(waited.timed_out);
  EXPECT_FALSE(watch.Readable());
  const Waited again = Wait(watch, Deadline::Now(), wake.read_end.get());
  EXPECT_FALSE(again.woken);
  EXPECT_TRUE(again.timed_out);
}

// The process's wake pipe is what a wait watches by default; Wake() is what
// a signal handler calls.
TEST(Wait, WatchesTheWakePipeByDefault) {
  ASSERT_EQ(WakeFd(), -1) << "no pipe before one is opened";
  Wake();  // nothing to wake: no harm
  OpenWakePipe();
  ASSERT_GE(WakeFd(), 0);
  Pipe data;
  Watch watch{.fd = data.read_end.get(), .events = POLLIN, .ready = 0};
  Wake();
  EXPECT_TRUE(Wait(watch, Deadline::Never()).woken);
  EXPECT_TRUE(Wait(watch, Deadline::Now()).timed_out);
  CloseWakePipe();
  CloseWakePipe();
  EXPECT_EQ(WakeFd(), -1);
}

}  // namespace
}  // namespace qx::sys
