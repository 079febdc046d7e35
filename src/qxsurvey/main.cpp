// qxsurvey: puts the questions of a questionnaire file to respondents and
// keeps their answers. The command line is parsed here; each subcommand
// lives in its own cmd_*.cpp.

#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "answers/sql.h"
#include "format/questionnaire_file.h"
#include "qxsurvey/commands.h"
#include "system/finished_file.h"

namespace {

// A wrong command line, and every failure the program reports in one line.
constexpr int kUsageStatus = 2;
// Anything unforeseen.
constexpr int kFailureStatus = 1;

int Report(const std::string& message, int status) {
  std::fprintf(stderr, "qxsurvey: %s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Asks the questions of a questionnaire file (NAME.QUE) and keeps every answer "
               "in a database.",
               "qxsurvey"};
  app.set_version_flag("-V,--version", std::string("qxsurvey ") + QX_VERSION);
  app.require_subcommand(1);
  app.fallthrough(false);

  qx::cli::Action chosen;
  qx::cli::RegisterAsk(app, chosen);
  qx::cli::RegisterExport(app, chosen);
  qx::cli::RegisterReport(app, chosen);
  qx::cli::RegisterImport(app, chosen);
  qx::cli::RegisterServe(app, chosen);
  qx::cli::RegisterInvite(app, chosen);
  qx::cli::RegisterResultsLink(app, chosen);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    if (argc == 1) return Report("no command given (see qxsurvey --help)", kUsageStatus);
    // A first word that names no command reads better as just that.
    if (argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty()) {
      return Report(std::string("unknown command \"") + argv[1] + "\" (see qxsurvey --help)",
                    kUsageStatus);
    }
    return Report(std::string(error.what()) + " (see qxsurvey --help)", kUsageStatus);
  }
  if (!chosen) return Report("no command given (see qxsurvey --help)", kUsageStatus);

  try {
    return chosen();
  } catch (const qx::answers::SqlError& error) {
    return Report(error.what(), kUsageStatus);
  } catch (const qx::QuestionnaireFileError& error) {
    return Report(error.what(), kUsageStatus);
  } catch (const qx::cli::CommandError& error) {
    return Report(error.what(), kUsageStatus);
  } catch (const qx::sys::FileError& error) {
    return Report(error.what(), kUsageStatus);
  } catch (const std::exception& error) {
    return Report(error.what(), kFailureStatus);
  }
}
