/*
 * Stands in for a display-affinity backend in tests: `set` stores a value per window and logs
 * every call, `get` reads the stored value back, and `children` answers from a table the test
 * fills with `add_children`. Public fields chosen by the test make chosen windows refuse `set`,
 * make `get` fail, and decide what `excludes_from_capture`, `change_reports` and
 * `reapplication_due` answer. Afterwards the test inspects the stored values, the call log and how
 * often a re-application was asked about. One mutex guards the stored values, the child table, the
 * log and the counter.
 */
#pragma once
// In-memory display affinity for tests: remembers the value per window,
// records every call, and can be told to fail.

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/display_affinity.h"

namespace platform::testing {

class FakeDisplayAffinity : public DisplayAffinity {
 public:
  // One logged `set`, compared field by field so a test can compare a whole log with the one it
  // expects.
  struct SetCall {
    desktop::NativeHandle window;
    uint32_t value;
    bool operator==(const SetCall&) const = default;
  };

  // The call is logged before the refusal check, so refused attempts also show up in `calls` and
  // `count_sets`, while a refused window keeps whatever value it had before.
  std::expected<void, std::string> set(desktop::NativeHandle window, uint32_t value) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({window, value});
    if (refuse_set.contains(window)) return std::unexpected(fmt::format("refused 0x{:x}", window));
    values_[window] = value;
    return {};
  }

  // A window never set successfully reads as `kAffinityNone` rather than as an error; only
  // `refuse_get` produces an error, and then for every window.
  std::expected<uint32_t, std::string> get(desktop::NativeHandle window) override {
    std::lock_guard lock(mutex_);
    if (refuse_get) return std::unexpected(std::string("cannot read the affinity"));
    auto it = values_.find(window);
    return it == values_.end() ? kAffinityNone : it->second;
  }

  std::vector<desktop::NativeHandle> children(desktop::NativeHandle window) override {
    std::lock_guard lock(mutex_);
    auto it = children_.find(window);
    return it == children_.end() ? std::vector<desktop::NativeHandle>{} : it->second;
  }

  bool excludes_from_capture() const override { return excludes; }

  // With `reports`, a backend that hears of changes: the keeper watches that
  // descriptor and asks whether a re-application is `due`.
  std::optional<int> change_reports() override { return reports; }
  // Without a `reports` descriptor it answers true on every call, like a backend that never hears
  // of changes; with one it answers `due`. Every call is counted either way.
  bool reapplication_due() override {
    std::lock_guard lock(mutex_);
    ++due_asked_;
    return !reports || due;
  }
  size_t due_asked() const {
    std::lock_guard lock(mutex_);
    return due_asked_;
  }

  void add_children(desktop::NativeHandle window, std::vector<desktop::NativeHandle> kids) {
    std::lock_guard lock(mutex_);
    children_[window] = std::move(kids);
  }
  std::optional<uint32_t> value(desktop::NativeHandle window) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(window);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<SetCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Counts the logged calls for `window`, refused ones included, since `set` logs before it checks
  // `refuse_set`.
  size_t count_sets(desktop::NativeHandle window) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& c : calls_) n += c.window == window;
    return n;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // Set before the code under test runs.
  std::set<desktop::NativeHandle> refuse_set;
  bool refuse_get = false;
  bool excludes = true;
  std::optional<int> reports;
  bool due = false;

 private:
  size_t due_asked_ = 0;
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::map<desktop::NativeHandle, uint32_t> values_;
  std::map<desktop::NativeHandle, std::vector<desktop::NativeHandle>> children_;
  std::vector<SetCall> calls_;
};

}  // namespace platform::testing
