// The program holds two engines: the encrypted one of the history, linked in,
// and the system's plain one that the web view loads. Each caller must reach
// its own.
#include <gtest/gtest.h>

#include <string>

#include "db/open_database.h"
#include "db/sqlite.h"

extern "C" const char* probe_engine_version();
extern "C" bool probe_engine_has_cipher();

TEST(EngineIsolation, HistoryAndWebViewEachReachTheirOwnEngine) {
  EXPECT_TRUE(db::check_cipher_engine()) << "the history must be served by SQLCipher";
  EXPECT_FALSE(probe_engine_has_cipher())
      << "a library using the system engine was routed into the encrypted one";
  EXPECT_NE(std::string(probe_engine_version()), std::string(sqlite3_libversion()));
}
