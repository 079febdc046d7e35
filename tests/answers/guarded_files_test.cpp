// The files of a SQLite database as a neighbour on a shared machine would
// try them: links and files planted in a sticky folder that everybody may
// write to, and the database file moved away or replaced while it is open.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "answers/open_store.h"
#include "answers/sqlite_database.h"
#include "answers/store.h"
#include "support/temp_folder.h"

namespace qx::answers {
namespace {

using ::testing::HasSubstr;

constexpr unsigned kOther = 65533;  // the neighbour

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Survey TwoQuestions() {
  return Survey{"A.QUE", {{1, QuestionType::kInput, "One ?"}, {2, QuestionType::kInput, "Two ?"}}};
}

// Makes an empty file owned by uid, with mode.
void Plant(const std::string& path, unsigned uid, unsigned mode = 0666) {
  std::ofstream{path};
  ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

struct PlantCase {
  const char* label;
  unsigned folder_owner;
  unsigned folder_mode;
  // Plants in the folder (shared), beside private/ (the user's own).
  std::function<void(const std::string& shared, const std::string& mine)> plant;
  StoreUse use;
  const char* refused;  // what the error names, or nullptr: opened
};

TEST(GuardedFiles, WhatOthersPlantInASharedStickyFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  const PlantCase cases[] = {
      {"another user's link to the database", 0, 01777,
       [](const std::string& shared, const std::string& mine) {
         ASSERT_EQ(::symlink((mine + "/new.db").c_str(), (shared + "/a.db").c_str()), 0);
         ASSERT_EQ(::lchown((shared + "/a.db").c_str(), kOther, kOther), 0);
       },
       StoreUse::kWrite, "a.db: a symbolic link that another user made"},
      {"another user's link to the folder on the way", 0, 01777,
       [](const std::string& shared, const std::string& mine) {
         ASSERT_EQ(::symlink(mine.c_str(), (shared + "/way").c_str()), 0);
         ASSERT_EQ(::lchown((shared + "/way").c_str(), kOther, kOther), 0);
       },
       StoreUse::kWrite, "way: a symbolic link that another user made"},
      {"one's own link", 0, 01777,
       [](const std::string& shared, const std::string& mine) {
         ASSERT_EQ(::symlink((mine + "/new.db").c_str(), (shared + "/a.db").c_str()), 0);
       },
       StoreUse::kWrite, nullptr},
      {"another user's database", 0, 01777,
       [](const std::string& shared, const std::string&) { Plant(shared + "/a.db", kOther); },
       StoreUse::kServe, "a.db: a file that another user owns"},
      {"another user's database, the folder being theirs", kOther, 01777,
       [](const std::string& shared, const std::string&) { Plant(shared + "/a.db", kOther); },
       StoreUse::kWrite, nullptr},
      {"another user's database in a folder that is not sticky", 0, 0777,
       [](const std::string& shared, const std::string&) { Plant(shared + "/a.db", kOther); },
       StoreUse::kWrite, nullptr},
      {"another user's write-ahead log", 0, 01777,
       [](const std::string& shared, const std::string&) { Plant(shared + "/a.db-wal", kOther); },
       StoreUse::kWrite, "a.db-wal: a file that another user owns"},
      {"another user's shared-memory file", 0, 01777,
       [](const std::string& shared, const std::string&) { Plant(shared + "/a.db-shm", kOther); },
       StoreUse::kWrite, "a.db-shm: a file that another user owns"},
      {"another user's rollback journal", 0, 01777,
       [](const std::string& shared, const std::string&) { Plant(shared + "/a.db-journal", kOther); },
       StoreUse::kWrite, "a.db-journal: a file that another user owns"},
      {"another user's queue", 0, 01777,
       [](const std::string& shared, const std::string&) { Plant(shared + "/a.db-queue", kOther); },
       StoreUse::kAsk, "a.db-queue: a file that another user owns"},
      {"a named pipe for the database", 0, 01777,
       [](const std::string& shared, const std::string&) {
         ASSERT_EQ(::mkfifo((shared + "/a.db").c_str(), 0666), 0);
       },
       StoreUse::kWrite, "a.db: not a regular file"},
  };
  for (const PlantCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempFolder folder;
    const std::string shared = folder / "shared";
    const std::string mine = folder / "mine";
    std::filesystem::create_directory(shared);
    std::filesystem::create_directory(mine);
    ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    c.plant(shared, mine);
    const std::string path = std::filesystem::exists(shared + "/way") ? shared + "/way/a.db" : shared + "/a.db";
    try {
      OpenStore(path, c.use);
      EXPECT_EQ(c.refused, nullptr) << "opened";
    } catch (const SqlError& error) {
      ASSERT_NE(c.refused, nullptr) << error.what();
      EXPECT_EQ(error.kind(), SqlErrorKind::kCannotOpen);
      EXPECT_THAT(error.what(), HasSubstr(c.refused));
      EXPECT_THAT(error.what(), HasSubstr(path + ": "));
      // Nothing was made where the planted link leads.
      EXPECT_TRUE(std::filesystem::is_empty(mine));
    }
  }
}

// A file moved away or replaced under an open database: no more write
// transactions; on closing, everything written is in the file that was
// opened, and the file put in its place is as it was.
TEST(GuardedFiles, AMovedOrReplacedFileTakesNoMoreWritesAndKeepsWhatWasWritten) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "moved away");
    test::TempFolder folder;
    const std::string path = folder / "a.db";
    const std::string moved = folder / "moved.db";
    { OpenSqliteDatabase(folder / "other.db"); }
    const std::string other = Slurp(folder / "other.db");
    {
      auto db = OpenSqliteDatabase(path);
      AnswerStore store(*db);
      const SurveyVersion version = store.EnsureVersion(TwoQuestions());
      const std::int64_t response = store.BeginResponse(version, "");
      store.KeepAnswer(response, 1, "before");
      ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
      if (replaced) std::filesystem::copy_file(folder / "other.db", path);
      try {
        store.KeepAnswer(response, 2, "after");
        ADD_FAILURE() << "written after the file went";
      } catch (const SqlError& error) {
        EXPECT_EQ(error.kind(), SqlErrorKind::kReplaced);
        EXPECT_THAT(error.what(), HasSubstr(path + ": "));
        EXPECT_THAT(error.what(), HasSubstr("no more answers are taken"));
      }
      EXPECT_THROW(db->CheckStillNamed(), SqlError);
    }
    // The moved file holds it all by itself: no log of its own name beside it.
    EXPECT_FALSE(std::filesystem::exists(moved + "-wal"));
    EXPECT_EQ(std::filesystem::exists(path + "-wal") ? std::filesystem::file_size(path + "-wal") : 0u, 0u);
    if (replaced) {
      EXPECT_EQ(Slurp(path), other);
    }
    auto reopened = OpenSqliteDatabase(moved);
    std::vector<std::string> values;
    reopened->Run("SELECT value FROM answers ORDER BY question_number", {},
                  [&](const SqlRow& row) { values.push_back(row.Text(0)); });
    EXPECT_EQ(values, std::vector<std::string>{"before"});
  }
}

}  // namespace
}  // namespace qx::answers
