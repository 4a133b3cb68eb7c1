/*
 * Tests the debouncer that holds file-change events until they are due and releases them in
 * batches at check times spaced 750 ms apart from T0. Stamps are written as millisecond offsets
 * from T0, and describe renders each released batch as "kind/detail path@ms" so a whole run
 * compares as one string. tick_until plays the checker that ticks at every grid point. The tests
 * cover the 3000–3750 ms release window, the queue rules, error delivery, when next_check wakes,
 * and that a checker sleeping until next_check gets the same batches as one ticking at every grid
 * point.
 */
#include "platform/notify/debouncer.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tests/platform/notify/event_text.hpp"

namespace platform::notify {
namespace {

using std::chrono::milliseconds;

const Clock::time_point T0 = Clock::time_point() + std::chrono::hours(1);
// Turns an offset in milliseconds into an absolute time, so every event stamp and check time in
// these tests is T0 plus that offset.
Clock::time_point at(int64_t ms) {
  return T0 + milliseconds(ms);
}

Event ev(Kind kind, Detail detail, std::string path, int64_t ms) {
  return Event{kind, detail, {std::move(path)}, at(ms)};
}
Event create(std::string p, int64_t ms) {
  return ev(Kind::create, Detail::file, std::move(p), ms);
}
Event modify(std::string p, int64_t ms) {
  return ev(Kind::modify, Detail::data, std::move(p), ms);
}
Event remove(std::string p, int64_t ms) {
  return ev(Kind::remove, Detail::file, std::move(p), ms);
}

// "kind path@ms" for readable expectations.
std::string describe(const std::vector<Event>& events) {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += ", ";
    // The offset is printed relative to T0, so an event stamped at(100) reads "@100".
    out += event_text(e) + "@" +
           std::to_string(std::chrono::duration_cast<milliseconds>(e.time - T0).count());
  }
  return out;
}

// Checks at every grid point up to `until_ms`, as a checker ticking every 750 ms would; returns
// the grid time of each non-empty release with what it released.
std::vector<std::pair<int64_t, std::string>> tick_until(Debouncer& d, int64_t until_ms) {
  std::vector<std::pair<int64_t, std::string>> out;
  // Only grid points from 750 to until_ms are checked, so a change stays queued unless the next
  // grid point after its due time is within until_ms.
  for (int64_t g = 750; g <= until_ms; g += 750) {
    auto r = d.check(at(g));
    if (!r.events.empty()) out.emplace_back(g, describe(r.events));
  }
  return out;
}

Debouncer make() {
  // Holds each change for 3000 ms and checks every 750 ms, with T0 as the origin of the check
  // grid.
  return Debouncer(milliseconds(3000), milliseconds(750), T0);
}

TEST(Debouncer, ReleasesEachChangeBetween3And375SecondsAfterItsStamp) {
  for (int64_t stamp : {0, 1, 100, 749, 750, 751, 1499, 2250}) {
    auto d = make();
    d.add(modify("/n/a", stamp));
    auto released = tick_until(d, 10000);
    ASSERT_EQ(released.size(), 1u) << stamp;
    // A change is due 3000 ms after its stamp and goes out at the first grid point at or after
    // that. Stamp 750 is due at 3750, which is a grid point, so the delay is 3000. Stamp 751 is
    // due at 3751, released at 4500, a delay of 3749.
    int64_t delay = released[0].first - stamp;
    EXPECT_GE(delay, 3000) << stamp;
    EXPECT_LE(delay, 3750) << stamp;
  }
}

TEST(Debouncer, AppliesTheQueueRules) {
  const struct {
    const char* name;
    std::vector<Event> input;
    const char* expected;  // everything released, in order
  } cases[] = {
      {"create then remove gives nothing", {create("/n/a", 0), remove("/n/a", 100)}, ""},
      {"modify then remove gives one remove",
       {modify("/n/a", 0), modify("/n/a", 50), remove("/n/a", 100)},
       "remove/file /n/a@100"},
      {"create swallows later content and metadata changes",
       {create("/n/a", 0), modify("/n/a", 10), ev(Kind::modify, Detail::metadata, "/n/a", 20)},
       "create/file /n/a@0"},
      {"rename onto a path swallows its changes and cancels with its remove",
       {ev(Kind::modify, Detail::rename_from, "/n/tmp", 0),
        ev(Kind::modify, Detail::rename_to, "/n/b", 1), modify("/n/b", 2), remove("/n/b", 3)},
       "modify/rename_from /n/tmp@0"},
      {"a rename away is not swallowed by a queued create",
       {create("/n/a", 0), ev(Kind::modify, Detail::rename_from, "/n/a", 5)},
       "create/file /n/a@0, modify/rename_from /n/a@5"},
      {"removing a folder discards what is queued below it",
       {create("/n/d/x", 0), modify("/n/d/sub/y", 5), modify("/n/dd", 6), modify("/n/d", 7),
        ev(Kind::remove, Detail::folder, "/n/d", 10)},
       "modify/data /n/dd@6, remove/folder /n/d@10"},
      {"a remove of a path with nothing queued is queued",
       {remove("/n/a", 0)},
       "remove/file /n/a@0"},
      {"same kind and detail collapse to the newest; other details stay",
       {modify("/n/a", 100), ev(Kind::modify, Detail::metadata, "/n/a", 150), modify("/n/a", 200)},
       "modify/metadata /n/a@150, modify/data /n/a@200"},
      {"one batch in time-stamp order across paths",
       {modify("/n/b", 10), create("/n/a", 20), ev(Kind::modify, Detail::metadata, "/n/b", 30)},
       "modify/data /n/b@10, create/file /n/a@20, modify/metadata /n/b@30"},
      {"a change without a path is queued and released",
       {Event{Kind::other, Detail::any, {}, at(0)}},
       "other/any @0"},
  };
  for (const auto& c : cases) {
    auto d = make();
    for (const auto& e : c.input) d.add(e);
    auto released = tick_until(d, 10000);
    std::string all;
    // Joins every batch into one string, which drops the batch boundaries.
    for (const auto& [t, text] : released) all += (all.empty() ? "" : ", ") + text;
    EXPECT_EQ(all, c.expected) << c.name;
    // Each case must leave nothing queued once its events are released or cancelled.
    EXPECT_TRUE(d.empty()) << c.name;
  }
}

TEST(Debouncer, LaterChangesDoNotHoldBackAnEarlierOne) {
  auto d = make();
  d.add(modify("/n/a", 0));
  // The first change is due at 3000 and goes out at that grid point. The second is due at 5500,
  // and 6000 is the next grid point.
  d.add(modify("/n/a", 2500));
  auto released = tick_until(d, 10000);
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0], std::make_pair(int64_t{3000}, std::string("modify/data /n/a@0")));
  EXPECT_EQ(released[1], std::make_pair(int64_t{6000}, std::string("modify/data /n/a@2500")));
}

