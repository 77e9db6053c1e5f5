#pragma once
// Host events on their way to the pages, with flow control. Events wait here
// and go out as one call per window; the next batch goes out only once every
// window has finished running the previous one and the pages then had a frame
// interval to themselves. The windows share one web process, and a script that
// is already queued there when one ends runs before any rendering update: sent
// on a timer alone, a fast stream kept the process busy from its first piece
// to its last and the overlay drew nothing in between.
//
// A batch takes what waited meanwhile, so batches grow when the pages are
// slow, up to what the pages can run in `budget` at the last batch's cost per
// event (their own script time), so that one slow page still lets frames
// through. When rendering keeps the pages busier than that (a long answer
// costs more to lay out and paint with each frame), the budget grows to the
// time it took, so that the events keep half of the pages' time, but only as
// far as a frame still comes every `frame_period`: past that, frames come
// first and the batches get the floor.
//
// No toolkit here, and not thread-safe: the host guards it with its own lock.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace desktop {

class EventBatches {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // The pages' time to draw between one batch's end and the next batch.
    Clock::duration gap = std::chrono::milliseconds(16);
    // The page time one batch may take, judged from the previous batch.
    Clock::duration budget = std::chrono::milliseconds(48);
    // However long rendering took, a batch never holds the pages for longer.
    Clock::duration max_budget = std::chrono::milliseconds(250);
    // The longest the pages should go without drawing while events wait: a
    // batch, the gap and the frame that follows fit in it where they can.
    Clock::duration frame_period = std::chrono::milliseconds(250);
    // A batch holds at least this many events, however slow the last one was.
    size_t min_events = 32;
    // A batch not finished by then no longer holds the next one back (a page
    // that stopped answering must not keep the others from their events).
    Clock::duration stall = std::chrono::seconds(2);
  };

  // A window as the batches know it: a key that stays unique while the window
  // lives, and its label for events meant for it alone.
  struct Target {
    const void* key;
    std::string label;
  };

  // What one window gets of a batch.
  struct Delivery {
    const void* key;
    std::string script;
  };

  struct Batch {
    uint64_t number = 0;
    size_t events = 0;
    std::vector<Delivery> deliveries;  // windows with nothing in the batch get nothing
  };

  EventBatches() = default;
  explicit EventBatches(Limits limits) : limits_(limits) {}

  // An event for every window (`target` empty) or for the window of that label.
  void add(std::string call, std::string target = {}) {
    waiting_.push_back({std::move(target), std::move(call)});
  }

  size_t waiting() const { return waiting_.size(); }
  bool running() const { return !running_.empty(); }

  // When the next batch may go out if nothing else happens: never while none
  // waits; a gap after the last batch's end (at once after none, or long
  // after); while one is running, when it counts as stalled (its end comes
  // sooner and moves this up).
  std::optional<Clock::time_point> next_send(Clock::time_point now) const {
    if (waiting_.empty()) return std::nullopt;
    if (!running_.empty()) return std::max(now, sent_at_ + limits_.stall);
    if (!ended_at_) return now;
    return std::max(now, *ended_at_ + limits_.gap);
  }

  // The largest batch allowed now: every waiting event, or as many as the
  // pages ran in the budget at the cost per event of the last batch.
  size_t allowance() const {
    if (!cost_per_event_ || cost_per_event_->count() <= 0) return waiting_.size();
    auto fit = static_cast<size_t>(budget_ / *cost_per_event_);
    return std::min(waiting_.size(), std::max(fit, limits_.min_events));
  }

  // The page time the next batch may take.
  Clock::duration budget() const { return budget_; }

  // Takes the next batch for `windows`, in the order the events were added,
  // and counts it running in every window that gets a part of it. A batch for
  // no window at all still leaves the queue: nobody is left to receive it.
  Batch take(Clock::time_point now, const std::vector<Target>& windows) {
    Batch batch;
    batch.number = ++number_;
    size_t n = allowance();
    std::vector<std::string> scripts(windows.size());
    for (size_t i = 0; i < n; ++i) {
      const Call& call = waiting_[i];
      for (size_t w = 0; w < windows.size(); ++w)
        if (call.target.empty() || call.target == windows[w].label) scripts[w] += call.script;
    }
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    batch.events = n;
    running_.clear();
    for (size_t w = 0; w < windows.size(); ++w) {
      if (scripts[w].empty()) continue;
      running_.insert(windows[w].key);
      batch.deliveries.push_back({windows[w].key, std::move(scripts[w])});
    }
    sent_at_ = now;
    sent_events_ = n;
    ran_ = {};
    if (running_.empty()) ended_at_ = now;
    return batch;
  }

  // A window has finished running its part of batch `number`, which took it
  // `ran` by the page's own clock; or failed to (no page yet, a page gone:
  // `ran` unknown). Either way it counts as finished and nothing is sent again.
  void finished(uint64_t number, const void* key, Clock::time_point now,
                std::optional<Clock::duration> ran) {
    if (number != number_ || running_.erase(key) == 0) return;
    if (ran) ran_ += std::max(Clock::duration::zero(), *ran);
    if (!running_.empty()) return;
    ended_at_ = now;
    if (sent_events_ == 0) return;
    // A dearer batch counts at once, a cheaper one by halves: the cost of an
    // event varies (a collection, a long text laid out anew), and one cheap
    // batch must not let the next grow many times over.
    auto cost = ran_ / static_cast<int64_t>(sent_events_);
    cost_per_event_ = cost_per_event_ ? std::max(cost, *cost_per_event_ / 2) : cost;
    // Whatever else kept the pages from the batch (rendering, mostly) until
    // it ended; the next frame is expected to take as long.
    const auto rendering = (now - sent_at_) - ran_;
    budget_ = std::clamp(std::min(rendering, limits_.frame_period - limits_.gap - rendering),
                         limits_.budget, std::max(limits_.budget, limits_.max_budget));
  }

  // A window closed: the running batch waits for it no longer.
  void forget(const void* key, Clock::time_point now) {
    if (running_.erase(key) > 0 && running_.empty()) ended_at_ = now;
  }

 private:
  struct Call {
    std::string target;
    std::string script;
  };

  Limits limits_;
  std::deque<Call> waiting_;
  std::set<const void*> running_;
  uint64_t number_ = 0;
  Clock::time_point sent_at_{};
  size_t sent_events_ = 0;
  std::optional<Clock::time_point> ended_at_;
  Clock::duration ran_{};  // the running batch's page time so far
  std::optional<Clock::duration> cost_per_event_;
  Clock::duration budget_ = limits_.budget;
};

}  // namespace desktop
