// Calls from a page on the test backend: every call is answered exactly once, and a call its
// handler drops is rejected, so a page's promise never hangs.
#include "platform/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/backend.hpp"

namespace platform {
namespace {

using Reply = testing::Backend::Reply;
constexpr const char* kDropped = "the command was dropped without an answer";

// The page's commands: each answers in one of the ways a handler can.
bool handle(Invoke& call) {
  const Responder& r = call.responder;
  const std::string& cmd = call.cmd;
  if (cmd == "at_once") {
    r.resolve(R"({"a":1})");
  } else if (cmd == "fail") {
    r.reject("it failed: badly");
  } else if (cmd == "twice") {
    r.resolve("1");
    r.resolve("2");
    r.reject("too late");
  } else if (cmd == "reject_then_resolve") {
    r.reject("first");
    r.resolve("2");
  } else if (cmd == "drop") {
    // Never answered: the responder goes with the call.
  } else if (cmd == "later") {
    call.app.dispatch([r] { r.resolve("\"late\""); });
  } else if (cmd == "drop_later") {
    call.app.dispatch([r] {});
  } else if (cmd == "other_thread") {
    std::thread([r] { r.resolve("\"from a thread\""); }).join();
  } else if (cmd == "drop_on_other_thread") {
    std::thread([r] {}).join();
  } else {
    return false;
  }
  return true;
}

TEST(Calls, EveryCallIsAnsweredOnceAndADroppedOneIsRejected) {
  Builder builder;
  builder.invoke_handler(handle);
  auto started = testing::start_app(builder);
  ASSERT_TRUE(started) << started.error().chain();
  const struct {
    const char* cmd;
    Reply want;
  } cases[] = {
      {"at_once", {true, R"({"a":1})"}},
      {"fail", {false, "it failed: badly"}},
      {"twice", {true, "1"}},
      {"reject_then_resolve", {false, "first"}},
      {"drop", {false, kDropped}},
      {"later", {true, "\"late\""}},
      {"drop_later", {false, kDropped}},
      {"other_thread", {true, "\"from a thread\""}},
      {"drop_on_other_thread", {false, kDropped}},
      {"no_such", {false, "Command no_such not found"}},
  };
  for (const auto& c : cases) EXPECT_EQ(started->backend->invoke(c.cmd), c.want) << c.cmd;
}

// The sink behind a responder sees exactly one answer, whoever answers and whenever the last
// copy goes.
TEST(Responder, TheSinkSeesExactlyOneAnswer) {
  struct Answer {
    bool ok;
    std::string text;
    bool operator==(const Answer&) const = default;
  };
  const struct {
    const char* name;
    std::function<void(Responder)> act;  // takes a copy; the test drops the original
    Answer want;
  } cases[] = {
      {"resolve", [](Responder r) { r.resolve("true"); }, {true, "true"}},
      {"reject", [](Responder r) { r.reject("no"); }, {false, "no"}},
      {"resolve twice",
       [](Responder r) {
         r.resolve("1");
         r.resolve("2");
       },
       {true, "1"}},
      {"reject, resolve",
       [](Responder r) {
         r.reject("no");
         r.resolve("1");
       },
       {false, "no"}},
      {"nothing", [](Responder) {}, {false, kDropped}},
      {"copies, the second answers",
       [](Responder r) {
         Responder copy = r;
         copy.reject("from the copy");
         r.resolve("1");
       },
       {false, "from the copy"}},
      {"eight threads race",
       [](Responder r) {
         std::vector<std::thread> threads;
         for (int i = 0; i < 8; ++i) threads.emplace_back([r] { r.resolve("0"); });
         for (auto& t : threads) t.join();
       },
       {true, "0"}},
      {"a thread keeps it and ends silently",
       [](Responder r) { std::thread([r] {}).detach(); },
       {false, kDropped}},
  };
  for (const auto& c : cases) {
    std::vector<Answer> answers;
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    {
      Responder r([&](bool ok, std::string text) {
        answers.push_back({ok, std::move(text)});
        ++calls;
        done = true;
      });
      EXPECT_FALSE(r.answered()) << c.name;
      c.act(r);
    }
    // A detached thread may hold the last copy a little longer.
    while (!done) std::this_thread::yield();
    EXPECT_EQ(calls, 1) << c.name;
    EXPECT_EQ(answers, std::vector<Answer>{c.want}) << c.name;
  }
}

TEST(Responder, AnsweredOnceAnyCopyAnswered) {
  Responder r([](bool, std::string) {});
  Responder copy = r;
  EXPECT_FALSE(r.answered());
  copy.resolve("null");
  EXPECT_TRUE(r.answered());
  EXPECT_TRUE(copy.answered());
}

}  // namespace
}  // namespace platform
