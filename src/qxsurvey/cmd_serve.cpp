// qxsurvey serve FILE.QUE [--db DB] [--listen ADDR:PORT] [--invites-only]
//                         [--tls-cert FILE --tls-key FILE] [--trust-proxy ADDR]...
//
// The questionnaire as a web form (src/web). SIGTERM, SIGINT and SIGHUP are
// blocked in every thread before the server's threads start and waited for
// by the main thread (platform/signals.h), which otherwise only looks, once
// a second, whether the database file is still the one in use. SIGHUP reads
// the certificate and key again.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "answers/open_store.h"
#include "answers/store.h"
#include "answers/web_queries.h"
#include "console/cp437.h"
#include "platform/signals.h"
#include "platform/terminal_size.h"
#include "qxsurvey/commands.h"
#include "survey/survey_file.h"
#include "system/unique_fd.h"
#include "system/wait.h"
#include "system/write_all.h"
#include "web/addresses.h"
#include "web/handler.h"
#include "web/qr_code.h"
#include "web/server.h"
#include "web/token.h"

namespace qx::cli {

namespace {

struct ServeCommand {
  std::string file;
  std::string db;
  std::string listen = "127.0.0.1:8080";
  bool invites_only = false;
  bool behind_tls = false;  // gone: --trust-proxy
  std::string tls_cert;
  std::string tls_key;
  std::vector<std::string> trust_proxy;
  unsigned max_connections = web::ServerLimits{}.max_connections;
  std::optional<unsigned> max_per_ip;
  unsigned max_new_per_ip = web::HandlerOptions::kDefaultNewPerIp;
  unsigned header_timeout = 5;
  std::optional<unsigned long> open_files;
  unsigned readers = 0;
};

// Descriptors kept aside from the connections: the database's, the log's,
// the library's own.
constexpr unsigned long kSpareFiles = 64;

// How long requests in flight may take to finish after SIGTERM or SIGINT.
constexpr std::chrono::seconds kDrainBound{5};

void WriteLine(int fd, std::string line) {
  line += '\n';
  sys::WriteAll(fd, line);  // one write per line: lines never mix
}

// How often the main thread looks whether the database file is still the
// one in use (every write looks too).
constexpr std::chrono::seconds kFileLook{1};

// Waits for SIGTERM or SIGINT (SIGHUP calls on_hangup), or until the
// database's name no longer leads to the file in use: then the reason,
// after the log has it.
std::optional<std::string> WaitForStop(int fd, answers::Store& store,
                                       const std::function<void()>& on_hangup) {
  for (;;) {
    try {
      store.CheckStillNamed();
    } catch (const answers::SqlError& error) {
      WriteLine(STDERR_FILENO, std::string("qxsurvey: ") + error.what() +
                                   " (no new connections; finishing the requests in flight)");
      return error.what();
    }
    sys::Watch signals{fd, POLLIN};
    const sys::Waited waited = sys::Wait(signals, sys::Deadline::After(kFileLook), -1);
    if (waited.timed_out) continue;
    if (waited.error != 0) return std::nullopt;
    const int signo = platform::signals::TakeWatchedSignal(fd);
    if (signo == 0) return std::nullopt;
    if (signo == SIGHUP) {
      on_hangup();
      continue;
    }
    WriteLine(STDERR_FILENO, std::string("qxsurvey: ") + strsignal(signo) +
                                 ": no new connections; finishing the requests in flight");
    return std::nullopt;
  }
}

// What SIGHUP does: the certificate and key read again, or nothing.
void OnHangup(web::Server& server, const web::TlsCertificate* tls) {
  if (tls == nullptr) {
    WriteLine(STDERR_FILENO,
              "qxsurvey: SIGHUP: nothing is re-read; the questionnaire stays as it was at the "
              "start (a changed file is a new version at the next start)");
    return;
  }
  try {
    server.ReloadCertificate();
    WriteLine(STDERR_FILENO, "qxsurvey: SIGHUP: certificate and key read again; new connections get " +
                                 tls->certificate_file() + " (SHA-256 " + tls->Fingerprint() + ")");
  } catch (const web::TlsError& error) {
    WriteLine(STDERR_FILENO, std::string("qxsurvey: SIGHUP: the certificate in use stays: ") + error.what());
  }
}

// The links for respondents: one per address a phone can reach, the first
// also as a QR code when a person watches standard output.
std::vector<std::string> PrintOpenLinks(const ServeCommand& command, const web::ServerOptions& options,
                                        std::uint16_t port) {
  const bool https = options.tls != nullptr;
  std::vector<std::string> links;
  const bool loopback = web::IsLoopback(options.address);
  for (const std::string& address : web::ReachableAddresses(options.address)) {
    links.push_back(web::LinkTo(https, address, port));
  }
  if (links.empty()) {
    // Every interface's, but none up besides loopback: this machine's own.
    links.push_back(web::LinkTo(https, options.address.find(':') != std::string::npos ? "::1" : "127.0.0.1", port));
  }
  std::string out;
  for (const std::string& link : links) {
    out += command.invites_only ? "Invitations only: hand out the links of qxsurvey invite (" + link + "i/...)\n"
                                : "Open " + link + "\n";
  }
  if (!loopback && !command.invites_only && platform::IsTerminal(STDOUT_FILENO)) {
    try {
      const bool utf8 = LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
      out += "\nFor a phone's camera, " + links.front() + ":\n" +
             web::QrCodeForTerminal(links.front(), utf8) + "\n";
    } catch (const std::runtime_error&) {  // NOLINT(bugprone-empty-catch): the link is above
    }
  }
  sys::WriteAll(STDOUT_FILENO, out);
  if (loopback) {
    WriteLine(STDERR_FILENO, "qxsurvey: only this machine can open " + links.front() +
                                 "; to offer it to phones on your network: --listen 0.0.0.0:" +
                                 std::to_string(port));
  }
  return links;
}

// The organiser's link to the results: made at the first start (and
// printed then only, since the database keeps only its hash).
void PrintResultsLink(const ServeCommand& command, answers::SqlDatabase& db, const Survey& survey,
                      const std::string& base) {
  const std::string secret = web::NewToken();
  if (answers::AddResultsLinkIfNone(db, survey.name, web::TokenHash(secret))) {
    sys::WriteAll(STDOUT_FILENO, "Results " + base + "r/" + secret + "\n");
    WriteLine(STDERR_FILENO, "qxsurvey: the Results link shows the answers as they arrive and "
                             "downloads them: keep it to yourself");
    return;
  }
  WriteLine(STDERR_FILENO, "qxsurvey: the results link printed before still opens the results (" +
                               std::string("qxsurvey results-link ") + command.file +
                               " --new prints a new one)");
}

int RunServe(const ServeCommand& command) {
  if (command.behind_tls) {
    throw CommandError("--behind-tls is gone: give the proxy's address with --trust-proxy ADDR, and "
                       "let the proxy say the scheme in X-Forwarded-Proto (see man qxsurvey)");
  }
  web::ServerOptions options;
  if (!web::ParseListen(command.listen, options)) {
    throw CommandError("--listen: not ADDRESS:PORT with a numeric address: " + command.listen);
  }
  for (const std::string& proxy : command.trust_proxy) {
    if (!options.trusted.Add(proxy)) throw CommandError("--trust-proxy: not an address or a network: " + proxy);
  }
  if (!command.tls_cert.empty()) {
    try {
      options.tls = std::make_shared<web::TlsCertificate>(command.tls_cert, command.tls_key);
    } catch (const web::TlsError& error) {
      throw CommandError(error.what());
    }
  }
  options.limits.max_connections = command.max_connections;
  options.limits.max_per_ip = command.max_per_ip;
  options.limits.header_timeout = std::chrono::seconds(command.header_timeout);
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  const unsigned readers = command.readers != 0 ? command.readers : std::min(cores, 8u);

  Survey survey = survey::ReadSurveyToAsk(command.file);
  // Before the store starts its committers' threads, which take the blocked
  // set from this one. A stop signal while the store opens (bounded by its
  // wait) is read once it has.
  const sys::UniqueFd signals = platform::signals::WatchStopSignals();
  // The library sends with MSG_NOSIGNAL; nothing else of ours writes to a
  // socket, but a closed standard output must not end the server either.
  platform::signals::IgnoreWriteFailures();
  answers::StoreOptions store_options;
  store_options.readers = readers;
  std::unique_ptr<answers::Store> store =
      answers::OpenStore(ChooseDatabase(command.file, command.db), answers::StoreUse::kServe, store_options);
  const SurveyVersion version = store->answers().EnsureVersion(survey);
  const std::string described = store->database().Describe();

  // As many descriptors as the system allows (or --open-files says), and
  // no more connections than they leave room for.
  const unsigned long files = web::RaiseOpenFileLimit(command.open_files.value_or(ULONG_MAX));
  const unsigned long room = files > kSpareFiles + readers ? files - kSpareFiles - readers : 1;
  if (files != 0 && room < options.limits.max_connections) {
    WriteLine(STDERR_FILENO, "qxsurvey: " + std::to_string(options.limits.max_connections) +
                                 " connections need more open files than the " + std::to_string(files) +
                                 " allowed; serving at most " + std::to_string(room));
    options.limits.max_connections = static_cast<unsigned>(room);
  }

  web::HandlerOptions handler_options;
  handler_options.invites_only = command.invites_only;
  handler_options.max_new_per_ip = command.max_new_per_ip;
  web::Handler handler(survey, version, store->connections(), handler_options);
  web::Server server(
      handler, options,
      [](const web::LogEntry& entry) { WriteLine(STDERR_FILENO, web::FormatLogEntry(entry)); },
      [](const std::string& note) { WriteLine(STDERR_FILENO, "qxsurvey: server: " + note); });
  const bool v6 = options.address.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + options.address + "]" : options.address;
  try {
    server.Start();
  } catch (const web::ListenError& error) {
    if (error.error() != EADDRINUSE) throw CommandError(error.what());
    throw CommandError(host + ":" + std::to_string(options.port) +
                       " is in use (--listen ADDR:PORT picks another)");
  } catch (const std::runtime_error& error) {
    throw CommandError(error.what());
  }

  std::string banner = "qxsurvey: serving " + survey.name + " (version " +
                       std::to_string(version.number) + ", " +
                       std::to_string(survey.questions.size()) + " questions) into " + described;
  if (options.tls) banner += ", over HTTPS with " + command.tls_cert;
  WriteLine(STDERR_FILENO, banner);
  const std::vector<std::string> links = PrintOpenLinks(command, options, server.port());
  PrintResultsLink(command, store->database(), survey, links.front());

  const std::optional<std::string> replaced =
      WaitForStop(signals.get(), *store, [&] { OnHangup(server, options.tls.get()); });
  server.StopAccepting();
  const bool drained = server.WaitIdle(kDrainBound);
  server.Stop();
  store.reset();  // closes every connection (a moved file gets its log first)
  // The end of a server whose file went: status 2, with the reason.
  if (replaced) throw CommandError(*replaced + (drained ? "" : "; requests still open after 5 s were cut"));
  WriteLine(STDERR_FILENO, drained ? "qxsurvey: stopped; every answer sent is kept"
                                   : "qxsurvey: stopped; requests still open after 5 s were cut");
  return 0;
}

}  // namespace

void RegisterServe(CLI::App& app, Action& chosen) {
  auto command = std::make_shared<ServeCommand>();
  CLI::App* sub = app.add_subcommand("serve", "Put the questionnaire on the web as a form");
  sub->add_option("FILE", command->file, "The questionnaire file (NAME.QUE)")->required();
  AddDatabaseOption(*sub, command->db);
  sub->add_option("--listen", command->listen,
                  "ADDRESS:PORT to listen on (default 127.0.0.1:8080; [::1]:8080 for IPv6; "
                  "port 0 for any free one)");
  sub->add_flag("--invites-only", command->invites_only,
                "Only the links made by qxsurvey invite can answer, each once");
  sub->add_option("--tls-cert", command->tls_cert,
                  "Speak HTTPS with this certificate (PEM, with its chain); SIGHUP reads it again");
  sub->add_option("--tls-key", command->tls_key, "The certificate's private key (PEM, no passphrase)");
  sub->get_option("--tls-cert")->needs(sub->get_option("--tls-key"));
  sub->get_option("--tls-key")->needs(sub->get_option("--tls-cert"));
  sub->add_option("--trust-proxy", command->trust_proxy,
                  "A reverse proxy in front (an address or a network, again for more): on its "
                  "connections the client and the scheme come from X-Forwarded-For and "
                  "X-Forwarded-Proto")
      ->allow_extra_args(false);
  // Its place is taken by --trust-proxy; given, it says so.
  sub->add_flag("--behind-tls", command->behind_tls)->group("");
  sub->add_option("--max-connections", command->max_connections,
                  "Connections held at once (default 10000, fewer when the open files allowed "
                  "are fewer); more wait in the system's queue")
      ->check(CLI::Range(1u, 1000000u));
  sub->add_option("--max-per-ip", command->max_per_ip,
                  "Connections from one address at once (default 256, or a sixteenth of "
                  "--max-connections when that is less; 0: no bound)")
      ->check(CLI::Range(0u, 1000000u));
  sub->add_option("--max-new-per-ip", command->max_new_per_ip,
                  "Responses one address may begin a minute (default 1000; 0: no bound); "
                  "more get 429")
      ->check(CLI::Range(0u, 1000000u));
  sub->add_option("--header-timeout", command->header_timeout,
                  "Seconds a connection has to send a request's headers, from its start or its "
                  "previous request (default 5)")
      ->check(CLI::Range(1u, 3600u));
  sub->add_option("--open-files", command->open_files,
                  "The limit of open files to run with (default: the most the system allows)")
      ->check(CLI::Range(128ul, 100000000ul));
  sub->add_option("--db-connections", command->readers,
                  "Database connections for reading (default: cores, at most 8)")
      ->check(CLI::Range(1u, 64u));
  sub->callback([command, &chosen] { chosen = [command] { return RunServe(*command); }; });
}

}  // namespace qx::cli
