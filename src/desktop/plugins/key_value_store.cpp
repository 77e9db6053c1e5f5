/*
 * Keeps each page store as a JSON object in memory and writes it to its file on request or after a
 * delay. KeyValueStores maps each confined file path to one shared KeyValueStore; every change
 * bumps the store's generation and, with autosave, schedules it on the registry's AutosaveTimer,
 * whose thread writes it once its deadline passes. A store is dirty while its generation differs
 * from the one last written or reloaded; write_mutex_ keeps save and reload from running at once.
 */
#include "desktop/plugins/key_value_store.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/json_parse.h"
#include "desktop/plugins/plugin_files.h"
#include "platform/files.h"

namespace desktop::plugins {

// Writes stores a fixed delay after their last change, on one thread per
// registry. Stores are held weakly: a dropped store is simply skipped.
class AutosaveTimer {
 public:
  explicit AutosaveTimer(std::chrono::milliseconds delay)
      : delay_(delay), thread_([this] { run(); }) {}

  ~AutosaveTimer() { stop(); }

  // Keyed by the store's address, so a second change before the deadline overwrites the entry and
  // pushes the write back by the full delay; after stop the request is dropped.
  void schedule(const std::weak_ptr<KeyValueStore>& store, const KeyValueStore* key) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    pending_[key] = {store, std::chrono::steady_clock::now() + delay_};
    wake_.notify_one();
  }

  // Ends the thread and writes what is still pending.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    // These writes start only after the join, so none of them overlaps a write of the thread; a
    // store already dropped or not dirty is skipped by write.
    std::map<const KeyValueStore*, Pending> rest;
    {
      std::lock_guard lock(mutex_);
      rest.swap(pending_);
    }
    for (auto& [key, pending] : rest) write(pending.store);
  }

 private:
  struct Pending {
    std::weak_ptr<KeyValueStore> store;
    std::chrono::steady_clock::time_point due;
  };

  static void write(const std::weak_ptr<KeyValueStore>& weak) {
    auto store = weak.lock();
    if (!store || !store->dirty()) return;
    // A failed autosave has no caller to answer; the page keeps its values.
    if (auto saved = store->save(); !saved)
      std::fprintf(stderr, "[store] autosave failed: %s\n", saved.error().c_str());
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
      if (pending_.empty()) {
        wake_.wait(lock);
        continue;
      }
      // Scans for the earliest deadline, since the map is ordered by address, not by time.
      auto next = pending_.begin();
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->second.due < next->second.due) next = it;
      }
      if (std::chrono::steady_clock::now() < next->second.due) {
        wake_.wait_until(lock, next->second.due);
        continue;  // a change may have pushed the deadline back
      }
      // The entry is removed and the lock released before writing, so schedule calls during a slow
      // save do not wait; a change made meanwhile adds a fresh entry.
      std::weak_ptr<KeyValueStore> store = next->second.store;
      pending_.erase(next);
      lock.unlock();
      write(store);
      lock.lock();
    }
  }

  const std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<const KeyValueStore*, Pending> pending_;
  bool stopped_ = false;
  std::thread thread_;  // last: starts once the rest exists
};

base::Result<Json> parse_store_text(std::string_view text, const std::filesystem::path& file) {
  auto parsed = base::parse_json(text);
  if (!parsed)
    return base::fail(
        fmt::format("cannot load {}: not valid JSON ({})", file.string(), parsed.error()));
  if (!parsed->is_object())
    return base::fail(fmt::format("cannot load {}: not a JSON object", file.string()));
  return parsed;
}

namespace {

// The file's values laid over the defaults; a missing file gives the defaults.
base::Result<Json> read_store(const std::filesystem::path& file, const Json& defaults) {
  auto text = read_file_if_exists(file);
  if (!text) return base::fail(text.error());
  Json data = defaults;
  if (!*text) return data;
  auto parsed = parse_store_text(**text, file);
  if (!parsed) return base::fail(parsed.error());
  // Only top-level keys are laid over: defaults {"a":1,"b":2} with a file {"b":3} give
  // {"a":1,"b":3}.
  for (auto& [key, value] : parsed->items()) data[key] = std::move(value);
  return data;
}

}  // namespace

KeyValueStore::KeyValueStore(std::filesystem::path file, Json defaults, Json data,
                             std::shared_ptr<AutosaveTimer> autosave)
    : file_(std::move(file)),
      defaults_(std::move(defaults)),
      autosave_(std::move(autosave)),
      data_(std::move(data)) {}

