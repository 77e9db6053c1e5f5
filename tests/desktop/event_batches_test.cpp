// Host events in batches with flow control: order, per-window parts, the gap
// after each batch, the size a batch may have, and windows that go or stall.

#include "desktop/event_batches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace desktop {
namespace {

using namespace std::chrono_literals;
using Clock = EventBatches::Clock;

const int kMain = 1, kSettings = 2;
const void* const main_key = &kMain;
const void* const settings_key = &kSettings;

EventBatches::Limits limits() {
  EventBatches::Limits l;
  l.gap = 16ms;
  l.budget = 40ms;
  l.max_budget = 200ms;
  l.min_events = 2;
  l.stall = 2s;
  return l;
}

class EventBatchesTest : public ::testing::Test {
 protected:
  const std::vector<EventBatches::Target> both{{main_key, "main"}, {settings_key, "settings"}};
  EventBatches batches{limits()};
  Clock::time_point t0 = Clock::now();

  void add(int from, int to) {
    for (int i = from; i < to; ++i) batches.add(std::to_string(i) + ";");
  }
  static std::string calls(int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += std::to_string(i) + ";";
    return out;
  }
  // Both windows finish batch `b` at `at`, each having run for `ran`.
  void finish_both(const EventBatches::Batch& b, Clock::time_point at, Clock::duration ran) {
    batches.finished(b.number, main_key, at, ran);
    batches.finished(b.number, settings_key, at, ran);
  }
};

TEST_F(EventBatchesTest, EveryWindowGetsEveryEventOnceAndInOrderAcrossBatches) {
  add(0, 3);
  ASSERT_EQ(batches.next_send(t0), t0);  // nothing ran yet: at once
  auto first = batches.take(t0, both);
  ASSERT_EQ(first.deliveries.size(), 2u);
  EXPECT_EQ(first.deliveries[0].key, main_key);
  EXPECT_EQ(first.deliveries[0].script, calls(0, 3));
  EXPECT_EQ(first.deliveries[1].script, calls(0, 3));
  EXPECT_EQ(batches.waiting(), 0u);

  add(3, 5);  // while the first runs: they wait for it
  EXPECT_EQ(batches.next_send(t0 + 1ms), t0 + 2s);
  finish_both(first, t0 + 1ms, 0ms);
  auto second = batches.take(*batches.next_send(t0 + 1ms), both);
  EXPECT_EQ(second.deliveries[0].script, calls(3, 5));
  EXPECT_EQ(second.deliveries[1].script, calls(3, 5));
}

TEST_F(EventBatchesTest, TheNextBatchWaitsForEveryWindowAndThenAGap) {
  add(0, 1);
  auto b = batches.take(t0, both);
  add(1, 2);
  batches.finished(b.number, main_key, t0 + 5ms, 1ms);
  EXPECT_TRUE(batches.running());
  EXPECT_EQ(batches.next_send(t0 + 5ms), t0 + 2s);  // the settings window still runs it
  batches.finished(b.number, settings_key, t0 + 9ms, 1ms);
  EXPECT_FALSE(batches.running());
  EXPECT_EQ(batches.next_send(t0 + 9ms), t0 + 25ms);  // its end plus the gap
  EXPECT_EQ(batches.next_send(t0 + 60ms), t0 + 60ms);
  // Nothing waiting: no batch at all, however long after.
  batches.take(t0 + 60ms, both);
  EXPECT_FALSE(batches.next_send(t0 + 60ms));
  EXPECT_FALSE(EventBatches(limits()).next_send(t0));
}

TEST_F(EventBatchesTest, EventsForOneWindowKeepTheirPlaceAmongTheOthers) {
  batches.add("a;");
  batches.add("s1;", "settings");
  batches.add("b;");
  batches.add("x;", "gone");
  auto b = batches.take(t0, both);
  ASSERT_EQ(b.deliveries.size(), 2u);
  EXPECT_EQ(b.deliveries[0].script, "a;b;");
  EXPECT_EQ(b.deliveries[1].script, "a;s1;b;");
  EXPECT_EQ(b.events, 4u);

  // A batch with nothing for a window neither goes to it nor waits for it.
  batches.add("s2;", "settings");
  finish_both(b, t0 + 1ms, 0ms);
  auto only = batches.take(t0 + 20ms, both);
  ASSERT_EQ(only.deliveries.size(), 1u);
  EXPECT_EQ(only.deliveries[0].key, settings_key);
  batches.finished(only.number, settings_key, t0 + 21ms, 0ms);
  EXPECT_FALSE(batches.running());
}

TEST_F(EventBatchesTest, ABatchForNoWindowLeavesTheQueueAndEndsAtOnce) {
  add(0, 3);
  auto b = batches.take(t0, {});
  EXPECT_TRUE(b.deliveries.empty());
  EXPECT_EQ(batches.waiting(), 0u);
  EXPECT_FALSE(batches.running());
  add(3, 4);
  EXPECT_EQ(batches.next_send(t0), t0 + 16ms);
}

TEST_F(EventBatchesTest, ABatchHoldsWhatThePagesRunInTheBudget) {
  add(0, 10);
  auto b = batches.take(t0, both);  // no cost known yet: all of them
  EXPECT_EQ(b.events, 10u);
  // 10 events in 4 ms + 6 ms of page time: 1 ms each, 40 fit in the budget.
  batches.finished(b.number, main_key, t0 + 8ms, 4ms);
  batches.finished(b.number, settings_key, t0 + 11ms, 6ms);
  add(10, 110);
  b = batches.take(t0 + 27ms, both);
  EXPECT_EQ(b.events, 40u);
  EXPECT_EQ(batches.waiting(), 60u);
  EXPECT_EQ(b.deliveries[0].script, calls(10, 50));
  // Far dearer now (10 ms each): the floor still lets some through.
  finish_both(b, t0 + 427ms, 200ms);
  b = batches.take(t0 + 443ms, both);
  EXPECT_EQ(b.events, 4u);
}

TEST_F(EventBatchesTest, ACheapBatchLetsTheNextGrowByHalvesOnly) {
  add(0, 40);
  auto b = batches.take(t0, both);
  finish_both(b, t0 + 40ms, 20ms);  // 1 ms an event
  add(40, 1000);
  b = batches.take(t0 + 56ms, both);
  EXPECT_EQ(b.events, 40u);
  finish_both(b, t0 + 57ms, 0ms);  // nothing measurable this time
  b = batches.take(t0 + 73ms, both);
  EXPECT_EQ(b.events, 80u);  // half the cost: twice the events
  finish_both(b, t0 + 74ms, 0ms);
  b = batches.take(t0 + 90ms, both);
  EXPECT_EQ(b.events, 160u);
}

TEST_F(EventBatchesTest, RenderingThatHoldsThePagesLongerRaisesTheBudget) {
  add(0, 10);
  auto b = batches.take(t0, both);
  // The pages ran 10 ms in all, but the batch ended 110 ms after it went:
  // 100 ms went on other work (a frame of a long text laid out and painted).
  finish_both(b, t0 + 110ms, 5ms);
  EXPECT_EQ(batches.budget(), 100ms);
  add(10, 1000);
  b = batches.take(t0 + 126ms, both);
  EXPECT_EQ(b.events, 100u);  // 1 ms each, in 100 ms
  // Back down when the pages are free.
  finish_both(b, t0 + 236ms, 10ms);
  b = batches.take(t0 + 252ms, both);
  finish_both(b, t0 + 262ms, 5ms);
  EXPECT_EQ(batches.budget(), 40ms);
}

TEST_F(EventBatchesTest, TheBudgetLeavesRoomForAFrameEveryPeriod) {
  // Rendering of r ms before a batch's end: the next batch gets r, as long as
  // r, the gap (16 ms) and the frame (r again) fit in the 250 ms period, then
  // what is left of it, and the floor once the frame alone fills it; never
  // more than the cap.
  struct Case {
    Clock::duration period, rendering, budget;
  };
  for (const Case& c : {Case{250ms, 10ms, 40ms}, Case{250ms, 100ms, 100ms},
                        Case{250ms, 130ms, 104ms}, Case{250ms, 200ms, 40ms},
                        Case{250ms, 2s, 40ms}, Case{1s, 500ms, 200ms}}) {
    SCOPED_TRACE(testing::Message() << c.rendering.count() << " ns of rendering");
    auto l = limits();
    l.frame_period = c.period;
    EventBatches one(l);
    one.add("0;");
    auto b = one.take(t0, both);
    one.finished(b.number, main_key, t0 + c.rendering + 5ms, 5ms);
    one.finished(b.number, settings_key, t0 + c.rendering + 5ms, 0ms);
    EXPECT_EQ(one.budget(), c.budget);
  }
}

TEST_F(EventBatchesTest, LateOrRepeatedEndsChangeNothing) {
  add(0, 2);
  auto first = batches.take(t0, both);
  finish_both(first, t0 + 1ms, 0ms);
  add(2, 4);
  auto second = batches.take(t0 + 20ms, both);
  // An end of the earlier batch, or a second end from one window, does not end this one.
  batches.finished(first.number, main_key, t0 + 21ms, 0ms);
  batches.finished(first.number, settings_key, t0 + 21ms, 0ms);
  batches.finished(second.number, main_key, t0 + 22ms, 0ms);
  batches.finished(second.number, main_key, t0 + 22ms, 0ms);
  EXPECT_TRUE(batches.running());
  batches.finished(second.number, settings_key, t0 + 23ms, std::nullopt);  // failed: ends too
  EXPECT_FALSE(batches.running());
}

TEST_F(EventBatchesTest, AClosedWindowIsNoLongerWaitedFor) {
  add(0, 2);
  auto b = batches.take(t0, both);
  batches.finished(b.number, main_key, t0 + 1ms, 0ms);
  add(2, 3);
  batches.forget(settings_key, t0 + 5ms);
  EXPECT_FALSE(batches.running());
  EXPECT_EQ(batches.next_send(t0 + 5ms), t0 + 21ms);
  auto next = batches.take(t0 + 21ms, {{main_key, "main"}});
  ASSERT_EQ(next.deliveries.size(), 1u);
  EXPECT_EQ(next.deliveries[0].script, calls(2, 3));
  // Forgetting a window that runs nothing ends nothing.
  batches.forget(settings_key, t0 + 22ms);
  EXPECT_TRUE(batches.running());
}

TEST_F(EventBatchesTest, AStalledBatchHoldsTheOthersBackOnlyUntilTheStallLimit) {
  add(0, 1);
  auto stalled = batches.take(t0, both);
  batches.finished(stalled.number, main_key, t0 + 1ms, 0ms);
  add(1, 2);
  EXPECT_EQ(batches.next_send(t0 + 1s), t0 + 2s);
  EXPECT_EQ(batches.next_send(t0 + 3s), t0 + 3s);
  auto next = batches.take(t0 + 3s, both);
  EXPECT_EQ(next.deliveries[0].script, calls(1, 2));
  // The stalled page's end, when it comes, belongs to no running batch.
  batches.finished(stalled.number, settings_key, t0 + 3s + 1ms, 0ms);
  EXPECT_TRUE(batches.running());
}

}  // namespace
}  // namespace desktop
