#pragma once
// Shared pieces of the history tests: a temporary data folder, plain
// databases made with the same engine (no key), and file helpers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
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

// A clock that moves one millisecond on every reading, so that each command
// gets its own time and the list order is certain.
struct SteppingClock {
  std::shared_ptr<std::atomic<int64_t>> millis =
      std::make_shared<std::atomic<int64_t>>(1'700'000'000'000);
  HistoryDb::Clock clock() const {
    return [m = millis] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(m->fetch_add(1)));
    };
  }
};

// A fresh encrypted history in a folder of its own under a SteppingClock,
// with writes that fail the test when they fail.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  int64_t create(const std::string& title);
  int64_t add(int64_t conversation, const std::string& content, const std::string& role = "user");

  TempFolder folder_;
  FakeCredentialStore store_;
  SteppingClock clock_;
  std::shared_ptr<HistoryDb> db_;
};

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

// An encrypted history opened the way an earlier version opened it: the key
// and the schema batch, no search index built.
std::shared_ptr<HistoryDb> open_without_index(const std::filesystem::path& file,
                                              std::string_view hex_key);

// Conversation c (1 to `conversations`), titled "chat c", with the messages
// "kept c-1" and "kept c-2", whose ids begin a search index build step apart:
// building the index takes one step per conversation.
void fill_history_a_build_step_apart(HistoryDb& db, int conversations);

// Gives the history the search index as the version before this one left
// it once built: every message indexed by its bare text (no sentinels, no
// format marker), with that version's triggers, which go on writing the
// bare text.
void build_earlier_index(HistoryDb& db);

// An index query for the last trigram of the text this version's index
// holds for `content`: its last two characters (its one, in a text of one)
// and the sentinels. Empty for an empty text.
std::string last_trigram_query(std::string_view content);

// What the plain design answers: the single scan of every conversation and
// message (kSearchStatement), run as it is.
base::Result<OrderedJson> scan_search(HistoryDb& db, const std::string& query);

// The message ids the search index names for an index query (as
// index_query makes one), lowest first.
std::vector<int64_t> index_candidates(HistoryDb& db, const std::string& query);

// True when the history has its search index and nothing is left to build.
bool search_index_complete(HistoryDb& db);

// Fails the test unless the index is complete and names every message for
// the trigrams of its own text and for its last trigram.
void expect_index_in_step(HistoryDb& db);

}  // namespace db::testing
