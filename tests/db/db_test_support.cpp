#include "db_test_support.h"

#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <fstream>
#include <iterator>

namespace db::testing {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool contains_bytes(const std::filesystem::path& path, std::string_view needle) {
  return read_bytes(path).find(needle) != std::string::npos;
}

std::shared_ptr<HistoryDb> open_plain_history(const std::filesystem::path& file) {
  auto connection = open_connection(file);
  EXPECT_TRUE(connection) << connection.error();
  if (!connection) return nullptr;
  auto schema = init_schema(*connection);
  EXPECT_TRUE(schema) << schema.error();
  return std::make_shared<HistoryDb>(std::move(*connection));
}

std::string dump_history(HistoryDb& db) {
  auto list = list_conversations(db);
  if (!list) return "error: " + list.error();
  // By id: equal update times have no fixed order in the list.
  std::vector<OrderedJson> rows(list->begin(), list->end());
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a["id"] < b["id"]; });
  std::string out;
  for (const auto& conversation : rows) {
    auto messages = get_messages(db, conversation["id"].get<int64_t>());
    out += conversation.dump() + " " + (messages ? messages->dump() : messages.error()) + "\n";
  }
  return out;
}

OpenRun open_with_log(const std::filesystem::path& folder, platform::CredentialStore& store,
                      OpenOptions options) {
  OpenRun run;
  options.log = [&run](std::string_view line) { run.log.emplace_back(line); };
  run.db = open_database_in(folder, store, std::move(options));
  return run;
}

void fill_history(HistoryDb& db, int conversations, std::string_view marker) {
  for (int i = 0; i < conversations; ++i) {
    auto id = create_conversation(db, fmt::format("chat {}", i));
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(add_message(db, *id, "user", fmt::format("question {} {}", i, marker)));
    ASSERT_TRUE(add_message(db, *id, "assistant", fmt::format("answer {} {}", i, marker)));
  }
}

}  // namespace db::testing
