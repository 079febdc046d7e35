#include "answers/postgres_database.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <charconv>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "answers/schema.h"
#include "console/hex.h"
#include "system/wait.h"

namespace qx::answers {
namespace {

// Type OIDs from the server's catalogue (pg_type), fixed since forever.
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;

// How long a writer waits for another writer before giving up (kBusy).
constexpr std::string_view kLockTimeout = "10s";

// What libpq gives each host when connecting again (its least).
constexpr int kAgainConnectSeconds = 2;

// ---------------------------------------------------------------------------
// Connection strings

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::optional<std::uint8_t> high = HexDigitValue(text[i + 1]);
      const std::optional<std::uint8_t> low = HexDigitValue(text[i + 2]);
      if (high && low) {
        out += static_cast<char>(*high * 16 + *low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// A span [begin, end) of a connection string.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// One key=value setting with where it sits in the string (the whole
// setting and its value alone).
struct Setting {
  std::string key;  // decoded
  Span whole;
  Span value;
};

// The settings of a URL's query part, and the password of its user info.
struct UrlParts {
  std::optional<Span> password;  // in the user info
  std::size_t query = std::string_view::npos;  // just after '?'
  std::vector<Setting> settings;
};

// Splits a URL as libpq does: the user info runs to the first '@' before
// any '/', the query begins at the first '?' after it.
UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  const std::size_t start = url.find("://") + 3;
  std::size_t host = start;
  const std::size_t at = url.find_first_of("@/", start);
  if (at != std::string_view::npos && url[at] == '@') {
    const std::size_t colon = url.find(':', start);
    if (colon < at) parts.password = Span{colon + 1, at};
    host = at + 1;
  }
  const std::size_t question = url.find('?', host);
  if (question == std::string_view::npos) return parts;
  parts.query = question + 1;
  std::size_t begin = parts.query;
  while (begin <= url.size()) {
    std::size_t end = url.find('&', begin);
    if (end == std::string_view::npos) end = url.size();
    const std::string_view item = url.substr(begin, end - begin);
    const std::size_t equals = item.find('=');
    if (!item.empty()) {
      Setting setting;
      setting.key = PercentDecode(item.substr(0, equals));
      setting.whole = Span{begin, end};
      setting.value = equals == std::string_view::npos ? Span{end, end}
                                                       : Span{begin + equals + 1, end};
      parts.settings.push_back(std::move(setting));
    }
    begin = end + 1;
  }
  return parts;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The settings of a key=value string, read by libpq's rules: blanks around
// '=', a value either single-quoted or up to the next blank, a backslash
// escaping the next character.
std::vector<Setting> SplitKeywords(std::string_view text) {
  std::vector<Setting> settings;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size()) break;
    Setting setting;
    setting.whole.begin = i;
    while (i < text.size() && text[i] != '=' && !IsSpace(text[i])) setting.key += text[i++];
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i < text.size() && text[i] == '=') ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    setting.value.begin = i;
    if (i < text.size() && text[i] == '\'') {
      ++i;
      while (i < text.size() && text[i] != '\'') i += text[i] == '\\' ? 2U : 1U;
      i = std::min(i + 1, text.size());
    } else {
      while (i < text.size() && !IsSpace(text[i])) i += text[i] == '\\' ? 2U : 1U;
      i = std::min(i, text.size());
    }
    setting.value.end = i;
    setting.whole.end = i;
    settings.push_back(std::move(setting));
  }
  return settings;
}

// The parsed settings of a connection string, freed on every path.
struct Options {
  PQconninfoOption* list = nullptr;
  Options() = default;
  explicit Options(const std::string& conninfo) {
    char* error = nullptr;
    list = PQconninfoParse(conninfo.c_str(), &error);
    PQfreemem(error);
  }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  ~Options() {
    if (list != nullptr) PQconninfoFree(list);
  }
  bool ok() const { return list != nullptr; }
  std::optional<std::string> Get(std::string_view key) const {
    for (const PQconninfoOption* o = list; o != nullptr && o->keyword != nullptr; ++o) {
      if (o->keyword == key && o->val != nullptr) return std::string(o->val);
    }
    return std::nullopt;
  }
};

constexpr std::string_view kMask = "***";

// The masked string by editing the text itself; empty when nothing needed it.
std::string MaskInPlace(std::string_view text) {
  std::vector<Span> secrets;
  if (IsPostgresUrl(text)) {
    const UrlParts parts = SplitUrl(text);
    if (parts.password) secrets.push_back(*parts.password);
    for (const Setting& s : parts.settings) {
      if (s.key == "password") secrets.push_back(s.value);
    }
  } else {
    for (const Setting& s : SplitKeywords(text)) {
      if (s.key == "password") secrets.push_back(s.value);
    }
  }
  std::string out(text);
  // Right to left, so that earlier spans keep their places.
  for (auto it = secrets.rbegin(); it != secrets.rend(); ++it) {
    out.replace(it->begin, it->end - it->begin, kMask);
  }
  return out;
}

// The raw and decoded password texts of a connection string, to be
// scrubbed from whatever libpq says about it.
std::vector<std::string> PasswordTexts(std::string_view text) {
  std::vector<std::string> texts;
  auto add = [&](Span span) {
    const std::string_view raw = text.substr(span.begin, span.end - span.begin);
    if (raw.empty()) return;
    texts.emplace_back(raw);
    texts.push_back(PercentDecode(raw));
  };
  if (IsPostgresUrl(text)) {
    const UrlParts parts = SplitUrl(text);
    if (parts.password) add(*parts.password);
    for (const Setting& s : parts.settings) {
      if (s.key == "password") add(s.value);
    }
  } else {
    for (const Setting& s : SplitKeywords(text)) {
      if (s.key == "password") add(s.value);
    }
  }
  const Options options{std::string(text)};
  if (auto password = options.Get("password"); password && !password->empty()) {
    texts.push_back(*password);
  }
  return texts;
}

std::string Scrub(std::string message, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at + kMask.size())) {
      message.replace(at, secret.size(), kMask);
    }
  }
  return message;
}

