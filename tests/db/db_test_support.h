#pragma once
// Shared pieces of the history tests: a temporary data folder, plain
// databases made with the same engine (no key), and file helpers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/history_db.h"
#include "db/open_database.h"
#include "db/schema.h"
#include "platform/credential_store_fake.h"
#include "support/temp_folder.h"

namespace db::testing {

inline constexpr std::string_view kKeyTarget = "lumvo_db_key.com.brovaneth.tovenpanel";

using platform::FakeCredentialStore;

// The history key the store holds ("" when it holds none).
inline std::string stored_key(const FakeCredentialStore& store) {
  return store.peek(std::string(kKeyTarget)).value_or("");
}

using test_support::TempFolder;

std::string read_bytes(const std::filesystem::path& path);
bool contains_bytes(const std::filesystem::path& path, std::string_view needle);

// A plain (unencrypted) history with the schema, as an unencrypted run leaves it.
std::shared_ptr<HistoryDb> open_plain_history(const std::filesystem::path& file);

// Every conversation with its messages, as comparable text.
std::string dump_history(HistoryDb& db);

// A store-less open that collects the log lines.
struct OpenRun {
  base::Result<std::shared_ptr<HistoryDb>> db;
  std::vector<std::string> log;
};
OpenRun open_with_log(const std::filesystem::path& folder, platform::CredentialStore& store,
                      OpenOptions options = {});

// Fills a history with `conversations` conversations of two messages each.
void fill_history(HistoryDb& db, int conversations, std::string_view marker = "body");

}  // namespace db::testing
