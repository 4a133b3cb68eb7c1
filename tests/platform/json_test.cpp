/*
 * Tests the JSON text helpers: compact and pretty writing, quoting a lone string, and describing a
 * value's kind.
 */
#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(JsonWrite, KeepsMemberOrderAndReplacesBytesThatAreNotUtf8) {
  const nlohmann::ordered_json value = {{"z", "a\"\\/\x01\x7f\n"}, {"a", {"\xff", "é"}}};
  EXPECT_EQ(json_write(value), "{\"z\":\"a\\\"\\\\/\\u0001\x7f\\n\",\"a\":[\"\uFFFD\",\"é\"]}");
  EXPECT_EQ(
      json_write(value, JsonLayout::pretty),
      "{\n  \"z\": \"a\\\"\\\\/\\u0001\x7f\\n\",\n  \"a\": [\n    \"\uFFFD\",\n    \"é\"\n  ]\n}");
  EXPECT_EQ(json_text("C:\\x\xe2\x82"), "\"C:\\\\x\uFFFD\"");
}

TEST(JsonFound, NamesEveryKindOfValue) {
  const std::pair<nlohmann::json, const char*> cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {-7, "integer `-7`"},
      {18446744073709551615u, "integer `18446744073709551615`"},
      {1.5, "floating point `1.5`"},
      {1.0, "floating point `1.0`"},
      {"a\"\t\u0301", "string \"a\\\"\\t\\u{301}\""},
      {nlohmann::json::array(), "sequence"},
      {nlohmann::json::object(), "map"},
  };
  for (const auto& [value, found] : cases) EXPECT_EQ(json_found(value), found) << value.dump();
}

}  // namespace
}  // namespace platform