void KeyValueStore::changed() {
  ++generation_;
  // Runs under mutex_; schedule takes only the timer's own lock, and the timer's thread holds no
  // lock of its own while it writes.
  if (autosave_) autosave_->schedule(weak_from_this(), this);
}

std::optional<Json> KeyValueStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void KeyValueStore::set(std::string key, Json value) {
  std::lock_guard lock(mutex_);
  data_[std::move(key)] = std::move(value);
  changed();
}

bool KeyValueStore::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

bool KeyValueStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return false;
  data_.erase(it);
  changed();
  return true;
}

void KeyValueStore::clear() {
  std::lock_guard lock(mutex_);
  data_ = Json::object();
  changed();
}

void KeyValueStore::reset() {
  std::lock_guard lock(mutex_);
  data_ = defaults_;
  changed();
}

std::vector<std::string> KeyValueStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, value] : data_.items()) out.push_back(key);
  return out;
}

std::vector<Json> KeyValueStore::values() const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& [key, value] : data_.items()) out.push_back(value);
  return out;
}

std::vector<std::pair<std::string, Json>> KeyValueStore::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, Json>> out;
  for (const auto& [key, value] : data_.items()) out.emplace_back(key, value);
  return out;
}

size_t KeyValueStore::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

bool KeyValueStore::dirty() const {
  std::lock_guard lock(mutex_);
  return generation_ != saved_generation_;
}

base::Status KeyValueStore::save() {
  std::lock_guard writing(write_mutex_);
  std::string text;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // Text and generation are taken together under mutex_, and the file is written without it, so
    // get and set are not held up by the disk.
    text = data_.dump(2);
    generation = generation_;
  }
  if (auto written = platform::write_file_atomically(file_, text + "\n"); !written) return written;
  std::lock_guard lock(mutex_);
  // Only raises the counter: if a set moves generation from 5 to 6 during the write, saved becomes
  // 5 and the store stays dirty for its next save.
  if (saved_generation_ < generation) saved_generation_ = generation;
  return {};
}

base::Status KeyValueStore::reload() {
  std::lock_guard writing(write_mutex_);
  auto data = read_store(file_, defaults_);
  if (!data) return base::fail(data.error());
  std::lock_guard lock(mutex_);
  data_ = std::move(*data);
  // The reloaded values count as written; no autosave is scheduled, and a pending one finds the
  // store clean and skips it.
  saved_generation_ = ++generation_;
  return {};
}

KeyValueStores::KeyValueStores(std::filesystem::path data_dir,
                               std::chrono::milliseconds autosave_delay)
    : data_dir_(std::move(data_dir)), autosave_(std::make_shared<AutosaveTimer>(autosave_delay)) {}

KeyValueStores::~KeyValueStores() {
  // Runs before stores_ is destroyed, so the timer can still lock the pending stores and write
  // them.
  autosave_->stop();
}

base::Result<std::shared_ptr<KeyValueStore>> KeyValueStores::load(std::string_view name,
                                                                  StoreOptions options) {
  // The name is checked and joined before the lock; stores are keyed by the joined path, so the
  // same name gives the same shared store.
  auto file = path_inside(data_dir_, name);
  if (!file) return base::fail(file.error());
  std::lock_guard lock(mutex_);
  // An existing store is returned before the options are looked at, so later defaults or autosave
  // settings have no effect.
  if (auto it = stores_.find(*file); it != stores_.end()) return it->second;
  if (!options.defaults.is_object())
    return base::fail(
        fmt::format("cannot load {}: defaults must be a JSON object", std::string(name)));
  auto data = read_store(*file, options.defaults);
  if (!data) return base::fail(data.error());
  auto store = std::make_shared<KeyValueStore>(*file, std::move(options.defaults), std::move(*data),
                                               options.autosave ? autosave_ : nullptr);
  stores_.emplace(*file, store);
  return store;
}

std::shared_ptr<KeyValueStore> KeyValueStores::get_store(std::string_view name) const {
  auto file = path_inside(data_dir_, name);
  if (!file) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = stores_.find(*file);
  return it == stores_.end() ? nullptr : it->second;
}

base::Status KeyValueStores::flush() {
  // Stores are copied out under the registry lock so slow writes do not block load and get_store.
  std::vector<std::shared_ptr<KeyValueStore>> stores;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [file, store] : stores_) stores.push_back(store);
  }
  base::Status result;
  for (const auto& store : stores) {
    if (!store->dirty()) continue;
    // Keeps the first failure: result is replaced only while it still holds success.
    if (auto saved = store->save(); !saved && result) result = saved;
  }
  return result;
}

}  // namespace desktop::plugins
