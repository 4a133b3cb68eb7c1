#include "platform/gtk/bridge.hpp"

#include <gtest/gtest.h>

namespace platform::gtk {
namespace {

TEST(BridgeMessage, ReadsJsonAndByteCalls) {
  auto json = parse_call_message(R"({"cmd":"save_settings","json":{"settings":{"a":1}}})");
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_EQ(json->cmd, "save_settings");
  EXPECT_EQ(std::get<nlohmann::json>(json->body), nlohmann::json::parse(R"({"settings":{"a":1}})"));

  auto bytes = parse_call_message(R"({"cmd":"upload","bytes":[0,1,255],"options":{"h":1}})");
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(std::get<std::vector<uint8_t>>(bytes->body), (std::vector<uint8_t>{0, 1, 255}));

  auto empty = parse_call_message(R"({"cmd":"x","bytes":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<std::vector<uint8_t>>(empty->body).empty());

  auto null_args = parse_call_message(R"({"cmd":"x","json":null})");
  ASSERT_TRUE(null_args);
  EXPECT_TRUE(std::get<nlohmann::json>(null_args->body).is_null());
}

TEST(BridgeMessage, RejectsMalformedMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid IPC message: not an object"},
      {"not json", "invalid IPC message: not an object"},
      {"[1]", "invalid IPC message: not an object"},
      {R"({"json":{}})", "invalid IPC message: no command name"},
      {R"({"cmd":7,"json":{}})", "invalid IPC message: no command name"},
      {R"({"cmd":"x"})", "invalid IPC message: no arguments"},
      {R"({"cmd":"x","bytes":"AAE="})", "invalid IPC message: bytes is not an array"},
      {R"({"cmd":"x","bytes":[256]})", "invalid IPC message: bytes out of range"},
      {R"({"cmd":"x","bytes":[-1]})", "invalid IPC message: bytes out of range"},
      {R"({"cmd":"x","bytes":[1.5]})", "invalid IPC message: bytes out of range"},
  };
  for (auto [text, want] : cases) {
    auto r = parse_call_message(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), want) << text;
  }
}

}  // namespace
}  // namespace platform::gtk
