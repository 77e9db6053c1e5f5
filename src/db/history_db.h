#pragma once
// The conversation history: the open connection behind one lock and the six
// commands the page stores and reads its chats through.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "desktop/types.h"

namespace db {

// Replies keep their keys in the order the page expects ("id", "title",
// "updated_at"; "role", "content"), so they are ordered objects.
using OrderedJson = nlohmann::ordered_json;

class HistoryDb {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit HistoryDb(Connection connection, Clock clock = &std::chrono::system_clock::now)
      : connection_(std::move(connection)), clock_(std::move(clock)) {}
  HistoryDb(const HistoryDb&) = delete;
  HistoryDb& operator=(const HistoryDb&) = delete;

  // The connection, for the commands, while the lock is held.
  class Access {
   public:
    explicit Access(HistoryDb& db) : lock_(db.mutex_), connection_(db.connection_) {}
    Connection& connection() { return connection_; }

   private:
    std::lock_guard<std::mutex> lock_;
    Connection& connection_;
  };

  // The time stamps of the commands, as Unix milliseconds.
  int64_t now_millis() const;

  // How many commands have written since the connection opened; the idle
  // checkpoint compares it across its wait.
  uint64_t write_count() const { return writes_.load(); }
  void count_write() { writes_.fetch_add(1); }

 private:
  std::atomic<uint64_t> writes_{0};
  std::mutex mutex_;
  Connection connection_;
  Clock clock_;
};

// Unix time in milliseconds; 0 when `now` lies before 1970.
int64_t now_millis(std::chrono::system_clock::time_point now);
inline int64_t now_millis() {
  return now_millis(std::chrono::system_clock::now());
}

base::Result<int64_t> create_conversation(HistoryDb& db, const std::string& title);
base::Result<int64_t> add_message(HistoryDb& db, int64_t conversation_id, const std::string& role,
                                  const std::string& content);
// Array of {"id", "title", "updated_at"}, newest updated_at first.
base::Result<OrderedJson> list_conversations(HistoryDb& db);
// Array of {"role", "content"}, oldest first.
base::Result<OrderedJson> get_messages(HistoryDb& db, int64_t conversation_id);
// Conversations whose title or any message matches LIKE '%query%'.
base::Result<OrderedJson> search_conversations(HistoryDb& db, const std::string& query);
base::Status delete_conversation(HistoryDb& db, int64_t conversation_id);

// Brings the search index up to date with the recent writes, then copies
// what the log holds into the database file and empties the log
// (under the lock), so that the file alone holds the history; the log
// otherwise grows until the engine checkpoints it, and lost with it would
// be every conversation since.
base::Status checkpoint(HistoryDb& db);

}  // namespace db