// libpq's messages end in a line break and may run over several lines.
std::string OneLine(std::string_view message) {
  std::string out;
  bool blank = false;
  for (char c : message) {
    if (c == '\n' || c == '\r' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

bool ValidSchemaName(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Results and errors

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

class PgRow final : public SqlRow {
 public:
  PgRow(const PGresult* result, int row) : result_(result), row_(row) {}
  std::size_t size() const override { return static_cast<std::size_t>(PQnfields(result_)); }
  bool IsNull(std::size_t column) const override {
    return PQgetisnull(result_, row_, Column(column)) != 0;
  }
  std::int64_t Int(std::size_t column) const override {
    const int c = Column(column);
    if (PQgetisnull(result_, row_, c) != 0) return 0;
    const char* text = PQgetvalue(result_, row_, c);
    const char* end = text + PQgetlength(result_, row_, c);
    std::int64_t value = 0;
    const auto [last, error] = std::from_chars(text, end, value);
    if (error == std::errc() && last == end) return value;
    // A comparison answers a boolean here and an integer on SQLite.
    if (end - text == 1 && (*text == 't' || *text == 'f')) return *text == 't' ? 1 : 0;
    throw SqlError(SqlErrorKind::kOther, "column " + std::to_string(column) + " is not an integer");
  }
  std::string Text(std::size_t column) const override {
    const int c = Column(column);
    return std::string(PQgetvalue(result_, row_, c),
                       static_cast<std::size_t>(PQgetlength(result_, row_, c)));
  }

 private:
  int Column(std::size_t column) const {
    if (column >= size()) {
      throw SqlError(SqlErrorKind::kOther, "no column " + std::to_string(column) + " in the result");
    }
    return static_cast<int>(column);
  }
  const PGresult* result_;
  int row_;
};

SqlErrorKind KindOfState(std::string_view state) {
  if (StartsWith(state, "08") || state == "57P01" || state == "57P02" || state == "57P03") {
    return SqlErrorKind::kConnectionLost;
  }
  if (StartsWith(state, "23")) return SqlErrorKind::kConstraint;
  if (state == "55P03" || state == "40P01" || state == "40001" || state == "57014") {
    return SqlErrorKind::kBusy;
  }
  if (state == "53100") return SqlErrorKind::kFull;
  if (state == "25006" || state == "42501") return SqlErrorKind::kReadOnly;
  return SqlErrorKind::kOther;
}

}  // namespace

// ---------------------------------------------------------------------------

bool IsPostgresUrl(std::string_view where) {
  return StartsWith(where, "postgresql://") || StartsWith(where, "postgres://");
}

bool NamesPostgresServer(std::string_view where) {
  if (IsPostgresUrl(where)) return true;
  std::size_t begin = 0;
  while (begin < where.size() && IsSpace(where[begin])) ++begin;
  std::size_t end = begin;
  while (end < where.size() && where[end] != '=' && !IsSpace(where[end])) ++end;
  std::size_t equals = end;
  while (equals < where.size() && IsSpace(where[equals])) ++equals;
  if (end == begin || equals == where.size() || where[equals] != '=') return false;
  const std::string key(where.substr(begin, end - begin));
  if (key == "schema") return true;  // the program's own setting
  // libpq reads "KEY=" only when it knows the key.
  return Options(key + "=").ok();
}

std::string MaskPassword(std::string_view conninfo) {
  std::string masked = MaskInPlace(conninfo);
  const Options check{masked};
  if (!check.ok()) return masked;  // libpq refuses it; the known password parts are masked
  const std::optional<std::string> password = check.Get("password");
  if (!password || *password == kMask) return masked;
  // The password hides where the text edit did not look (an encoded key,
  // say): rebuild the string from what libpq read, without the password.
  const Options original{std::string(conninfo)};
  std::string rebuilt;
  for (const PQconninfoOption* o = original.list; o != nullptr && o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    if (!rebuilt.empty()) rebuilt += ' ';
    rebuilt += o->keyword;
    rebuilt += '=';
    if (std::string_view(o->keyword) == "password") {
      rebuilt += kMask;
      continue;
    }
    rebuilt += '\'';
    for (const char* c = o->val; *c != '\0'; ++c) {
      if (*c == '\'' || *c == '\\') rebuilt += '\\';
      rebuilt += *c;
    }
    rebuilt += '\'';
  }
  return rebuilt;
}

std::string NumberPlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 8);
  int number = 0;
  std::size_t i = 0;
  auto copy_until = [&](std::string_view end) {
    const std::size_t at = sql.find(end, i);
    const std::size_t stop = at == std::string_view::npos ? sql.size() : at + end.size();
    out.append(sql.substr(i, stop - i));
    i = stop;
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // A doubled quote inside is two quoted runs back to back: the same text.
      out += c;
      ++i;
      copy_until(std::string_view(&c, 1));
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      copy_until("\n");
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      copy_until("*/");
    } else if (c == '?') {
      out += '$';
      out += std::to_string(++number);
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

PostgresTarget ParsePostgresTarget(std::string_view where) {
  PostgresTarget target;
  std::string conninfo(where);
  std::vector<Setting> settings;
  if (IsPostgresUrl(where)) {
    settings = SplitUrl(where).settings;
  } else {
    settings = SplitKeywords(where);
  }
  std::optional<std::string> schema;
  // Right to left, so that earlier spans keep their places.
  for (auto it = settings.rbegin(); it != settings.rend(); ++it) {
    if (it->key != "schema") continue;
    std::string value(where.substr(it->value.begin, it->value.end - it->value.begin));
    value = IsPostgresUrl(where) ? PercentDecode(value) : value;
    if (!schema) schema = value;  // the last one counts, as libpq's own settings do
    std::size_t begin = it->whole.begin;
    std::size_t end = it->whole.end;
    if (IsPostgresUrl(where)) {
      // Take one '&' with it, or the '?' when it was the only setting.
      if (end < conninfo.size() && conninfo[end] == '&') {
        ++end;
      } else if (begin > 0 && (conninfo[begin - 1] == '&' || conninfo[begin - 1] == '?')) {
        --begin;
      }
    } else {
      while (end < conninfo.size() && IsSpace(conninfo[end])) ++end;
    }
    conninfo.erase(begin, end - begin);
  }
  if (schema) {
    if (!ValidSchemaName(*schema)) {
      throw SqlError(SqlErrorKind::kCannotOpen,
                     MaskPassword(where) + ": the schema name \"" + OneLine(*schema) +
                         "\" is not a plain lower-case name (letters, digits, _)");
    }
    target.schema = *schema;
  }
  while (!conninfo.empty() && IsSpace(conninfo.back())) conninfo.pop_back();
  target.conninfo = std::move(conninfo);
  target.shown = MaskPassword(where);
  return target;
}

// ---------------------------------------------------------------------------

// The connection and its session; also where PostgreSQL keeps the schema's
// version (the one row of schema_version in the program's schema) and how
// a step of the schema takes its turn (an advisory lock of its own).
struct PostgresDatabase::Impl final : SchemaHost {
  std::string conninfo;
  std::string shown;
  std::vector<std::string> secrets;
  std::string schema;
  PGconn* conn = nullptr;
  bool in_transaction = false;
  // Statement text (or "typed:" + value types + text) -> prepared name.
  std::unordered_map<std::string, std::string> prepared;
  int statements = 0;
  std::string last_prepare_error;
  bool streaming = false;  // a statement's rows are being read
  // How long each wait for the server may last; none: as long as it takes.
  std::optional<std::chrono::milliseconds> bound;
  // The deadline of the request at hand (LimitWaits), which every wait
  // ends by as well.
  sys::Deadline until = sys::Deadline::Never();
  // The hosts the connection string names (libpq tries them in turn).
  int hosts = 1;

  ~Impl() { Close(); }

  void Close() {
    if (conn != nullptr) PQfinish(conn);
    conn = nullptr;
    in_transaction = false;
    prepared.clear();
    statements = 0;
  }

  SqlError Error(SqlErrorKind kind, std::string_view what) const {
    return SqlError(kind, shown + ": " + Scrub(OneLine(what), secrets));
  }

  SqlError LostError() const {
    std::string what = conn != nullptr ? PQerrorMessage(conn) : "";
    if (OneLine(what).empty()) what = "the connection to the server was lost";
    return Error(SqlErrorKind::kConnectionLost, what);
  }

  SqlError ResultError(const PGresult* result) const {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (state == nullptr && conn != nullptr && PQstatus(conn) == CONNECTION_BAD) return LostError();
    std::string what = primary != nullptr ? primary : PQresultErrorMessage(result);
    return Error(state != nullptr ? KindOfState(state) : SqlErrorKind::kOther, what);
  }

  // The first connection waits for a slow server up to the URL's
  // connect_timeout (10 s unless it says); connecting again while someone
  // answers gives up after 2 s (libpq's least), so that a server that is
  // away does not freeze the screen for long. Over TCP, keepalives and a
  // user timeout turn a silent network into a lost connection within about
  // 10 s, rather than a statement that hangs for many minutes.
  //
  // libpq's connect_timeout counts whole seconds, for each host in turn; a
  // request with less time left than connecting again may take on every
  // host is refused at once rather than kept past its deadline.
  void Connect(SqlErrorKind failure) {
    Close();
    const bool again = failure == SqlErrorKind::kConnectionLost;
    if (again && until.MsLeft() >= 0 && until.MsLeft() < hosts * kAgainConnectSeconds * 1000) {
      throw Error(failure, "not connected, and too little of the request's time is left to connect again");
    }
    // Settings before "dbname" are defaults the connection string may
    // override; those after it are the program's own.
    const std::array<const char*, 11> keys = {
        "connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
        "tcp_user_timeout", "fallback_application_name", "dbname", "client_encoding",
        again ? "connect_timeout" : nullptr, nullptr};
    // A bound on waits bounds the connecting too (libpq's least is 2 s).
    const std::string connect_timeout =
        bound ? std::to_string(std::max<long long>(2, (bound->count() + 999) / 1000)) : "10";
    const std::string again_timeout = std::to_string(kAgainConnectSeconds);
    const std::array<const char*, 11> values = {
        connect_timeout.c_str(), "1", "5", "2", "3", "10000", "qxsurvey", conninfo.c_str(), "UTF8",
        again ? again_timeout.c_str() : nullptr, nullptr};
    conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (conn == nullptr) throw Error(failure, "out of memory");
    if (PQstatus(conn) != CONNECTION_OK) {
      const SqlError error = Error(failure, PQerrorMessage(conn));
      Close();
      throw error;
    }
    // Notices ("already exists, skipping") would land on the respondent's screen.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    hosts = HostsNamed();
    char* quoted = PQescapeIdentifier(conn, schema.data(), schema.size());
    if (quoted == nullptr) throw Error(failure, PQerrorMessage(conn));
    const std::string search_path = quoted;
    PQfreemem(quoted);
    const std::array<SqlValue, 2> settings = {search_path, std::string(kLockTimeout)};
    try {
      Run("SELECT set_config('search_path', ?, false), set_config('lock_timeout', ?, false)",
          settings, {});
    } catch (const SqlError& error) {
      Close();
      throw SqlError(failure, error.what());
    }
  }

  // The hosts named by the connection string in use, as libpq read it
  // (the environment and a service file included): the longer of its host
  // and hostaddr lists.
  int HostsNamed() const {
    PQconninfoOption* options = PQconninfo(conn);
    if (options == nullptr) return 1;
    int most = 1;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      const std::string_view key = o->keyword;
      if ((key == "host" || key == "hostaddr") && o->val != nullptr) {
        const std::string_view list = o->val;
        most = std::max(most, 1 + static_cast<int>(std::count(list.begin(), list.end(), ',')));
      }
    }
    PQconninfoFree(options);
    return most;
  }

  // The next result of what was sent, waiting for the server at most the
  // bound at a time, and no later than the request's deadline. A server
  // that stays silent past either (stopped, or cut off without a word) is
  // given up: the connection is dropped, to be made again before the next
  // transaction, and the statement is reported lost, since it may or may
  // not have run.
  PGresult* NextResult() {
    while (PQisBusy(conn) != 0) {
      sys::Watch watch{PQsocket(conn), POLLIN, 0};
      const sys::Deadline own = bound ? sys::Deadline::After(*bound) : sys::Deadline::Never();
      const bool request_first = until.Before(own);
      if (sys::Wait(watch, request_first ? until : own, -1).timed_out) {
        // (Only a bound passes when the request's deadline was not first.)
        const SqlError error = Error(SqlErrorKind::kConnectionLost,
                                     request_first ? "no answer from the server in the time the request had left"
                                                   : "no answer from the server within " + BoundText(*bound));
        Close();
        throw error;
      }
      if (PQconsumeInput(conn) == 0) break;  // lost: the result says so
    }
    return PQgetResult(conn);
  }

  // The last result of what was sent, once the server has said all.
  Result LastResult() {
    Result last;
    while (PGresult* raw = NextResult()) last.reset(raw);
    return last;
  }

  SqlError SendFailed() {
    if (PQstatus(conn) == CONNECTION_BAD) {
      in_transaction = false;
      return LostError();
    }
    return Error(SqlErrorKind::kOther, PQerrorMessage(conn));
  }

  // A lost connection is made again between transactions; inside one, the
  // transaction is gone with it.
  void EnsureConnection() {
    if (conn != nullptr && PQstatus(conn) == CONNECTION_OK) return;
    if (in_transaction) {
      in_transaction = false;
      throw LostError();
    }
    Connect(SqlErrorKind::kConnectionLost);
  }

  // Prepares text under name with the given parameter types (0: the
  // server infers it). The SQLSTATE of a refusal, empty when prepared.
  std::string TryPrepare(const std::string& name, const std::string& text, const std::vector<Oid>& types) {
    if (PQsendPrepare(conn, name.c_str(), text.c_str(), static_cast<int>(types.size()),
                      types.empty() ? nullptr : types.data()) == 0) {
      throw SendFailed();
    }
    const Result result = LastResult();
    if (result != nullptr && PQresultStatus(result.get()) == PGRES_COMMAND_OK) return "";
    if (PQstatus(conn) == CONNECTION_BAD) {
      in_transaction = false;
      throw LostError();
    }
    if (result == nullptr) throw Error(SqlErrorKind::kOther, PQerrorMessage(conn));
    const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
    last_prepare_error = ResultError(result.get()).what();
    return state != nullptr && *state != '\0' ? state : "XX000";
  }

  // Each statement is prepared once per connection. Its values are first
  // left for the server to type from where they stand, as SQLite takes a
  // value for what its place needs (a number compared with a text column,
  // say); where that leaves a type open ("? IS NULL"), the statement is
  // prepared again with the values' own types (bigint, text). Inside a
  // transaction a savepoint keeps the first refusal from ending it.
  const std::string& Prepare(std::string_view sql, std::span<const SqlValue> values) {
    std::string key(sql);
    if (auto found = prepared.find(key); found != prepared.end()) return found->second;
    std::string typed_key = "typed:";
    std::vector<Oid> types;
    types.reserve(values.size());
    for (const SqlValue& value : values) {
      if (std::holds_alternative<std::int64_t>(value)) {
        types.push_back(kInt8Oid);
        typed_key += 'i';
      } else if (std::holds_alternative<std::string>(value)) {
        types.push_back(kTextOid);
        typed_key += 't';
      } else {
        types.push_back(kTextOid);  // NULL: whatever the place needs has failed already
        typed_key += 'n';
      }
    }
    typed_key += '\n';
    typed_key += key;
    if (auto found = prepared.find(typed_key); found != prepared.end()) return found->second;

    const std::string text = NumberPlaceholders(sql);
    std::string name = "qx" + std::to_string(++statements);
    const bool guarded = in_transaction;
    if (guarded) Control("SAVEPOINT qx_prepare");
    const std::string state = TryPrepare(name, text, {});
    if (state.empty()) {
      if (guarded) Control("RELEASE SAVEPOINT qx_prepare");
      return prepared.emplace(std::move(key), std::move(name)).first->second;
    }
    if (guarded) Control("ROLLBACK TO SAVEPOINT qx_prepare");
    // 42P18: a type left open; 42725, 42883: no operator or function for
    // values of unknown type.
    if (state != "42P18" && state != "42725" && state != "42883") {
      if (guarded) Control("RELEASE SAVEPOINT qx_prepare");
      throw SqlError(KindOfState(state), last_prepare_error);
    }
    if (guarded) Control("RELEASE SAVEPOINT qx_prepare");
    name = "qx" + std::to_string(++statements);
    if (!TryPrepare(name, text, types).empty()) throw SqlError(SqlErrorKind::kOther, last_prepare_error);
    return prepared.emplace(std::move(typed_key), std::move(name)).first->second;
  }

  void Run(std::string_view sql, std::span<const SqlValue> values, const RowCallback& on_row) {
    // The rows of a statement stream over the one connection: nothing else
    // can go over it until they are all read.
    if (streaming) {
      throw Error(SqlErrorKind::kOther, "a statement was run from within the rows of another");
    }
    EnsureConnection();
    const std::string& name = Prepare(sql, values);
    std::vector<std::string> numbers;
    numbers.reserve(values.size());
    std::vector<const char*> texts;
    texts.reserve(values.size());
    for (const SqlValue& value : values) {
      if (const auto* number = std::get_if<std::int64_t>(&value)) {
        numbers.push_back(std::to_string(*number));
        texts.push_back(numbers.back().c_str());
      } else if (const auto* text = std::get_if<std::string>(&value)) {
        // A text value travels as a C string: a NUL would cut it short.
        if (text->find('\0') != std::string::npos) {
          throw Error(SqlErrorKind::kOther, "a value holds a NUL byte");
        }
        texts.push_back(text->c_str());
      } else {
        texts.push_back(nullptr);
      }
    }
    if (PQsendQueryPrepared(conn, name.c_str(), static_cast<int>(texts.size()), texts.data(), nullptr,
                            nullptr, 0) == 0) {
      throw SendFailed();
    }
    // One row at a time, so that a large result streams in bounded memory.
    if (on_row) PQsetSingleRowMode(conn);
    streaming = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{streaming};
    std::exception_ptr callback_error;
    std::optional<SqlError> error;
    while (PGresult* raw = NextResult()) {
      const Result result(raw);
      switch (PQresultStatus(raw)) {
        case PGRES_SINGLE_TUPLE:
        case PGRES_TUPLES_OK:
          if (!on_row || callback_error) break;
          for (int row = 0; row < PQntuples(raw); ++row) {
            try {
              on_row(PgRow(raw, row));
            } catch (...) {
              callback_error = std::current_exception();
              Cancel();
              break;
            }
          }
          break;
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
          break;
        default:
          if (!error) error = ResultError(raw);
          break;
      }
    }
    if (callback_error) std::rethrow_exception(callback_error);
    if (PQstatus(conn) == CONNECTION_BAD) {
      in_transaction = false;
      throw LostError();
    }
    if (error) throw *error;
  }

  // Asks the server to stop sending the rest of a result nobody reads.
  void Cancel() {
    PGcancel* cancel = PQgetCancel(conn);
    if (cancel == nullptr) return;
    std::array<char, 256> message{};
    PQcancel(cancel, message.data(), static_cast<int>(message.size()));
    PQfreeCancel(cancel);
  }

  // BEGIN, COMMIT and ROLLBACK, which take no values.
  void Control(const char* sql, std::string_view expect = {}) {
    if (PQsendQuery(conn, sql) == 0) throw SendFailed();
    const Result result = LastResult();
    if (PQstatus(conn) == CONNECTION_BAD) {
      in_transaction = false;
      throw LostError();
    }
    if (result == nullptr) throw Error(SqlErrorKind::kOther, PQerrorMessage(conn));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) throw ResultError(result.get());
    if (!expect.empty() && PQcmdStatus(result.get()) != expect) {
      // COMMIT of a transaction that failed answers ROLLBACK, not an error.
      throw Error(SqlErrorKind::kOther, "the transaction failed and was rolled back");
    }
  }

  void Begin(const char* sql, const std::string& lock) {
    EnsureConnection();
    Control(sql);
    in_transaction = true;
    if (lock.empty()) return;
    try {
      const std::array<SqlValue, 1> key = {lock};
      Run("SELECT pg_advisory_xact_lock(hashtextextended(?, 0))", key, {});
    } catch (...) {
      RollbackQuietly();
      throw;
    }
  }

  void RollbackQuietly() {
    try {
      if (in_transaction && conn != nullptr && PQstatus(conn) == CONNECTION_OK) Control("ROLLBACK");
    } catch (const SqlError&) {  // NOLINT(bugprone-empty-catch): the connection is going anyway
    }
    in_transaction = false;
  }

  Dialect dialect() const override { return Dialect::kPostgres; }

  std::int64_t ReadVersion() override {
    const std::array<SqlValue, 1> table = {schema + ".schema_version"};
    bool exists = false;
    Run("SELECT to_regclass(?) IS NOT NULL", table, [&](const SqlRow& row) { exists = row.Int(0) != 0; });
    if (!exists) return 0;
    return OneVersion();
  }

  // Programs starting together take turns through one lock for the steps.
  void BeginStep() override { Begin("BEGIN", "qxsurvey schema " + schema); }

  // Made with the rights of the connecting role, when missing.
  std::int64_t ReadVersionInStep() override {
    bool exists = false;
    const std::array<SqlValue, 1> name = {schema};
    Run("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = ?", name, [&](const SqlRow&) { exists = true; });
    if (!exists) {
      char* quoted = PQescapeIdentifier(conn, schema.data(), schema.size());
      if (quoted == nullptr) throw Error(SqlErrorKind::kOther, PQerrorMessage(conn));
      const std::string create = std::string("CREATE SCHEMA ") + quoted;
      PQfreemem(quoted);
      Run(create, {}, {});
    }
    Run(R"(CREATE TABLE IF NOT EXISTS schema_version (
             only_row BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (only_row),
             version INTEGER NOT NULL))",
        {}, {});
    return OneVersion();
  }

  void RunStatement(std::string_view sql) override { Run(sql, {}, {}); }

  void WriteVersion(int version) override {
    const std::array<SqlValue, 1> next = {std::int64_t{version}};
    Run("INSERT INTO schema_version (only_row, version) VALUES (TRUE, ?) "
        "ON CONFLICT (only_row) DO UPDATE SET version = excluded.version",
        next, {});
  }

  [[noreturn]] void RefuseNewer(std::int64_t version) override {
    throw SqlError(SqlErrorKind::kNewerSchema,
                   shown + ": the schema \"" + schema + "\" is at version " + std::to_string(version) +
                       ", made by a newer program (this one knows up to version " +
                       std::to_string(CurrentSchemaVersion()) + ")");
  }

  [[noreturn]] void RefuseNothingToRead() override {
    throw SqlError(SqlErrorKind::kNotADatabase,
                   shown + ": no answers here (the schema \"" + schema + "\" does not exist)");
  }

  // The version table is the program's own: only a version below zero is
  // none of its making.
  void RefuseForeign(std::int64_t version) override {
    if (version < 0) {
      throw SqlError(SqlErrorKind::kNotADatabase, shown + ": the schema \"" + schema + "\" is at version " +
                                                      std::to_string(version) + ", which no program made");
    }
  }

  SqlError StepFailed(const SqlError& error) override {
    if (error.kind() == SqlErrorKind::kNewerSchema) return error;
    return SqlError(SqlErrorKind::kCannotOpen,
                    std::string(error.what()) + " (while creating or updating the schema \"" + schema + "\")");
  }

  // The one row's version; 0 while it has none.
  std::int64_t OneVersion() {
    std::int64_t version = 0;
    Run("SELECT version FROM schema_version", {}, [&](const SqlRow& row) { version = row.Int(0); });
    return version;
  }
};

