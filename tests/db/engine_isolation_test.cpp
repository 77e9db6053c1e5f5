// The program holds two engines: the encrypted one of the history, linked in,
// and the system's plain one that the web view brings into the process. Each
// caller must reach its own. The plain engine is loaded here at run time, the
// way the web view's dependency is, so no build of ours links it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "db/open_database.h"
#include "db/sqlite.h"

namespace {

struct PlainEngine {
  using Version = const char* (*)();
  using Open = int (*)(const char*, sqlite3**);
  using Exec = int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**);
  using Close = int (*)(sqlite3*);
  Version version = nullptr;
  Open open = nullptr;
  Exec exec = nullptr;
  Close close = nullptr;
};

struct DlClose {
  void operator()(void* handle) const { dlclose(handle); }
};

// Looked up in the process's global scope, as a library linked against the
// system engine has its calls bound: were the history's engine exported, these
// would reach it instead.
template <typename F>
F global_symbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

TEST(EngineIsolation, HistoryAndWebViewEachReachTheirOwnEngine) {
  std::unique_ptr<void, DlClose> system(dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_GLOBAL));
  if (!system) GTEST_SKIP() << "no system SQLite on this machine: " << dlerror();
  PlainEngine plain{global_symbol<PlainEngine::Version>("sqlite3_libversion"),
                    global_symbol<PlainEngine::Open>("sqlite3_open"),
                    global_symbol<PlainEngine::Exec>("sqlite3_exec"),
                    global_symbol<PlainEngine::Close>("sqlite3_close")};
  ASSERT_TRUE(plain.version && plain.open && plain.exec && plain.close);

  EXPECT_TRUE(db::check_cipher_engine()) << "the history must be served by SQLCipher";

  sqlite3* connection = nullptr;
  ASSERT_EQ(plain.open(":memory:", &connection), 0);
  bool answered = false;
  plain.exec(
      connection, "PRAGMA cipher_version",
      [](void* flag, int, char** values, char**) {
        *static_cast<bool*>(flag) = values && values[0] && std::strlen(values[0]) > 0;
        return 0;
      },
      &answered, nullptr);
  plain.close(connection);
  EXPECT_FALSE(answered) << "a caller of the system engine was routed into the encrypted one";
  EXPECT_NE(std::string(plain.version()), std::string(sqlite3_libversion()));
}
