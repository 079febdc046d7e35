#pragma once
// The message the program ended with while a call ran, if it ended.

#include <optional>

#include "console/fatal.h"

namespace qx::test {

template <typename Fn>
std::optional<Error> FatalOf(Fn&& fn) {
  try {
    fn();
  } catch (const FatalErrorStop& stop) {
    return stop.error;
  }
  return std::nullopt;
}

}  // namespace qx::test