PostgresDatabase::PostgresDatabase(const PostgresTarget& target, OpenMode mode,
                                   std::optional<std::chrono::milliseconds> wait_bound)
    : impl_(std::make_unique<Impl>()) {
  schema_ = target.schema;
  impl_->bound = wait_bound;
  impl_->conninfo = target.conninfo;
  impl_->shown = target.shown.empty() ? MaskPassword(target.conninfo) : target.shown;
  impl_->secrets = PasswordTexts(target.conninfo);
  impl_->schema = target.schema;
  if (!ValidSchemaName(target.schema)) {
    throw SqlError(SqlErrorKind::kCannotOpen, impl_->shown + ": the schema name \"" + OneLine(target.schema) +
                                                  "\" is not a plain lower-case name");
  }
  {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(target.conninfo.c_str(), &error);
    if (options == nullptr) {
      std::string what = error != nullptr ? error : "not a connection string libpq reads";
      PQfreemem(error);
      throw impl_->Error(SqlErrorKind::kCannotOpen, what);
    }
    PQconninfoFree(options);
  }
  impl_->Connect(SqlErrorKind::kCannotOpen);
  MigrateSchema(*this, *impl_, mode);
}

PostgresDatabase::~PostgresDatabase() = default;

void PostgresDatabase::Run(std::string_view sql, std::span<const SqlValue> values,
                           const RowCallback& on_row) {
  impl_->Run(sql, values, on_row);
}

