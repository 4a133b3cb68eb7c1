/*
 * Writes JSON through nlohmann's dump and names JSON values for reading-error messages, always
 * showing floats with a point or an exponent.
 */
#include "platform/json.hpp"

#include <fmt/format.h>

#include <cmath>

#include "platform/text/quoted.hpp"

namespace platform {

std::string json_write(const nlohmann::ordered_json& value, JsonLayout layout) {
  // Indent 2 for pretty, -1 for compact; false leaves non-ASCII bytes unescaped, and replace
  // writes invalid UTF-8 as U+FFFD instead of throwing.
  return value.dump(layout == JsonLayout::pretty ? 2 : -1, ' ', false,
                    nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_text(std::string_view text) {
  return json_write(nlohmann::ordered_json(text));
}

std::string json_found_float(double value) {
  std::string digits = fmt::format("{}", value);
  // Keep a float recognisable as one: "1.0", not "1".
  if (std::isfinite(value) && digits.find_first_of(".e") == std::string::npos) digits += ".0";
  return fmt::format("floating point `{}`", digits);
}

std::string json_found(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    // Discarded values, which a parser callback leaves, are also named null.
    case T::discarded:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case T::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case T::number_float:
      return json_found_float(value.get<double>());
    case T::string: {
      std::string out = "string ";
      text::append_quoted(out, value.get_ref<const std::string&>());
      return out;
    }
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
  }
  // Reached only for a type value outside the cases above.
  return "null";
}

}  // namespace platform
