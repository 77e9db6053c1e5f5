// Test helper: SQLCipher with nothing but its own OpenSSL provider (it links
// the engine alone, not the history code that installs ours), to write and
// read files against which the program's provider is checked.
//
//   lumvo_db_stock_cipher_helper write <file> <hex key> <rows>
//       creates table t (as the test fills it) in a WAL file and closes it
//   lumvo_db_stock_cipher_helper read <file> <hex key>
//       prints the provider's name, then every row of t as "<n>:<body>"
//
// Exit status 0 on success; 1 with the engine's message on standard error.
#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace {

int fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : "no handle");
  sqlite3_close_v2(db);
  return 1;
}

// The same rows as the test's own `row_body`.
std::string row_body(int n) {
  return std::string(static_cast<size_t>(n % 7 == 0 ? 9000 : 300 + n),
                     static_cast<char>('a' + n % 26));
}

int run(const std::string& mode, const char* file, const std::string& key, int rows) {
  sqlite3* db = nullptr;
  const int flags =
      mode == "write" ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE;
  if (sqlite3_open_v2(file, &db, flags, nullptr) != SQLITE_OK) return fail(db, "open");
  sqlite3_busy_timeout(db, 5000);
  const std::string keying = "PRAGMA key = \"x'" + key + "'\";";
  if (sqlite3_exec(db, keying.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(db, "key");
  }
  if (mode == "write") {
    if (sqlite3_exec(db,
                     "PRAGMA journal_mode = WAL; CREATE TABLE t (n INTEGER PRIMARY KEY, body TEXT);"
                     "BEGIN;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      return fail(db, "create");
    }
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO t (n, body) VALUES (?1, ?2)", -1, &insert, nullptr) !=
        SQLITE_OK) {
      return fail(db, "prepare");
    }
    for (int n = 1; n <= rows; ++n) {
      const std::string body = row_body(n);
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_text(insert, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) {
        sqlite3_finalize(insert);
        return fail(db, "insert");
      }
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return fail(db, "commit");
    }
    return sqlite3_close_v2(db) == SQLITE_OK ? 0 : 1;
  }

  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA cipher_provider", -1, &select, nullptr) != SQLITE_OK) {
    return fail(db, "provider");
  }
  if (sqlite3_step(select) == SQLITE_ROW) {
    std::printf("%s\n", reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
  }
  sqlite3_finalize(select);
  if (sqlite3_prepare_v2(db, "SELECT n, body FROM t ORDER BY n", -1, &select, nullptr) !=
      SQLITE_OK) {
    return fail(db, "select");
  }
  int rc = 0;
  while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
    std::printf("%d:%s\n", sqlite3_column_int(select, 0),
                reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
  }
  sqlite3_finalize(select);
  if (rc != SQLITE_DONE) return fail(db, "read");
  return sqlite3_close_v2(db) == SQLITE_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 5) return run(mode, argv[2], argv[3], std::stoi(argv[4]));
  if (mode == "read" && argc == 4) return run(mode, argv[2], argv[3], 0);
  std::fprintf(stderr, "usage: see the comment at the top of stock_cipher_helper.cpp\n");
  return 2;
}
