/*
 * Implements the header's rules with an ordered map from a change's first path to its queue,
 * stamping each change with a rising sequence number. add applies the drop and cancel rules as
 * changes arrive. check releases each queue's expired prefix, thins repeats, and merges the result
 * in time and sequence order. next_check finds the first unchecked grid point at which check would
 * release something, using last_checked_ so that a grid point already checked is never returned
 * again.
 */
#include "platform/notify/debouncer.hpp"

#include <algorithm>
#include <bitset>
#include <tuple>

namespace platform::notify {
namespace {

bool begins_with_create_or_rename_onto(const auto& queue) {
  if (queue.empty()) return false;
  const Event& e = queue.front().event;
  return e.kind == Kind::create || (e.kind == Kind::modify && e.detail == Detail::rename_to);
}

bool is_content_or_metadata_change(const Event& e) {
  return e.kind == Kind::modify && (e.detail == Detail::data || e.detail == Detail::metadata);
}

// Distinct kind and detail pairs get distinct keys only while every Detail value is below 16, and
// every key must stay below 128 for check's bitset.
size_t kind_key(const Event& e) {
  return static_cast<size_t>(e.kind) * 16 + static_cast<size_t>(e.detail);
}

// The smallest text that sorts after every path below `path`.
std::pair<std::string, std::string> below_range(const std::string& path) {
  std::string lo = path;
  if (lo.empty() || lo.back() != '/') lo.push_back('/');
  std::string hi = lo;
  // The trailing '/' becomes '0', the next character, so [lo, hi) holds exactly the strings that
  // begin with "path/". For "/a": lo is "/a/" and hi is "/a0"; "/a/x" falls inside, while "/ab"
  // sorts at or after hi.
  hi.back() = '/' + 1;
  return {lo, hi};
}

}  // namespace

Debouncer::Debouncer(Clock::duration timeout, Clock::duration tick, Clock::time_point origin)
    : timeout_(timeout), tick_(tick), origin_(origin) {}

void Debouncer::add(Event event) {
  // A change without paths is queued under the empty path, and a remove of it skips the erase of
  // descendants.
  std::string path = event.paths.empty() ? std::string() : event.paths.front();
  Queued q{std::move(event), seq_++};

  if (q.event.kind == Kind::remove) {
    if (!path.empty()) {
      auto [lo, hi] = below_range(path);
      queues_.erase(queues_.lower_bound(lo), queues_.lower_bound(hi));
    }
    auto it = queues_.find(path);
    if (it != queues_.end() && begins_with_create_or_rename_onto(it->second)) {
      queues_.erase(it);  // created and gone again before anyone heard of it
      return;
    }
    // Any other queued changes of the path are replaced by the remove alone.
    auto& queue = queues_[path];
    queue.clear();
    queue.push_back(std::move(q));
    return;
  }

  auto it = queues_.find(path);
  if (it != queues_.end() &&
      (q.event.kind == Kind::create || is_content_or_metadata_change(q.event)) &&
      begins_with_create_or_rename_onto(it->second))
    return;  // the queued create already tells of a new entry
  if (it == queues_.end()) it = queues_.emplace(std::move(path), std::vector<Queued>{}).first;
  it->second.push_back(std::move(q));
}

void Debouncer::add_error(Error error) {
  errors_.push_back(std::move(error));
}

Debouncer::Released Debouncer::check(Clock::time_point now) {
  // Floor division gives the index of the latest grid point not after now; with origin 0, tick 100
  // ms and now 250 ms, the index is 2. max keeps the index from moving back when now does.
  if (now >= origin_) last_checked_ = std::max(last_checked_, (now - origin_) / tick_);

  std::vector<Queued> out;
  for (auto it = queues_.begin(); it != queues_.end();) {
    auto& queue = it->second;
    size_t n = 0;
    while (n < queue.size() && now - queue[n].event.time >= timeout_) ++n;
    if (n > 0) {
      // Of one path's changes released together, only the newest of each kind is kept.
      std::bitset<128> seen;
      std::vector<bool> keep(n);
      // Walking from newest to oldest, the first change met for each key is kept. For [data t1,
      // metadata t2, data t3], metadata t2 and data t3 survive.
      for (size_t i = n; i-- > 0;) {
        size_t key = kind_key(queue[i].event);
        keep[i] = !seen.test(key);
        seen.set(key);
      }
      for (size_t i = 0; i < n; ++i)
        if (keep[i]) out.push_back(std::move(queue[i]));
      queue.erase(queue.begin(), queue.begin() + static_cast<ptrdiff_t>(n));
    }
    it = queue.empty() ? queues_.erase(it) : std::next(it);
  }
  // seq breaks ties between equal times, so changes keep their arrival order across paths.
  std::sort(out.begin(), out.end(), [](const Queued& a, const Queued& b) {
    return std::tie(a.event.time, a.seq) < std::tie(b.event.time, b.seq);
  });

  Released r;
  r.events.reserve(out.size());
  for (auto& q : out) r.events.push_back(std::move(q.event));
  r.errors = std::move(errors_);
  // The moved-from vector is cleared so that it is certainly empty.
  errors_.clear();
  return r;
}

Clock::time_point Debouncer::grid_at_or_after(Clock::time_point t) const {
  int64_t k = 1;
  if (t > origin_) {
    auto since = t - origin_;
    // Ceiling division: with origin 0 and tick 100 ms, t = 250 ms gives k = 3 (300 ms), and t =
    // 300 ms also gives 3.
    k = since / tick_ + (since % tick_ != Clock::duration::zero() ? 1 : 0);
  }
  // Index 0 is the origin itself, which never counts as checked, so k is at least 1 and always
  // past the last point checked.
  k = std::max(k, last_checked_ + 1);
  return origin_ + k * tick_;
}

std::optional<Clock::time_point> Debouncer::next_check() const {
  std::optional<Clock::time_point> next;
  // Errors are due at the first unchecked grid point.
  if (!errors_.empty()) next = grid_at_or_after(origin_);
  if (!queues_.empty()) {
    auto oldest = Clock::time_point::max();
    for (const auto& [path, queue] : queues_) oldest = std::min(oldest, queue.front().event.time);
    // The oldest queued change becomes releasable at its time plus timeout, rounded up to the
    // grid.
    auto due = grid_at_or_after(oldest + timeout_);
    if (!next || due < *next) next = due;
  }
  return next;
}

}  // namespace platform::notify
