// The channel between the notifier's thread and the watcher's: values arrive in order, from
// several senders at once; the receiver learns when every sender is gone; a sender learns when the
// receiver is gone.
#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(Channel, DeliversInOrderAndClosesWhenTheLastSenderGoes) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_FALSE(rx.try_recv());
  EXPECT_TRUE(tx.send(1));
  Sender<int> copy = tx;
  EXPECT_TRUE(copy.send(2));
  tx.reset();
  EXPECT_FALSE(tx.send(9)) << "a reset sender sends nothing";
  EXPECT_FALSE(rx.is_closed()) << "a copy still sends";
  EXPECT_TRUE(copy.send(3));
  copy.reset();
  // What was sent before the last sender went is still received, then the end.
  EXPECT_FALSE(rx.is_closed());
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now()), 3);
  EXPECT_TRUE(rx.is_closed());
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + std::chrono::hours(1)), std::nullopt);
}

TEST(Channel, MovedAndAssignedSendersCountOnce) {
  auto [tx, rx] = make_channel<int>();
  Sender<int> moved = std::move(tx);
  Sender<int> assigned;
  assigned = moved;
  moved = Sender<int>();  // drops its end
  EXPECT_FALSE(rx.is_closed());
  EXPECT_TRUE(assigned.send(7));
  assigned.reset();
  EXPECT_EQ(rx.recv(), 7);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, RecvUntilGivesUpAtItsDeadline) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
            std::nullopt);
  EXPECT_FALSE(rx.is_closed());
}

TEST(Channel, ASenderLearnsThatTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::unique_ptr<int>>();
  EXPECT_TRUE(tx.send(std::make_unique<int>(1)));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(std::make_unique<int>(2)));
}

// A receiver blocked in recv wakes for values sent from other threads and for the last sender
// going; every value of every sender arrives once, each sender's in its order.
TEST(Channel, ManySendersOnOtherThreads) {
  constexpr int kSenders = 4, kEach = 2000;
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s)
    threads.emplace_back([s, tx = tx] {
      for (int i = 0; i < kEach; ++i) tx.send({s, i});
    });
  tx.reset();
  std::vector<int> next(kSenders, 0);
  int total = 0;
  while (auto v = rx.recv()) {
    ASSERT_EQ(v->second, next[v->first]) << "sender " << v->first;
    ++next[v->first];
    ++total;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, kSenders * kEach);
}

}  // namespace
}  // namespace platform
