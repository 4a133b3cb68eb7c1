// An unbounded multi-producer, single-consumer channel. Sending never blocks; receiving blocks
// until a value arrives or every sending end is gone.
//
// Threads: a `Sender` (and each copy of it) may be used from any thread; the `Receiver` from one
// thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;         // guarded by mutex
  size_t senders = 0;          // guarded by mutex
  bool receiver_gone = false;  // guarded by mutex
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiving end is gone; the value is then dropped.
  bool send(T value) const {
    if (!s_) return false;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->receiver_gone) return false;
      s_->queue.push_back(std::move(value));
    }
    s_->ready.notify_one();
    return true;
  }

  // Drops this sending end; the channel closes when the last one is gone.
  void reset() {
    if (!s_) return;
    bool last;
    {
      std::lock_guard lock(s_->mutex);
      last = --s_->senders == 0;
    }
    if (last) s_->ready.notify_all();
    s_.reset();
  }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver_gone = true;
    s_->queue.clear();
  }

  // The next value, or nothing once the channel is empty and every sender is gone.
  std::optional<T> recv() {
    std::unique_lock lock(s_->mutex);
    s_->ready.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (s_->queue.empty()) return std::nullopt;
    T value = std::move(s_->queue.front());
    s_->queue.pop_front();
    return value;
  }

  // Like `recv`, but gives up at `deadline`.
  template <class Clock, class Duration>
  std::optional<T> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(s_->mutex);
    s_->ready.wait_until(lock, deadline, [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (s_->queue.empty()) return std::nullopt;
    T value = std::move(s_->queue.front());
    s_->queue.pop_front();
    return value;
  }

  // True once every sender is gone and nothing is left to receive.
  bool is_closed() const {
    std::lock_guard lock(s_->mutex);
    return s_->queue.empty() && s_->senders == 0;
  }

  // The next value if one is waiting now.
  std::optional<T> try_recv() {
    std::lock_guard lock(s_->mutex);
    if (s_->queue.empty()) return std::nullopt;
    T value = std::move(s_->queue.front());
    s_->queue.pop_front();
    return value;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace platform
