// The notifier's delivery rules as a pure value: fed with stamped changes and errors, asked at a
// "now" what to release. No clock, no threads, no sleeping.
//
// Rules:
// - A change is queued under its first path.
// - A create, or a content or metadata modify, is dropped when the path's queue begins with a
//   create or a rename onto the path.
// - A remove first discards the queues of every path below it; then it cancels the path's queue
//   together with itself when that queue begins with a create or a rename onto the path (nothing
//   at all is delivered), and otherwise replaces the queue with the remove alone.
// - Checks fall on a grid: every `tick` after `origin`. A check releases, per path, the changes at
//   least `timeout` old, stopping at the first younger one; among one path's released changes, a
//   change of the same kind and detail as an earlier one removes the earlier one. The released
//   changes form one batch in time-stamp order (one path's changes keep their order); the errors
//   gathered since the previous check follow as a second batch.
//
// `next_check` tells a checker when to wake: nothing is due before it, so skipping the grid points
// in between releases exactly what a checker waking at every grid point would.
//
// Threads: not synchronised; the owner serialises calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/notify/notifier.hpp"

namespace platform::notify {

class Debouncer {
 public:
  Debouncer(Clock::duration timeout, Clock::duration tick, Clock::time_point origin);

  void add(Event event);
  void add_error(Error error);

  struct Released {
    std::vector<Event> events;
    std::vector<Error> errors;
  };
  // Runs the check of the latest grid point not after `now`; a grid point already checked
  // releases nothing new.
  Released check(Clock::time_point now);

  // The grid point of the next check that has something to deliver; nothing when nothing is
  // queued.
  std::optional<Clock::time_point> next_check() const;

  bool empty() const { return queues_.empty() && errors_.empty(); }
  size_t queued_paths() const { return queues_.size(); }

 private:
  struct Queued {
    Event event;
    uint64_t seq;
  };
  Clock::time_point grid_at_or_after(Clock::time_point t) const;

  Clock::duration timeout_;
  Clock::duration tick_;
  Clock::time_point origin_;
  int64_t last_checked_ = 0;  // index of the last grid point checked; 0 = none yet
  uint64_t seq_ = 0;
  std::map<std::string, std::vector<Queued>> queues_;  // ordered: a folder's entries are adjacent
  std::vector<Error> errors_;
};

}  // namespace platform::notify
