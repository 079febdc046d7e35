#pragma once
// The subcommands of qxsurvey. Each cmd_NAME.cpp defines one registration
// function: it adds its subcommand with options and help to the app, and
// when that subcommand is the one given, sets `chosen` to what runs it.
// Adding a subcommand is one new file here and one line in main.cpp.

#include <functional>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

namespace qx::cli {

// Runs the chosen subcommand once the whole command line has been parsed;
// returns the exit status.
using Action = std::function<int()>;

// A failure a subcommand reports in one line, with exit status 2 (a
// questionnaire without a database...). SqlError, QuestionnaireFileError and
// sys::FileError (an output that cannot be written) are reported the same
// way.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name of the database a command uses: --db when given, else
// QXSURVEY_DB when set and not empty, else the file beside the
// questionnaire (NAME.db). What the name means is answers::OpenStore's.
std::string ChooseDatabase(const std::string& questionnaire, const std::string& db_option);
// The --db option of a command that uses ChooseDatabase, with its help.
void AddDatabaseOption(CLI::App& command, std::string& db_option);

// The base of the links a command prints (invite, results-link), without
// a trailing slash: --url when given, else QXSURVEY_URL when set and not
// empty, else http://127.0.0.1:8080, which a line on standard error then
// says only this machine opens, and how to change it. Throws CommandError
// for a base that is not an http:// or https:// address.
std::string LinkBase(const std::string& url_option);
// The --url option of a command that uses LinkBase, with its help.
void AddUrlOption(CLI::App& command, std::string& url_option);

void RegisterAsk(CLI::App& app, Action& chosen);
void RegisterExport(CLI::App& app, Action& chosen);
void RegisterReport(CLI::App& app, Action& chosen);
void RegisterImport(CLI::App& app, Action& chosen);
void RegisterServe(CLI::App& app, Action& chosen);
void RegisterInvite(CLI::App& app, Action& chosen);
void RegisterResultsLink(CLI::App& app, Action& chosen);

}  // namespace qx::cli
