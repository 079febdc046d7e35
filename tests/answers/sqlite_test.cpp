// What only the SQLite engine does: the file's settings, its schema version
// and how each way a file can be wrong is reported.

#include "answers/sqlite_database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "answers/digest.h"
#include "answers/schema.h"
#include "answers/store.h"
#include "support/temp_folder.h"

namespace qx::answers {
namespace {

// Gives the first column of the last row as text, and an empty string when the query has no row.
// Numbers come back as text too, so callers compare with "2" or "0".
std::string OneText(SqlDatabase& db, std::string_view sql) {
  std::string text;
  db.Run(sql, {}, [&](const SqlRow& row) { text = row.Text(0); });
  return text;
}

// Runs sql on the file with SQLite directly, as another program would.
void Tamper(const std::string& path, const std::string& sql) {
  // sqlite3_open makes the file when there is none, which is how some cases below get an a.db from
  // nothing but a statement.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  char* error = nullptr;
  int code = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error);
  // The text is copied and the connection closed before the assertion, because a failing ASSERT_EQ
  // returns from this function at once. On success error stays null.
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(raw);
  ASSERT_EQ(code, SQLITE_OK) << message;
}

TEST(SqliteDatabase, IsSetUpForSafeSharedWriting) {
  test::TempFolder folder;
  auto db = OpenSqliteDatabase(folder / "a.db");
  // WAL mode is stored in the file, but synchronous and foreign_keys belong to the connection, so
  // they must be asked of db itself and not of a second connection.
  EXPECT_EQ(OneText(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(OneText(*db, "PRAGMA synchronous"), "2");  // FULL
  EXPECT_EQ(OneText(*db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(OneText(*db, "PRAGMA user_version"), std::to_string(CurrentSchemaVersion()));
  EXPECT_EQ(OneText(*db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table'"), "8");
  EXPECT_EQ(db->Describe(), folder / "a.db");
}

// The mask keeps the setuid, setgid and sticky bits beside the permissions. A file that is missing
// gives 0, which no case wants, so it fails the comparison.
unsigned ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The database and the files SQLite keeps beside it while it is open are
// for the user alone whatever the umask, and for the folder's group too in
// a folder that passes its group on.
TEST(SqliteDatabase, FilesArePrivateWhateverTheUmask) {
  struct Case {
    mode_t umask;
    unsigned folder_mode;
    unsigned want;
  };
  // The setgid bit (02000) on the folder decides between 0600 and 0660. With umask 022 in a 0755
  // folder, a file created as 0644 would stay 0644, so the wanted 0600 cannot come from the umask.
  for (const Case c : {Case{0, 0755, 0600}, Case{022, 0755, 0600}, Case{077, 0700, 0600},
                       Case{002, 02775, 0660}, Case{0, 02770, 0660}}) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask << ", folder " << c.folder_mode);
    test::TempFolder folder;
    const std::string db_path = folder / "sub/a.db";
    std::filesystem::create_directory(folder / "sub");
    // The mode is set by chmod since create_directory is subject to the umask the tests run under,
    // and chmod is not.
    ASSERT_EQ(::chmod((folder / "sub").c_str(), c.folder_mode), 0);
    // The umask belongs to the whole process, so it is put back on both ways out of the open;
    // otherwise later tests would create their files under it.
    const mode_t old = ::umask(c.umask);
    std::unique_ptr<SqlDatabase> db;
    try {
      db = OpenSqliteDatabase(db_path);
    } catch (...) {
      ::umask(old);
      throw;
    }
    ::umask(old);
    // db is declared outside the try so that it is still open here: SQLite removes the -wal and
    // -shm files when the last connection closes.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_EQ(ModeOf(db_path + suffix), c.want) << "a.db" << suffix;
    }
  }
}

struct OpenCase {
  std::string label;
  // Prepares the folder and returns the path to open.
  std::function<std::string(const test::TempFolder&)> make;
  OpenMode mode;
  SqlErrorKind kind;
  std::string message;  // part of the error's text
};

// GoogleTest finds this by argument lookup and prints the label for a failing case, not the bytes
// of the struct.
void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.label; }

class OpenFailure : public ::testing::TestWithParam<OpenCase> {};

// Each case must fail with its kind, and the text must hold both the expected words and the path.
// FAIL returns and does not throw, so an open that succeeds is not caught below.
TEST_P(OpenFailure, IsOneClearError) {
  const OpenCase& c = GetParam();
  test::TempFolder folder;
  std::string path = c.make(folder);
  try {
    SqliteOptions options;
    options.mode = c.mode;
    OpenSqliteDatabase(path, options);
    FAIL() << "opened";
  } catch (const SqlError& error) {
    EXPECT_EQ(error.kind(), c.kind) << error.what();
    EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
  }
}

// The labels become the ends of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailure,
    ::testing::Values(
        OpenCase{"MissingFolder", [](auto& f) { return f / "no/such/folder/a.db"; },
                 OpenMode::kWrite, SqlErrorKind::kCannotOpen, "cannot open"},
        OpenCase{"MissingFileForReading", [](auto& f) { return f / "a.db"; }, OpenMode::kRead,
                 SqlErrorKind::kCannotOpen, "no such database"},
        OpenCase{"NotADatabase",
                 [](auto& f) { return f.Write("a.db", std::string(4096, 'x')); },
                 OpenMode::kWrite, SqlErrorKind::kNotADatabase, "not an answer database"},
        OpenCase{"NotADatabaseForReading",
                 [](auto& f) { return f.Write("a.db", "? Do you operate a BBS ?\n\r\n"); },
                 OpenMode::kRead, SqlErrorKind::kNotADatabase, "not an answer database"},
        OpenCase{"AnotherProgramsDatabase",
                 [](auto& f) {
                   // user_version stays 0 here, the same as in a brand new file, so only the table
                   // tells the two apart.
                   Tamper(f / "a.db", "CREATE TABLE mail(id INTEGER)");
                   return f / "a.db";
                 },
                 OpenMode::kWrite, SqlErrorKind::kNotADatabase, "other tables"},
        OpenCase{"EmptyDatabaseForReading",
                 [](auto& f) {
                   // The same file as in the case before, holding one table and no answers; opened
                   // for reading, it gets a different message.
                   Tamper(f / "a.db", "CREATE TABLE mail(id INTEGER)");
                   return f / "a.db";
                 },
                 OpenMode::kRead, SqlErrorKind::kNotADatabase, "no answers"},
        // A version below zero is no version of ours, with or without tables.
        OpenCase{"NegativeVersion",
                 [](auto& f) {
                   Tamper(f / "a.db", "PRAGMA user_version = -1");
                   return f / "a.db";
                 },
                 OpenMode::kWrite, SqlErrorKind::kNotADatabase, "not an answer database"},
        OpenCase{"NegativeVersionForReading",
                 [](auto& f) {
                   Tamper(f / "a.db", "PRAGMA user_version = -7");
                   return f / "a.db";
                 },
                 OpenMode::kRead, SqlErrorKind::kNotADatabase, "not an answer database"},
        OpenCase{"NegativeVersionWithOtherTables",
                 [](auto& f) {
                   // The lowest value the signed 32-bit user_version can hold. With a foreign
                   // table present as well, the message is about the tables, not the version.
                   Tamper(f / "a.db",
                          "CREATE TABLE mail(id INTEGER); PRAGMA user_version = -2147483648");
                   return f / "a.db";
                 },
                 OpenMode::kWrite, SqlErrorKind::kNotADatabase, "other tables"},
        OpenCase{"NewerSchema",
                 [](auto& f) {
                   { OpenSqliteDatabase(f / "a.db"); }
                   // The inner braces above drop the returned pointer, so our connection is closed
                   // before the version is overwritten.
                   Tamper(f / "a.db", "PRAGMA user_version = 99");
                   return f / "a.db";
                 },
                 OpenMode::kWrite, SqlErrorKind::kNewerSchema, "newer version"},
        OpenCase{"NewerSchemaForReading",
                 [](auto& f) {
                   { OpenSqliteDatabase(f / "a.db"); }
                   // One above the current version is the nearest that must be refused, and the
                   // message has to name the number found.
                   Tamper(f / "a.db", "PRAGMA user_version = " + std::to_string(CurrentSchemaVersion() + 1));
                   return f / "a.db";
                 },
                 OpenMode::kRead, SqlErrorKind::kNewerSchema,
                 "schema " + std::to_string(CurrentSchemaVersion() + 1)}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(SqliteDatabase, AFailedOpenCreatesNothing) {
  test::TempFolder folder;
  SqliteOptions options;
  options.mode = OpenMode::kRead;
  EXPECT_THROW(OpenSqliteDatabase(folder / "a.db", options), SqlError);
  EXPECT_FALSE(std::filesystem::exists(folder / "a.db"));

  // Another program's database is left as it was.
  Tamper(folder / "b.db", "CREATE TABLE mail(id INTEGER)");
  EXPECT_THROW(OpenSqliteDatabase(folder / "b.db"), SqlError);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "b.db").c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_schema", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  // Only the mail table is counted; anything the refused open had created would raise the number.
  EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
  sqlite3_finalize(statement);
  sqlite3_close(raw);
}

// What a user who may only read the file gets. Run in a child process that,
// when the tests run as root, becomes an ordinary user first.
int OpenAsReader(const std::string& path) {
  // Root is not held back by the 0444 mode, so the test would prove nothing without this. The
  // group goes first, because after setuid the process may no longer change it.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
  try {
    OpenSqliteDatabase(path);
    return 11;  // opened for writing
  } catch (const SqlError& error) {
    if (error.kind() != SqlErrorKind::kReadOnly) return 12;
  }
  try {
    SqliteOptions reading;
    reading.mode = OpenMode::kRead;
    auto db = OpenSqliteDatabase(path, reading);
    AnswerStore store(*db);
    // Finding the one version stored by the parent shows that rows can really be read, not merely
    // that the open succeeded.
    return store.Versions("SURVEY.QUE").size() == 1 ? 0 : 13;
  } catch (const SqlError&) {
    return 14;
  }
}

TEST(SqliteDatabase, AReadOnlyFileCanBeReadButNotWritten) {
  test::TempFolder folder;
  std::string path = folder / "a.db";
  {
    // The block closes the connection before the fork, since SQLite connections must not be
    // carried into a child process.
    auto db = OpenSqliteDatabase(path);
    AnswerStore store(*db);
    store.EnsureVersion(Survey{"SURVEY.QUE", {{1, QuestionType::kYesNo, "a"}}});
  }
  // The folder stays open to all: reading WAL makes its -shm file there.
  ::chmod(folder.path().c_str(), 0777);
  ::chmod(path.c_str(), 0444);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child here, without running destructors or exit handlers, or going on with the
  // parent's tests.
  if (child == 0) ::_exit(OpenAsReader(path));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no user, 11 written, 12 other error, 13 unread, 14 refused";
}

TEST(SqliteDatabase, ABusyDatabaseIsWaitedForUpToTheBound) {
  test::TempFolder folder;
  std::string path = folder / "a.db";
  auto holder = OpenSqliteDatabase(path);
  SqliteOptions options;
  options.busy_bound = std::chrono::milliseconds(50);
  auto waiter = OpenSqliteDatabase(path, options);

  holder->BeginWrite();
  try {
    waiter->BeginWrite();
    FAIL() << "took the lock another connection holds";
  } catch (const SqlError& error) {
    EXPECT_EQ(error.kind(), SqlErrorKind::kBusy);
    EXPECT_NE(std::string(error.what()).find("busy"), std::string::npos) << error.what();
  }
  // Readers are not held up by the writer (WAL).
  EXPECT_EQ(OneText(*waiter, "SELECT count(*) FROM responses"), "0");
  holder->Commit();
  // The busy failure must leave the waiter usable: once the holder commits, the same connection
  // gets the lock.
  waiter->BeginWrite();
  waiter->Commit();
}

TEST(SqliteDatabase, AFullDatabaseSaysSoAndKeepsWhatWasCommitted) {
  test::TempFolder folder;
  auto db = OpenSqliteDatabase(folder / "a.db");
  AnswerStore store(*db);
  std::int64_t response = store.BeginResponse(
      store.EnsureVersion(Survey{"SURVEY.QUE", {{1, QuestionType::kInput, "a"}}}), "");
  store.KeepAnswer(response, 1, "kept");
  // No page more than it has: as when the disk is full.
  std::string pages = OneText(*db, "PRAGMA page_count");
  // The limit holds for this connection only, so the store must go on using the same db.
  db->Run("PRAGMA max_page_count = " + pages, {});
  try {
    SurveyVersion version = store.Versions("SURVEY.QUE").at(0);
    // 100 texts of 4000 bytes are 400,000 bytes, far more than the free room in the present pages.
    // Which insert fails does not matter.
    for (int i = 0; i < 100; ++i) store.BeginResponse(version, std::string(4000, 'x'));
    FAIL() << "never full";
  } catch (const SqlError& error) {
    EXPECT_EQ(error.kind(), SqlErrorKind::kFull);
    EXPECT_NE(std::string(error.what()).find("full"), std::string::npos) << error.what();
  }
  std::vector<std::string> values;
  store.ForEachResponse("SURVEY.QUE", 1, [&](const ResponseRecord& r) {
    // Responses the loop managed to add have no answer to the first question and are skipped,
    // leaving just the one kept earlier.
    if (r.answers.at(0)) values.push_back(*r.answers[0]);
  });
  EXPECT_EQ(values, std::vector<std::string>{"kept"});
}

TEST(SqliteDatabase, StatementsAreReusedAndMayNest) {
  test::TempFolder folder;
  auto db = OpenSqliteDatabase(folder / "a.db");
  const std::string_view square = "SELECT ? * ?";
  std::vector<std::int64_t> seen;
  for (std::int64_t i = 1; i <= 3; ++i) {
    // For i = 2 the outer run gives 4 and the inner one 4 * 10 = 40. If both shared one prepared
    // statement, the inner run would disturb the outer one's stepping.
    db->Run(square, {i, i}, [&](const SqlRow& row) {
      // The same statement again while the outer one is still stepping.
      db->Run(square, {row.Int(0), std::int64_t{10}},
              [&](const SqlRow& inner) { seen.push_back(inner.Int(0)); });
    });
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{10, 40, 90}));

  // The length 3 is given because a plain literal would end at the zero byte; the text must come
  // back whole.
  db->Run("SELECT ?, ?", {nullptr, std::string("a\0b", 3)}, [&](const SqlRow& row) {
    EXPECT_TRUE(row.IsNull(0));
    EXPECT_EQ(row.Text(1), std::string("a\0b", 3));
  });
  // One value for two placeholders is refused, where SQLite by itself would take the unbound one
  // as null.
  EXPECT_THROW(db->Run(square, {std::int64_t{1}}), SqlError);
  EXPECT_THROW(db->Run("SELEC 1", {}), SqlError);
  // A callback that throws leaves the statement ready for the next run.
  EXPECT_THROW(db->Run(square, {std::int64_t{2}, std::int64_t{2}},
                       [](const SqlRow&) { throw std::runtime_error("stop"); }),
               std::runtime_error);
  EXPECT_EQ(OneText(*db, "SELECT 7"), "7");
  // The same SQL after the throw: 9 shows the new values were bound, as the old ones would give 4.
  db->Run(square, {std::int64_t{3}, std::int64_t{3}},
          [&](const SqlRow& row) { EXPECT_EQ(row.Int(0), 9); });
}

// The digest is written as 64 lowercase hex digits, and empty input has one too.
TEST(Digest, Sha256Hex) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace qx::answers
