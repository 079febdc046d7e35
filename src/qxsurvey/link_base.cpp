// Where respondents and the organiser reach the server, for the links that
// a command prints.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "qxsurvey/commands.h"
#include "system/write_all.h"

namespace qx::cli {

namespace {

// The help text in AddUrlOption spells this address out again, so the two change together.
constexpr std::string_view kDefaultBase = "http://127.0.0.1:8080";

}  // namespace

std::string LinkBase(const std::string& url_option) {
  std::string base = url_option;
  const char* from_environment = std::getenv("QXSURVEY_URL");
  // A variable set to nothing leaves base empty and so counts as unset.
  if (base.empty() && from_environment != nullptr) base = from_environment;
  if (base.empty()) {
    // Goes to standard error, so that standard output holds just the link.
    sys::WriteAll(STDERR_FILENO,
                  "qxsurvey: the links point at " + std::string(kDefaultBase) +
                      ", which only this machine opens: give the address people reach the "
                      "server at with --url BASE, or set QXSURVEY_URL\n");
    return std::string(kDefaultBase);
  }
  // The default has returned by now, so an empty option means the variable supplied base.
  const std::string given = url_option.empty() ? "QXSURVEY_URL" : "--url";
  if (!base.starts_with("http://") && !base.starts_with("https://")) {
    throw CommandError(given + ": not an http:// or https:// address: " + base);
  }
  // Bytes 0x21 to 0x7E pass, so a host name in UTF-8 is refused too.
  for (const char c : base) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) throw CommandError(given + ": a blank or a control character in " + base);
  }
  while (base.back() == '/') base.pop_back();
  return base;
}

void AddUrlOption(CLI::App& command, std::string& url_option) {
  command.add_option("--url", url_option,
                     "Where people reach the server, such as https://survey.example.org (default: "
                     "QXSURVEY_URL when set, else http://127.0.0.1:8080)");
}

}  // namespace qx::cli