TEST(Debouncer, ErrorsFollowAsASecondBatchAtTheNextCheck) {
  auto d = make();
  d.add(modify("/n/a", 0));
  d.add_error(Error("queue overflow"));
  // An error makes the next grid point due even though the queued change is not due until 3000.
  EXPECT_EQ(d.next_check(), at(750));
  auto first = d.check(at(750));
  EXPECT_TRUE(first.events.empty());
  ASSERT_EQ(first.errors.size(), 1u);
  EXPECT_EQ(first.errors[0].message(), "queue overflow");

  d.add_error(Error("watch /n/x: denied"));
  // The error added after 750 is only returned at this check, together with the change that is now
  // due.
  auto second = d.check(at(3000));
  EXPECT_EQ(describe(second.events), "modify/data /n/a@0");
  ASSERT_EQ(second.errors.size(), 1u);
  EXPECT_TRUE(d.check(at(3750)).errors.empty());
}

TEST(Debouncer, NextCheckSleepsWhenIdleAndWakesOnlyWhenSomethingIsDue) {
  auto d = make();
  EXPECT_EQ(d.next_check(), std::nullopt);
  d.add(modify("/n/a", 100));
  // Stamp 100 is due at 3100, so the wake-up is the next grid point, 3750.
  EXPECT_EQ(d.next_check(), at(3750));
  d.add(modify("/n/b", 2000));
  // /n/b is due at 5000, which is later than 3750, so the earliest wake-up stays the same.
  EXPECT_EQ(d.next_check(), at(3750));
  d.check(at(3750));
  // With /n/a released, /n/b's due time of 5000 rounds up to the grid point 5250.
  EXPECT_EQ(d.next_check(), at(5250));
  d.check(at(5250));
  EXPECT_EQ(d.next_check(), std::nullopt);
}

// A checker that sleeps until `next_check` delivers exactly the batches of one that checks at
// every grid point.
TEST(Debouncer, SkippingIdleGridPointsDeliversTheSameBatches) {
  // A fixed seed makes each run use the same 50 rounds.
  std::mt19937 rng(7);
  const char* paths[] = {"/n/a", "/n/b", "/n/d", "/n/d/x", "/n/d/y/z"};
  const Kind kinds[] = {Kind::create, Kind::modify, Kind::remove};
  const Detail details[] = {Detail::data, Detail::metadata, Detail::rename_to};
  for (int round = 0; round < 50; ++round) {
    std::vector<Event> input;
    int64_t t = 0;
    for (int i = 0; i < 40; ++i) {
      // Gaps of 0 to 1500 ms leave some grid intervals with several events and others with none.
      t += std::uniform_int_distribution<int64_t>(0, 1500)(rng);
      Kind k = kinds[rng() % 3];
      input.push_back(
          ev(k, k == Kind::modify ? details[rng() % 3] : Detail::file, paths[rng() % 5], t));
    }

    auto ticking = make();
    auto sleeping = make();
    std::vector<std::pair<int64_t, std::string>> a, b;
    size_t next_a = 0, next_b = 0;
    // The last stamp is due at t+3000 and released by t+3750, so ticking until t+5000 drains the
    // queue.
    for (int64_t g = 750; g <= t + 5000; g += 750) {
      while (next_a < input.size() && input[next_a].time <= at(g)) ticking.add(input[next_a++]);
      auto r = ticking.check(at(g));
      if (!r.events.empty()) a.emplace_back(g, describe(r.events));
    }
    for (;;) {
      auto wake = sleeping.next_check();
      // Feed what arrives before the wake-up, as the reader thread would.
      if (next_b < input.size() && (!wake || input[next_b].time <= *wake)) {
        sleeping.add(input[next_b++]);
        continue;
      }
      if (!wake) break;
      auto r = sleeping.check(*wake);
      if (!r.events.empty())
        b.emplace_back(std::chrono::duration_cast<milliseconds>(*wake - T0).count(),
                       describe(r.events));
    }
    ASSERT_EQ(a, b) << "round " << round;
  }
}

}  // namespace
}  // namespace platform::notify
