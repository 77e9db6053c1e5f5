// A shared library that, like the web view, uses the system's plain SQLite.
#include <cstring>
#include <string>

extern "C" {
struct sqlite3;
const char* sqlite3_libversion(void);
int sqlite3_open(const char* filename, sqlite3** db);
int sqlite3_exec(sqlite3*, const char* sql, int (*callback)(void*, int, char**, char**), void*,
                 char** errmsg);
int sqlite3_close(sqlite3*);
}

extern "C" __attribute__((visibility("default"))) const char* probe_engine_version() {
  return sqlite3_libversion();
}

// Whether the engine this library reaches answers PRAGMA cipher_version.
extern "C" __attribute__((visibility("default"))) bool probe_engine_has_cipher() {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != 0) return false;
  bool answered = false;
  sqlite3_exec(
      db, "PRAGMA cipher_version",
      [](void* flag, int, char** values, char**) {
        *static_cast<bool*>(flag) = values && values[0] && std::strlen(values[0]) > 0;
        return 0;
      },
      &answered, nullptr);
  sqlite3_close(db);
  return answered;
}
