#include "db/sqlite.h"

#include <fmt/format.h>

#include "db/cipher_provider.h"
#include "db/like.h"
#include "db/search_index.h"

namespace db {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// Decrypted pages stay in memory (up to 64 MiB, filled only as pages are
// read): without it every search decrypts and authenticates the whole
// history again, more than twice the time of the plain engine.
constexpr std::string_view kCacheSize = "PRAGMA cache_size = -65536;";

// A URI that names `path` with every byte outside the unreserved set and
// "/" escaped, so no "?", "#" or "%" in a folder name changes its meaning.
std::string file_uri(const std::filesystem::path& path, std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path.string()) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  uri.push_back('?');
  uri.append(query);
  return uri;
}

std::string message_of(sqlite3* handle) {
  const char* text = handle ? sqlite3_errmsg(handle) : nullptr;
  return text ? std::string(text) : std::string("out of memory");
}

}  // namespace

std::string Connection::error_text() const {
  return message_of(handle_.get());
}

base::Result<Connection> open_connection(const std::filesystem::path& path, OpenMode mode) {
  // Before the first connection, so that every keyed one uses it. Should it
  // fail, SQLCipher's own provider writes the very same format.
  (void)install_cipher_provider();
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_NOMUTEX;
  std::string name = path.string();
  switch (mode) {
    case OpenMode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case OpenMode::FileAlone:
      // "immutable": the engine takes no lock and never looks for the log.
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      name = file_uri(path, "immutable=1");
      break;
  }
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    // With no handle at all the engine could not even allocate one.
    return base::fail(raw ? connection.error_text() : std::string(sqlite3_errstr(rc)));
  }
  if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) {
    return base::fail(connection.error_text());
  }
  if (auto like = install_like(connection); !like) return base::fail(like.error());
  if (auto text = install_search_text(connection); !text) return base::fail(text.error());
  return connection;
}

base::Status run_batch(Connection& connection, std::string_view sql) {
  // sqlite3_exec needs a terminated string; the batch texts are short.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(connection.get(), text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string error = message ? std::string(message) : connection.error_text();
  sqlite3_free(message);
  return base::fail(std::move(error));
}

base::Status checkpoint_truncate(Connection& connection) {
  int log_frames = 0;
  int copied_frames = 0;
  const int rc = sqlite3_wal_checkpoint_v2(connection.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                           &log_frames, &copied_frames);
  if (rc != SQLITE_OK) return base::fail(connection.error_text());
  return {};
}

base::Status set_page_cache(Connection& connection) {
  return run_batch(connection, kCacheSize);
}

std::string key_batch(std::string_view hex_key) {
  return fmt::format("PRAGMA key = \"x'{}'\";", hex_key);
}

base::Result<Statement> Statement::prepare(Connection& connection, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc =
      sqlite3_prepare_v2(connection.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(connection.get(), raw);
  if (rc != SQLITE_OK) return base::fail(message_of(connection.get()));
  if (!raw) return base::fail("not an SQL statement");
  return statement;
}

std::string Statement::error_text() const {
  return message_of(db_);
}

base::Status Statement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(handle_.get(), index, value) != SQLITE_OK) {
    return base::fail(error_text());
  }
  return {};
}

base::Status Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT: the engine keeps its own copy, the caller's text may go.
  if (sqlite3_bind_text64(handle_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    return base::fail(error_text());
  }
  return {};
}

base::Status Statement::bind_pointer(int index, void* pointer, const char* type) {
  if (sqlite3_bind_pointer(handle_.get(), index, pointer, type, nullptr) != SQLITE_OK) {
    return base::fail(error_text());
  }
  return {};
}

base::Result<bool> Statement::step() {
  const int rc = sqlite3_step(handle_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::fail(error_text());
}

base::Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return base::fail(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  // The last step's error, which sqlite3_reset repeats, was already handed on.
  (void)sqlite3_reset(handle_.get());
}

base::Result<int64_t> Statement::column_int64(int index) {
  if (index >= sqlite3_column_count(handle_.get())) return base::fail("column index out of range");
  if (sqlite3_column_type(handle_.get(), index) != SQLITE_INTEGER) {
    return base::fail(fmt::format("column {} is not an integer", index));
  }
  return static_cast<int64_t>(sqlite3_column_int64(handle_.get(), index));
}

base::Result<std::string> Statement::column_text(int index) {
  if (index >= sqlite3_column_count(handle_.get())) return base::fail("column index out of range");
  if (sqlite3_column_type(handle_.get(), index) == SQLITE_NULL) {
    return base::fail(fmt::format("column {} is NULL", index));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_.get(), index));
  if (!text) return base::fail(error_text());
  const int size = sqlite3_column_bytes(handle_.get(), index);
  return std::string(text, static_cast<size_t>(size));
}

std::string cipher_version(Connection& connection) {
  auto statement = Statement::prepare(connection, "PRAGMA cipher_version");
  if (!statement) return {};
  auto row = statement->step();
  if (!row || !*row) return {};
  auto version = statement->column_text(0);
  return version ? *version : std::string();
}

}  // namespace db
