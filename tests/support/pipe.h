#pragma once
// A pipe whose ends do not block, closed with the test.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "system/unique_fd.h"

namespace qx::test {

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  // Puts one byte in.
  void Put(char byte = 'x') const { ASSERT_EQ(::write(write_end.get(), &byte, 1), 1); }

  sys::UniqueFd read_end;
  sys::UniqueFd write_end;
};

}  // namespace qx::test
