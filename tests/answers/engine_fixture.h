#pragma once
// The store's tests run once per database engine. An engine opens a new
// connection to the one database of a test; a test may open several (each
// process or thread of a concurrency test has its own). To run the same
// tests on another engine, add an Engine to kEngines in engine_fixture.cpp.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "answers/sql.h"
#include "support/temp_folder.h"

namespace qx::test {

struct Engine {
  std::string name;
  // A new connection to the test's database; folder is the test's own
  // temporary folder (where a file engine keeps it).
  std::function<std::unique_ptr<answers::SqlDatabase>(const TempFolder& folder)> open;
  // Set when the engine cannot run here (a server not configured): the
  // message a skipped test shows.
  std::function<std::string()> unavailable = [] { return std::string(); };
  // Removes what the test left on a server (nothing for a file engine).
  std::function<void(const TempFolder& folder)> clean_up = [](const TempFolder&) {};
};

std::vector<Engine> Engines();

inline void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

class EngineTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    std::string why = GetParam().unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override { GetParam().clean_up(folder_); }
  std::unique_ptr<answers::SqlDatabase> Open() { return GetParam().open(folder_); }

  TempFolder folder_;
};

inline std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param.name;
}

}  // namespace qx::test