// A writer whose work spans responses (a new version, invitations, an
// import) takes one advisory lock per schema, alone, so that such writers
// take turns as on SQLite. A respondent's writes take no such lock: the
// database keeps their rules itself (unique keys, a lock on the response's
// row), so that any number of them, from any number of programs, commit
// side by side and share the server's disk flushes. Every wait is bounded
// by lock_timeout.
void PostgresDatabase::BeginWrite() {
  impl_->Begin("BEGIN ISOLATION LEVEL READ COMMITTED", "qxsurvey write " + impl_->schema);
}

void PostgresDatabase::BeginOwnRowsWrite() { impl_->Begin("BEGIN ISOLATION LEVEL READ COMMITTED", {}); }

std::string_view PostgresDatabase::RowLock() const { return " FOR NO KEY UPDATE"; }

void PostgresDatabase::BeginRead() {
  impl_->Begin("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {});
}

void PostgresDatabase::Commit() {
  try {
    impl_->Control("COMMIT", "COMMIT");
  } catch (...) {
    impl_->in_transaction = false;
    throw;
  }
  impl_->in_transaction = false;
}

void PostgresDatabase::Rollback() { impl_->RollbackQuietly(); }

std::string PostgresDatabase::Describe() const { return impl_->shown; }

void PostgresDatabase::LimitWaits(const sys::Deadline& until) { impl_->until = until; }

void PostgresDatabase::Reconnect() { impl_->Connect(SqlErrorKind::kConnectionLost); }

std::unique_ptr<PostgresDatabase> OpenPostgres(std::string_view where, OpenMode mode,
                                               std::optional<std::chrono::milliseconds> wait_bound) {
  return std::make_unique<PostgresDatabase>(ParsePostgresTarget(where), mode, wait_bound);
}

}  // namespace qx::answers
