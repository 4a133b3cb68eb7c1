// Writing JSON texts, and naming a JSON value in reading errors. Pure functions: any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace platform {

enum class JsonLayout { compact, pretty };

// Members in insertion order. Compact: no blank outside the texts. Pretty: a two-space indent and
// line feeds, no final line feed. Texts are written as they are, but for the escapes of `"`, `\`
// and the bytes below 0x20 (\b \t \n \f \r, else \u00xx); bytes that are not UTF-8 are written
// as U+FFFD, so writing never throws.
std::string json_write(const nlohmann::ordered_json& value,
                       JsonLayout layout = JsonLayout::compact);
// A text as a JSON string, as `json_write` writes one.
std::string json_text(std::string_view text);

// What stands where another value was expected, as reading errors name it: "null",
// "boolean `true`", "integer `42`", "floating point `1.5`", "string " and the quoted text,
// "sequence", "map".
std::string json_found(const nlohmann::json& value);
// A floating-point number as `json_found` names it: "floating point `1.0`".
std::string json_found_float(double value);

}  // namespace platform
