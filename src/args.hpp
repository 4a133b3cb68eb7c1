// Reading command arguments from a page's JSON: the text reader and the names of JSON kinds used
// in its errors. Pure functions: any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace corvane {

// "null", "boolean `true`", "integer `42`", "floating point `1.5`", "sequence", "map", ...
std::string unexpected_type(const nlohmann::json& value);
// The text of a JSON string, or the reason it is not one.
std::expected<std::string, std::string> string_from_value(const nlohmann::json& value);

}  // namespace corvane
