/*
 * Names a JSON value's kind for argument errors and reads text arguments, producing messages such
 * as "invalid type: integer `42`, expected a string".
 */
#include "src/args.hpp"

#include <fmt/format.h>

namespace corvane {

std::string unexpected_type(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case T::number_integer:
    // dump writes the number in its JSON form; strings are dumped the same way, so they appear
    // with quotes and JSON escapes.
    case T::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case T::number_float: return fmt::format("floating point `{}`", v.dump());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::string: return fmt::format("string {}", v.dump());
    // Discarded values reach the fallback text after the switch.
    case T::discarded: break;
  }
  return "unknown value";
}

std::expected<std::string, std::string> string_from_value(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(fmt::format("invalid type: {}, expected a string", unexpected_type(v)));
}

}  // namespace corvane
