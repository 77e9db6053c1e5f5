#pragma once
// The page's key-value stores: one JSON object per file inside the app data
// folder. Each file is loaded once and the same in-memory store serves both
// windows, so what one window writes is never undone by the other.
//
// Autosave: by default a store is written 100 ms after its last change
// (changes within that time restart the wait), on the registry's own timer
// thread. `flush()` writes every pending change at once; the framework calls
// it before the process exits, since an exit inside the wait would otherwise
// drop the newest change. Destroying the registry writes pending autosaves.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/types.h"

namespace desktop::plugins {

class AutosaveTimer;

struct StoreOptions {
  Json defaults = Json::object();  // the values of a new store and of reset()
  bool autosave = true;
};

class KeyValueStore : public std::enable_shared_from_this<KeyValueStore> {
 public:
  // Use KeyValueStores::load; public only for make_shared.
  KeyValueStore(std::filesystem::path file, Json defaults, Json data,
                std::shared_ptr<AutosaveTimer> autosave);

  const std::filesystem::path& file() const { return file_; }

  std::optional<Json> get(std::string_view key) const;
  void set(std::string key, Json value);
  bool has(std::string_view key) const;
  // Returns whether the key was there.
  bool remove(std::string_view key);
  void clear();
  // Back to the defaults the store was loaded with.
  void reset();
  std::vector<std::string> keys() const;
  std::vector<Json> values() const;
  std::vector<std::pair<std::string, Json>> entries() const;
  size_t length() const;

  // Writes the store now (atomically). An unchanged store is written too.
  base::Status save();
  // Replaces the in-memory values by the file's; a missing file gives the
  // defaults. On an unreadable or invalid file the values stay as they were.
  base::Status reload();

  // Whether there are changes not yet written.
  bool dirty() const;

 private:
  void changed();  // with mutex_ held

  const std::filesystem::path file_;
  const Json defaults_;
  std::shared_ptr<AutosaveTimer> autosave_;  // null: no autosave
  mutable std::mutex mutex_;
  Json data_;
  uint64_t generation_ = 0;
  uint64_t saved_generation_ = 0;
  std::mutex write_mutex_;  // one writer of the file at a time
};

class KeyValueStores {
 public:
  explicit KeyValueStores(std::filesystem::path data_dir, std::chrono::milliseconds autosave_delay =
                                                              std::chrono::milliseconds(100));
  ~KeyValueStores();
  KeyValueStores(const KeyValueStores&) = delete;
  KeyValueStores& operator=(const KeyValueStores&) = delete;

  // The store of `name` (relative to the data folder, e.g. "settings.json"),
  // read from its file the first time and shared afterwards (later options are
  // ignored). A missing file is an empty store; a file that cannot be read or
  // is not a JSON object is an error, and the file is left as it is.
  base::Result<std::shared_ptr<KeyValueStore>> load(std::string_view name,
                                                    StoreOptions options = {});

  // The already loaded store of `name`, or null.
  std::shared_ptr<KeyValueStore> get_store(std::string_view name) const;

  // Writes every store that has unsaved changes; the first error is returned
  // after all were tried.
  base::Status flush();

  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  const std::filesystem::path data_dir_;
  std::shared_ptr<AutosaveTimer> autosave_;
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<KeyValueStore>> stores_;
};

// Parses a store file's text; exposed for tests.
base::Result<Json> parse_store_text(std::string_view text, const std::filesystem::path& file);

}  // namespace desktop::plugins
