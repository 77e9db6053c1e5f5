#pragma once
// Thin RAII layer over the SQLCipher C API: one owner per connection and per
// prepared statement, and the engine's own message as the error text.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/types.h"

#ifndef SQLITE_HAS_CODEC
#error "the history must be built against the SQLCipher amalgamation, not the plain engine"
#endif

namespace db {

struct ConnectionCloser {
  void operator()(sqlite3* handle) const noexcept { sqlite3_close_v2(handle); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* handle) const noexcept { sqlite3_finalize(handle); }
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : handle_(handle) {}

  sqlite3* get() const { return handle_.get(); }
  explicit operator bool() const { return handle_ != nullptr; }
  // The engine's message for the last failure on this connection.
  std::string error_text() const;

 private:
  std::unique_ptr<sqlite3, ConnectionCloser> handle_;
};

enum class OpenMode {
  ReadWrite,  // creates the file when missing
  ReadOnly,   // never creates or writes the file (not even the checkpoint a
              // closing writer makes); takes up its log, rebuilding the index
  FileAlone,  // reads the database file alone, as it lies on disk: its log and
              // the log's index are neither read nor touched
};

// Opens `path` in the engine's multi-thread mode (callers hold their own
// lock), with the 5 s busy timeout, the LIKE (db/like.h) every connection
// of the history uses and the function its search index's triggers call
// (db/search_index.h).
base::Result<Connection> open_connection(const std::filesystem::path& path,
                                         OpenMode mode = OpenMode::ReadWrite);

// Runs each statement of `sql` once, in order, ignoring returned rows; the
// first failure ends the batch with the engine's message.
base::Status run_batch(Connection& connection, std::string_view sql);

// Copies every frame of the log into the database file and empties the log
// (a truncating checkpoint). Fails when it could not finish.
base::Status checkpoint_truncate(Connection& connection);

// Keeps up to 64 MiB of decrypted pages in memory. Reads the schema, so on
// an encrypted file it must come after the key.
base::Status set_page_cache(Connection& connection);

// The batch that hands the raw 256-bit key (64 hex digits) to the engine.
std::string key_batch(std::string_view hex_key);

// A statement prepared afresh and finalized when it goes out of scope.
class Statement {
 public:
  static base::Result<Statement> prepare(Connection& connection, std::string_view sql);

  base::Status bind(int index, int64_t value);
  base::Status bind(int index, std::string_view value);
  // A pointer only an extension that asks for `type` (a string that outlives
  // the statement) can read back, as the full-text engine hands out its API.
  base::Status bind_pointer(int index, void* pointer, const char* type);
  // Steps once: true when a row is ready, false when the statement is done.
  base::Result<bool> step();
  // Runs to completion, ignoring rows.
  base::Status run();
  // Ready to step again from the first row, the bindings kept.
  void reset();

  base::Result<int64_t> column_int64(int index);
  base::Result<std::string> column_text(int index);

 private:
  Statement(sqlite3* db, sqlite3_stmt* handle) : db_(db), handle_(handle) {}
  std::string error_text() const;

  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> handle_;
};

// The SQLCipher version the engine reports; empty when the linked engine
// has no codec (plain SQLite took its place).
std::string cipher_version(Connection& connection);

}  // namespace db
