/*
 * Tests `parse_call_message`, which turns an IPC text message into a command name and a body. The
 * body is either a JSON value (from the `json` key) or a byte vector (from the `bytes` key). Other
 * keys, such as `options`, are accepted beside `bytes`. Every rejection has an exact message that
 * begins "invalid IPC message: ".
 */
#include "platform/gtk/bridge.hpp"

#include <gtest/gtest.h>

namespace platform::gtk {
namespace {

TEST(BridgeMessage, ReadsJsonAndByteCalls) {
  auto json = parse_call_message(R"({"cmd":"save_settings","json":{"settings":{"a":1}}})");
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_EQ(json->cmd, "save_settings");
  // With a `json` key, the body variant holds nlohmann::json.
  EXPECT_EQ(std::get<nlohmann::json>(json->body), nlohmann::json::parse(R"({"settings":{"a":1}})"));

  auto bytes = parse_call_message(R"({"cmd":"upload","bytes":[0,1,255],"options":{"h":1}})");
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(std::get<std::vector<uint8_t>>(bytes->body), (std::vector<uint8_t>{0, 1, 255}));

  auto empty = parse_call_message(R"({"cmd":"x","bytes":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<std::vector<uint8_t>>(empty->body).empty());

  // An explicit `null` counts as present arguments, while a missing key fails with "no arguments".
  auto null_args = parse_call_message(R"({"cmd":"x","json":null})");
  ASSERT_TRUE(null_args);
  EXPECT_TRUE(std::get<nlohmann::json>(null_args->body).is_null());
}

TEST(BridgeMessage, RejectsMalformedMessages) {
  // Counting the enclosing object as one level, `deep` reaches 1 + 127 = 128 levels and is
  // accepted, while `deeper` reaches 129 and is rejected.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  const std::string deeper = std::string(128, '[') + std::string(128, ']');
  const std::string deep_call = R"({"cmd":"x","json":)" + deep + "}";
  const std::string deeper_call = R"({"cmd":"x","json":)" + deeper + "}";
  ASSERT_TRUE(parse_call_message(deep_call));
  // 20000 levels must still yield the depth message, not a crash or a generic parse error.
  const std::string far_too_deep = R"({"cmd":"plugin:event|emit","json":{"payload":)" +
                                   std::string(20000, '[') + std::string(20000, ']') + "}}";
  // Syntax errors carry the JSON library's own message after the prefix. `bytes` must be an array
  // of integers from 0 to 255: a string, 256, -1 and 1.5 are all refused. A non-string `cmd`
  // counts as no command name.
  const std::pair<std::string, std::string> cases[] = {
      {"",
       "invalid IPC message: parse error at line 1, column 1: syntax error while parsing value "
       "- unexpected end of input; expected '[', '{', or a literal"},
      {"not json",
       "invalid IPC message: parse error at line 1, column 2: syntax error while "
       "parsing value - invalid literal; last read: 'no'"},
      {R"({"cmd":"x\ud800","json":{}})",
       "invalid IPC message: parse error at line 1, column 16: syntax error while parsing value - "
       "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: "
       "'\"x\\ud800\"'"},
      {deeper_call, "invalid IPC message: nested deeper than 128 levels"},
      {far_too_deep, "invalid IPC message: nested deeper than 128 levels"},
      {"[1]", "invalid IPC message: not an object"},
      {R"({"json":{}})", "invalid IPC message: no command name"},
      {R"({"cmd":7,"json":{}})", "invalid IPC message: no command name"},
      {R"({"cmd":"x"})", "invalid IPC message: no arguments"},
      {R"({"cmd":"x","bytes":"AAE="})", "invalid IPC message: bytes is not an array"},
      {R"({"cmd":"x","bytes":[256]})", "invalid IPC message: bytes out of range"},
      {R"({"cmd":"x","bytes":[-1]})", "invalid IPC message: bytes out of range"},
      {R"({"cmd":"x","bytes":[1.5]})", "invalid IPC message: bytes out of range"},
  };
  for (const auto& [text, want] : cases) {
    auto r = parse_call_message(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), want) << text;
  }
}

}  // namespace
}  // namespace platform::gtk
